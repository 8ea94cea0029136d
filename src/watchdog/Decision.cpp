#include "watchdog/Decision.h"

#include <algorithm>
#include <set>

namespace tendelo {

namespace {

template <class T>
bool contains(const std::vector<T>& v, const T& x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// The copies of ours that own no answering window: their numbers, and whether any of them
// shows windows (under other titles) and runs.
struct Ours {
    std::set<int> quiet;
    std::set<int> starting; // younger than the start limit, no visible window yet, not held
    bool showing = false;
};

Ours oursOf(const CheckFacts& f, const std::vector<const ProgramProcess*>& counted)
{
    std::map<int, qint64> age;
    for (const OurCopy& c : f.program.copies)
        age[c.number] = c.ageMs;
    std::set<int> copies, answering, held;
    for (const ProgramProcess* p : counted) {
        if (p->copy == 0)
            continue;
        copies.insert(p->copy);
        if (contains(f.owners.answered, p->pid))
            answering.insert(p->copy);
        if (p->threads == Threads::Held)
            held.insert(p->copy);
    }
    Ours out;
    for (int n : copies) {
        if (answering.count(n))
            continue;
        const auto t = f.copyTitles.find(n);
        const bool shows = t != f.copyTitles.end() && !t->second.isEmpty();
        const auto a = age.find(n);
        if (shows && !held.count(n))
            out.showing = true;
        else if (!shows && !held.count(n) && a != age.end() && a->second < f.startLimitMs)
            out.starting.insert(n);
        else
            out.quiet.insert(n);
    }
    return out;
}

void addEnd(CheckPlan& plan, const ProgramProcess& p)
{
    for (const ProgramProcess& q : plan.end) {
        if (q.pid == p.pid)
            return;
    }
    plan.end.push_back(p);
}

} // namespace

CheckPlan decide(const CheckFacts& f)
{
    CheckPlan plan;
    std::vector<const ProgramProcess*> counted;
    for (const ProgramProcess& p : f.program.processes) {
        if (p.counts() && p.alive())
            counted.push_back(&p);
    }
    const Ours ours = oursOf(f, counted);
    const auto endQuietCopies = [&] {
        for (const ProgramProcess* p : counted) {
            if (ours.quiet.count(p->copy))
                addEnd(plan, *p);
        }
    };

    if (f.verdict == ProbeVerdict::Answered) {
        plan.answered = true;
        plan.extraStart = f.normalPlus;
        // Before the extra start, earlier copies of ours that show nothing go: they never pile up.
        if (f.normalPlus && f.endFrozen)
            endQuietCopies();
        return plan;
    }

    // The program runs, yet no window with the title was seen: a window caught while the window
    // manager frames or maps it again is seen by no one for that moment, and what follows may
    // end a copy. So look once more first.
    if (f.verdict == ProbeVerdict::NotFound && f.endFrozen && !counted.empty() && !f.lookedAgain) {
        plan.step = CheckPlan::Step::LookAgain;
        return plan;
    }

    // A copy of ours that has not shown a window yet gets its time: nothing is ended or started
    // beside it, and nothing is counted (programs are slow to start after a crash). The same when
    // a window with the title is among those listed although the probe found none: it is being
    // shown just now. A window that did not answer, of another copy, is still ended.
    const bool titleListed = std::any_of(f.titles.begin(), f.titles.end(),
                                         [&](const QString& t) { return titleMatches(t, f.title, f.match); });
    if (!ours.starting.empty() || (f.verdict == ProbeVerdict::NotFound && titleListed)) {
        plan.starting = true;
        if (f.endFrozen) {
            for (const ProgramProcess* p : counted) {
                if (contains(f.owners.silent, p->pid) && !ours.starting.count(p->copy))
                    addEnd(plan, *p);
            }
            endQuietCopies();
        }
        return plan;
    }

    if (f.verdict == ProbeVerdict::Silent) {
        plan.reason.kind = f.heldOwners.empty() ? RestartReason::NotAnswering : RestartReason::Stopped;
    } else if (counted.empty()) {
        plan.reason.kind = RestartReason::Gone;
    } else {
        plan.reason.titles = f.titles;
        plan.reason.kind = f.titles.isEmpty() ? RestartReason::NoWindow : RestartReason::OtherTitle;
    }
    plan.countRestart = true;
    plan.extraStart = f.normalPlus;
    // A copy of ours that runs with windows under other titles may hold the user's work (an
    // editor marks a changed document in its title): it is neither ended nor joined by another.
    plan.keptCopy = f.verdict == ProbeVerdict::NotFound && ours.showing;
    // Our last start only handed over to the copy that runs (a single-instance program opens one
    // more window there, a browser one more tab) and the title did not come back: another start
    // would do the same. Judged afresh once that copy ends or stops.
    if (f.verdict == ProbeVerdict::NotFound && f.handedOverTo && !plan.keptCopy) {
        plan.handedOver = std::any_of(counted.begin(), counted.end(), [&](const ProgramProcess* p) {
            return p->copy == 0 && p->pid == f.handedOverTo->first && p->started == f.handedOverTo->second
                && p->threads == Threads::CanRun;
        });
    }
    plan.start = !plan.keptCopy && !plan.handedOver;
    // Nothing is started then, and nothing is counted or recorded as a restart.
    plan.countRestart = !plan.handedOver;
    if (!f.endFrozen)
        return plan;
    // The program's own processes behind the windows that did not answer, then the copies of ours
    // that show nothing.
    for (const ProgramProcess* p : counted) {
        if (contains(f.owners.silent, p->pid))
            addEnd(plan, *p);
    }
    endQuietCopies();
    return plan;
}

} // namespace tendelo
