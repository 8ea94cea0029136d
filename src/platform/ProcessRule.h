#pragma once

#include "platform/WindowProbe.h"

#include <QString>

#include <memory>
#include <sys/types.h>

namespace tendelo {

// The last resort where windows cannot be seen (native windows on a Wayland session): the
// program counts as answering while a process of the configured executable runs, like a window
// without the ping protocol. The title plays no part.
//
// A process belongs to the executable E when
//   - its executable (/proc/PID/exe) is the file E, or
//   - E is a script (#!) and the process runs it: E is one of its first arguments after the
//     interpreter (/bin/sh E, /usr/bin/python3 E), or
//   - E is a script that hands over with `exec PROGRAM ARGS...` (the usual launcher) and the
//     process runs PROGRAM (a name without a slash is looked up in PATH as the shell would) with
//     a command line that starts with ARGS up to the first one the shell would expand, or
//   - it runs in a session that we started from E (the strong link: whatever E execs or starts
//     stays in it unless it leaves).
// Answered: one of them is neither stopped nor a zombie. Silent: all of them are. NotFound: none.
class ProcessRule final : public WindowProbe {
public:
    // `procRoot` is where the process table is read (/proc; tests may point elsewhere).
    explicit ProcessRule(QString procRoot = QStringLiteral("/proc"));

    ProbeVerdict probe(const QString& title) override;
    void setWatchedExecutable(const QString& path) override { executable_ = path; }

private:
    QString procRoot_;
    QString executable_;
};

// Notes that a program was started from `executable` in session `session`. The launcher's
// callers record every start; kept for the last few starts of each executable.
void noteStartedSession(const QString& executable, pid_t session);

} // namespace tendelo
