/*
 * Turns the process list of the watched executable into a verdict: the first main process able to
 * answer settles it at once, while Silent needs at least one main process and none able to answer.
 */
#include "platform/ProcessRule.h"

#include "platform/ProgramProcesses.h"

namespace tendelo {

ProcessRule::ProcessRule(QString procRoot) : procRoot_(std::move(procRoot)) {}

ProbeVerdict ProcessRule::probe(const QString& title)
{
    (void)title;
    // Cleared first, so that a NotFound verdict does not carry the owners of an earlier probe.
    owners_ = {};
    try {
        std::vector<pid_t> stopped;
        for (const ProgramProcesses::Process& p : ProgramProcesses(executable_, procRoot_).list()) {
            if (!p.main)
                continue; // a helper: its program's main process speaks for it
            if (!ProgramProcesses::cannotAnswer(p.state)) {
                owners_.answered = {p.pid};
                return ProbeVerdict::Answered;
            }
            stopped.push_back(p.pid);
        }
        if (stopped.empty())
            return ProbeVerdict::NotFound;
        owners_.silent = std::move(stopped);
        return ProbeVerdict::Silent;
    } catch (...) {
        return ProbeVerdict::NotFound;
    }
}

} // namespace tendelo
