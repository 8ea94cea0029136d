#pragma once

#include "platform/process/ProcessState.h"

#include <QString>

#include <memory>
#include <sys/types.h>
#include <vector>

namespace tendelo {

// The processes that belong to a configured executable E. A process belongs to E when
//   - its executable (/proc/PID/exe) is the file E, or
//   - E is a script (#!) and the process runs it: E is one of its first arguments after the
//     interpreter (/bin/sh E, /usr/bin/python3 E), or
//   - E is a script that hands over with `exec PROGRAM ARGS...` (the usual launcher) and the
//     process runs PROGRAM (a name without a slash is looked up in PATH as the shell would) with
//     a command line that starts with ARGS up to the first one the shell would expand, or
//   - E is a script named N and the process runs a program named N from a folder that the
//     script names by its path (Debian's /usr/bin/chromium sets LIBDIR=/usr/lib/chromium and
//     runs $LIBDIR/chromium with flags of its own): a wrapper of that program, or
//   - it runs in a session that we started from E and that is still ours (the caller says which:
//     whatever E execs or starts stays in it unless it leaves).
// Redirections on a launcher's exec line (>>app.out 2>&1) are the shell's, not arguments.
//
// Of these, the main processes speak for the program: in a session we started, the session's
// first process (what E became) alone, whatever its helpers do; elsewhere each one whose parent
// does not belong (a multi-process program's helpers run under its main process).
// The script is read once, when the matcher is made; each question reads the process table.
class ProgramProcesses {
public:
    struct Process {
        pid_t pid = 0;
        pid_t parent = 0;
        pid_t session = -1;
        quint64 started = 0;
        Threads threads = Threads::CanRun;
        bool main = true;   // a main process (see above), not one of its helpers
    };
    // A session we started and that is still ours, with its first process (0: its leader).
    struct OurSession {
        pid_t session = 0;
        pid_t main = 0;
        quint64 mainStarted = 0;
    };

    // `procRoot` is where the process table is read (/proc; tests may point elsewhere).
    explicit ProgramProcesses(const QString& executable, std::vector<OurSession> ours = {},
                              const QString& procRoot = QStringLiteral("/proc"));
    ~ProgramProcesses();
    ProgramProcesses(const ProgramProcesses&) = delete;
    ProgramProcesses& operator=(const ProgramProcesses&) = delete;

    // Every process of the table that belongs to E, ourselves excepted, zombies included.
    std::vector<Process> list() const;
    // Whether this one process belongs to E (false when it is gone or cannot be read).
    bool owns(pid_t pid) const;

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

} // namespace tendelo
