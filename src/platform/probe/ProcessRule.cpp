/*
 * Turns a process listing into a verdict: the first eligible process that can run settles it as
 * Answered, otherwise the held ones are gathered for Silent. The owners are stored on the way, for
 * lastOwners() to return until the next probe.
 */
#include "platform/probe/ProcessRule.h"

#include "platform/process/ProgramControl.h"
#include "platform/process/ProgramProcesses.h"

namespace tendelo {

ProcessRule::ProcessRule(QString procRoot) : procRoot_(std::move(procRoot)) {}

ProbeVerdict ProcessRule::probe(const ProbeRequest& request)
{
    executable_ = request.executable;
    owners_ = {};
    try {
        std::vector<ProgramProcess> processes;
        if (programs_) {
            processes = programs_->snapshot(executable_).processes;
        } else {
            // Only these three fields are filled from the direct listing; whatever else counts()
            // and alive() look at keeps its default.
            for (const auto& p : ProgramProcesses(executable_, {}, procRoot_).list()) {
                ProgramProcess q;
                q.pid = p.pid;
                q.main = p.main;
                q.threads = p.threads;
                processes.push_back(q);
            }
        }
        std::vector<pid_t> held;
        for (const ProgramProcess& p : processes) {
            if (!p.main || !p.counts() || !p.alive())
                continue; // a helper (its main process speaks for it), or not ours to judge
            if (p.threads == Threads::CanRun) {
                owners_.answered = {p.pid};
                return ProbeVerdict::Answered;
            }
            held.push_back(p.pid);
        }
        if (held.empty())
            return ProbeVerdict::NotFound;
        owners_.silent = std::move(held);
        return ProbeVerdict::Silent;
    } catch (...) {
        // A failed listing becomes a verdict because probe() must never throw.
        return ProbeVerdict::NotFound;
    }
}

} // namespace tendelo
