#pragma once

#include "platform/WindowProbe.h"

#include <QString>

namespace tendelo {

// The last resort where windows cannot be seen (native windows on a Wayland session): the
// program counts as answering while a process of the configured executable runs, like a window
// without the ping protocol. The title plays no part; which processes count is
// ProgramProcesses' rule, and of them the main processes speak (a helper of a stopped
// multi-process program does not keep it alive).
// Answered: one of them is neither stopped nor a zombie. Silent: all of them are. NotFound: none.
class ProcessRule final : public WindowProbe {
public:
    // `procRoot` is where the process table is read (/proc; tests may point elsewhere).
    explicit ProcessRule(QString procRoot = QStringLiteral("/proc"));

    ProbeVerdict probe(const QString& title) override;
    void setWatchedExecutable(const QString& path) override { executable_ = path; }
    // The stopped processes of a Silent verdict, the first live one of an Answered one.
    ProbeOwners lastOwners() const override { return owners_; }

private:
    QString procRoot_;
    QString executable_;
    ProbeOwners owners_;
};

} // namespace tendelo
