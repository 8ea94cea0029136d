#include "watchdog/Watchdog.h"

#include "platform/ProcessState.h"
#include "platform/ProgramProcesses.h"
#include "platform/ShellOpen.h"
#include "platform/StartedCopies.h"
#include "records/Records.h"
#include "settings/Settings.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <cstdio>
#include <stdexcept>

namespace tendelo {

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

template <class T>
bool contains(const std::vector<T>& v, const T& x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// The processes of the program that have not ended.
std::vector<ProgramProcesses::Process> live(std::vector<ProgramProcesses::Process> all)
{
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto& p) { return p.state == 'Z' || p.state == 'X'; }),
              all.end());
    return all;
}

std::vector<pid_t> pidsOf(const std::vector<ProgramProcesses::Process>& processes)
{
    std::vector<pid_t> out;
    for (const auto& p : processes)
        out.push_back(p.pid);
    return out;
}

} // namespace

Watchdog::Watchdog(WindowProbe& probe, ShellOpen& shell, StripView& view)
    : probe_(probe), shell_(shell), view_(view), timer2_(settings::DefaultTiming)
{
}

Watchdog::~Watchdog()
{
    *alive_ = false; // an ending still under way finds nobody to continue
}

void Watchdog::formCreate()
{
    view_.setRunningLight(false);
    timer1_.setEnabled(true);

    const settings::StartupValues s = settings::readStartup();
    if (s.timing)
        timer2_.setInterval(*s.timing);
    if (const auto level = settings::opacityFor(s.alphaSetting))
        view_.setOpacity(*level);

    reporter_.started(); // before the entry, whose failure ends the start-up step
    if (settings::loggingOn(s.logfile))
        records::writeEvent(QLatin1String(records::StartEntry));
}

void Watchdog::timer2Timer()
{
    timer1_.setEnabled(true);
}

void Watchdog::timer1Timer()
{
    const settings::CycleValues s = settings::readCycle();
    if (pending_) {
        // The check before still waits for a frozen copy to end; the next one looks afresh.
        timer2_.setEnabled(true);
        return;
    }
    watchedTitle_ = s.title;
    watchedPath_ = s.path;
    report_ = CheckReport{};
    report_.title = s.title;
    report_.path = s.path;
    Cycle c;
    c.title = s.title;
    c.path = s.path;
    c.logging = settings::loggingOn(s.logfile);
    c.normalPlus = settings::isNormalPlus(s.method);
    c.endFrozen = settings::endsFrozenCopies(s.endFrozen);

    timer2_.setEnabled(true);

    probe_.setWatchedExecutable(c.path);
    probe_.setTitleMatch(settings::isTitlePattern(s.titleMatch) ? TitleMatch::Pattern : TitleMatch::Exact);
    const ProbeVerdict verdict = probe_.probe(c.title);
    if (verdict == ProbeVerdict::NotFound && c.endFrozen && programRuns(c)) {
        // The program runs, yet no window with the title was seen: a copy may be about to be
        // ended or kept for that, and a window caught while the window manager frames or maps
        // it again is seen by no one for that moment. So look once more first.
        pending_ = true;
        const std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(LookAgainMs, [this, alive, c] {
            if (alive.expired() || !*alive.lock())
                return;
            pending_ = false;
            try {
                judge(c, probe_.probe(c.title));
            } catch (const std::exception& e) {
                report(e);
            }
        });
        return;
    }
    judge(c, verdict);
}

void Watchdog::judge(const Cycle& c, ProbeVerdict verdict)
{
    const ProbeOwners owners = probe_.lastOwners();
    if (verdict == ProbeVerdict::Answered) {
        report_.answered = true;
        failedStarts_ = 0;
        ++testCount_;
        view_.setRunningLight(true);
        if (c.logging)
            record([] { records::writeEvent(QLatin1String(records::RunningEntry)); });
        if (!c.normalPlus) {
            finish();
            return;
        }
        // The extra start of every check: earlier copies of ours that show no answering window
        // are ended first, so that they never pile up.
        std::vector<pid_t> ends;
        if (c.endFrozen) {
            const ProgramProcesses program(c.path);
            ends = toEnd(program, owners, ourCopies(c, owners.answered, live(program.list())));
        }
        endThen(c, ends, [this, c] {
            shell_.open(c.path);
            finish();
        });
        return;
    }

    // The program's processes are read once for the reason and for what is ended.
    const ProgramProcesses program(c.path);
    const std::vector<ProgramProcesses::Process> running = live(program.list());
    const RestartReason reason = diagnose(verdict, owners, running);
    const OurCopies ours = c.endFrozen ? ourCopies(c, owners.answered, running) : OurCopies{};
    // A copy of ours that runs and shows windows under other titles may hold the user's work (an
    // editor marks a changed document in its title): it is neither ended nor joined by another.
    const bool ourCopyShows = verdict == ProbeVerdict::NotFound && ours.showing;
    const std::vector<pid_t> ends = c.endFrozen ? toEnd(program, owners, ours) : std::vector<pid_t>{};
    endThen(c, ends, [this, c, reason, ourCopyShows] {
        restart(c, reason, !ourCopyShows);
        if (c.normalPlus)
            shell_.open(c.path);
        finish();
    });
}

RestartReason Watchdog::diagnose(ProbeVerdict verdict, const ProbeOwners& owners,
                                 const std::vector<ProgramProcesses::Process>& running)
{
    RestartReason r;
    if (verdict == ProbeVerdict::Silent) {
        const bool stopped = std::any_of(owners.silent.begin(), owners.silent.end(),
                                         [](pid_t p) { return processCannotAnswer(p); });
        r.kind = stopped ? RestartReason::Stopped : RestartReason::NotAnswering;
        return r;
    }
    if (running.empty()) {
        r.kind = RestartReason::Gone;
        return r;
    }
    r.titles = probe_.titlesOf(pidsOf(running));
    r.kind = r.titles.isEmpty() ? RestartReason::NoWindow : RestartReason::OtherTitle;
    return r;
}

bool Watchdog::programRuns(const Cycle& c) const
{
    return !live(ProgramProcesses(c.path).list()).empty();
}

Watchdog::OurCopies Watchdog::ourCopies(const Cycle& c, const std::vector<pid_t>& answered,
                                        const std::vector<ProgramProcesses::Process>& running)
{
    // The processes of the sessions we started, but for one that owns the window that answered
    // (a process of our session belongs to the program, so it is among the running ones).
    std::vector<pid_t> sessions = startedSessions(c.path);
    for (const auto& p : running) {
        if (contains(answered, p.pid))
            sessions.erase(std::remove(sessions.begin(), sessions.end(), p.session), sessions.end());
    }
    OurCopies out;
    if (sessions.empty())
        return out;
    std::map<pid_t, std::vector<pid_t>> bySession;
    std::map<pid_t, bool> held; // a process of the session is stopped or traced
    for (const auto& p : running) {
        if (contains(sessions, p.session) && !contains(answered, p.pid)) {
            bySession[p.session].push_back(p.pid);
            held[p.session] = held[p.session] || ProgramProcesses::cannotAnswer(p.state);
        }
    }
    for (const auto& [session, pids] : bySession) {
        if (!held[session] && !probe_.titlesOf(pids).isEmpty())
            out.showing = true;
        else
            out.quiet.insert(out.quiet.end(), pids.begin(), pids.end());
    }
    return out;
}

std::vector<pid_t> Watchdog::toEnd(const ProgramProcesses& program, const ProbeOwners& owners,
                                   const OurCopies& ours)
{
    std::vector<pid_t> out;
    for (pid_t pid : owners.silent) {
        if (!contains(out, pid) && program.owns(pid))
            out.push_back(pid);
    }
    for (pid_t pid : ours.quiet) {
        if (!contains(out, pid))
            out.push_back(pid);
    }
    return out;
}

void Watchdog::endThen(const Cycle& c, const std::vector<pid_t>& pids, std::function<void()> then)
{
    std::vector<HeldProcess> held;
    std::vector<pid_t> leftAlone;

    if (!pids.empty()) {
        const ProgramProcesses program(c.path);
        for (pid_t pid : pids) {
            // Held first, judged again after: the pid cannot be handed on between the two.
            std::optional<HeldProcess> h = HeldProcess::hold(pid);
            if (!h || !program.owns(pid))
                continue;
            if (belongsToAnotherUser(pid))
                leftAlone.push_back(pid);
            else
                held.push_back(std::move(*h));
        }
    }
    const auto noteLeftAlone = [this, c](const std::vector<pid_t>& alone) {
        if (alone.empty() || toldLeftAlone_)
            return;
        toldLeftAlone_ = true;
        QStringList ids;
        for (pid_t p : alone)
            ids << QString::number(p);
        tell(QStringLiteral("The copy of \"%1\" that does not answer (process %2) belongs to another "
                            "user or may not be ended by Tendelo, so it was left alone and the "
                            "program was started beside it. A program that allows one copy only "
                            "cannot come back until that copy is ended.")
                 .arg(c.path, ids.join(QStringLiteral(", "))));
    };
    noteLeftAlone(leftAlone);
    if (held.empty()) {
        then();
        return;
    }
    pending_ = true;
    const std::weak_ptr<bool> alive = alive_;
    ender_.end(std::move(held), [this, alive, noteLeftAlone, then](const ProcessEnder::Result& r) {
        if (alive.expired() || !*alive.lock())
            return;
        pending_ = false;
        endedByUs_.insert(endedByUs_.end(), r.ended.begin(), r.ended.end());
        if (endedByUs_.size() > 64)
            endedByUs_.erase(endedByUs_.begin(), endedByUs_.end() - 64);
        try {
            noteLeftAlone(r.refused);
            then();
        } catch (const std::exception& e) {
            report(e);
        }
    });
}

void Watchdog::restart(const Cycle& c, const RestartReason& reason, bool start)
{
    // Counted whether or not the start worked.
    const bool started = start && shell_.open(c.path);
    lastStarted_ = started ? shell_.lastStarted() : 0;
    lastReason_ = reason;
    report_.reason = QLatin1String(reason.key());
    report_.reasonText = reason.text();
    report_.startedPid = lastStarted_;
    ++restartCount_;
    view_.setRunningLight(false);
    record([] { records::writeRestartRecord(); });
    record([&reason] { records::writeRestartReason(reason.text()); });
    if (c.logging)
        record([] { records::writeEvent(QLatin1String(records::RestartedEntry)); });
    if (start)
        records::sayOnStderr(QStringLiteral("tendelo: started %1 again: %2").arg(c.path, reason.text()));
    else
        records::sayOnStderr(QStringLiteral("tendelo: not started again, a copy it started still runs: %1: %2")
                                 .arg(c.path, reason.text()));

    // Only starts that were taken count (a wrong path is the settings' business), and checks that
    // found our copy running under another title.
    failedStarts_ = lastStarted_ != 0 || !start ? failedStarts_ + 1 : 0;
    if (failedStarts_ >= FailedStartsToTell && !toldFailedStarts_) {
        toldFailedStarts_ = true;
        tellFailedStarts(c, reason);
    }
}

void Watchdog::tellFailedStarts(const Cycle& c, const RestartReason& reason)
{
    QString text = QStringLiteral("No window titled \"%1\" has answered at the last %2 checks, "
                                  "although Tendelo started \"%3\" for it.")
                       .arg(c.title)
                       .arg(failedStarts_)
                       .arg(c.path);
    // What became of the copy before this one: this check's own copy has only just started.
    const auto exit = startedCopies::lastExit(c.path);
    if (exit && !contains(endedByUs_, exit->pid)) {
        const QString how = exit->signal
            ? QStringLiteral("was ended by signal %1").arg(exit->signal)
            : QStringLiteral("exited with status %1").arg(exit->status);
        text += QStringLiteral("\n\nA copy it started %1 after %2 s.")
                    .arg(how)
                    .arg(QString::number(exit->ranMs / 1000.0, 'f', 1));
        if (exit->ranMs < 10000 && reason.kind != RestartReason::OtherTitle)
            text += QStringLiteral(" A program that allows one copy only exits like this while "
                                   "another copy of it runs: end that copy, or check the path in "
                                   "File > Settings > Application.");
    }
    if (reason.kind == RestartReason::OtherTitle) {
        QStringList q;
        for (const QString& t : reason.titles)
            q << QStringLiteral("  ") + quoted(t);
        text += QStringLiteral("\n\nThe program's windows show these titles instead:\n")
            + q.join(QLatin1Char('\n'))
            + QStringLiteral("\n\nEnter the right one as the window title in File > Settings > "
                             "Application. If the title changes by itself (a browser shows the "
                             "page, a player the file), add the line titlematch=pattern under "
                             "[Tester] in tdset.ini and write the title as a pattern: * stands "
                             "for any text, ? for one character, as in \"* - Mozilla Firefox\" "
                             "or \"mpv*\".");
    }
    tell(text);
}

void Watchdog::finish()
{
    view_.setCounterText(QString::number(restartCount_) + QLatin1Char('/') + QString::number(testCount_));

    // After the text: the display shows the value that passed the limit once.
    if (testCount_ > CounterLimit)
        testCount_ = 0;
    if (restartCount_ > CounterLimit)
        restartCount_ = 0;
    record([this] { reporter_.checked(report_); });
}

template <class Write>
void Watchdog::record(Write&& write)
{
    try {
        write();
    } catch (const std::exception& e) {
        report(e);
    }
}

void Watchdog::report(const std::exception& e)
{
    if (errorSink_)
        errorSink_(e);
    else
        errors_ << QString::fromUtf8(e.what());
}

void Watchdog::tell(const QString& text)
{
    if (noticeSink_)
        noticeSink_(text);
}

void Watchdog::formDestroy()
{
    QString logfile;
    try {
        logfile = settings::readShutdownLogfile();
    } catch (...) {
        // The end goes on without the entry.
    }
    reporter_.stopping();
    if (settings::loggingOn(logfile))
        records::writeEvent(QLatin1String(records::ShutdownEntry));
}

void Watchdog::setCountsForTesting(int restarts, int tests)
{
    restartCount_ = restarts;
    testCount_ = tests;
}

} // namespace tendelo
