#pragma once

#include "platform/probe/WindowProbe.h"

#include <QString>

namespace tendelo {

// The last resort where windows cannot be seen (native windows on a Wayland session): the
// program counts as answering while a process of the configured executable runs, like a window
// without the ping protocol. The title plays no part; which processes count is
// ProgramProcesses' rule, and of them the main processes speak (a helper of a stopped
// multi-process program does not keep it alive). Another user's processes and those of another
// graphical session do not count (the watchdog's control tells; without one, they are not told
// apart).
// Answered: a thread of one of them can run. Silent: every one is held. NotFound: none.
class ProcessRule final : public WindowProbe {
public:
    // `procRoot` is where the process table is read (/proc; tests may point elsewhere).
    explicit ProcessRule(QString procRoot = QStringLiteral("/proc"));

    using WindowProbe::probe;
    ProbeVerdict probe(const ProbeRequest& request) override;
    void useProgramControl(ProgramControl* programs) override { programs_ = programs; }
    // The stopped processes of a Silent verdict, the first live one of an Answered one.
    ProbeOwners lastOwners() const override { return owners_; }

private:
    QString procRoot_;
    QString executable_;
    ProgramControl* programs_ = nullptr;
    ProbeOwners owners_;
};

} // namespace tendelo
