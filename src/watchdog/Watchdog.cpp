/*
 * Runs the periodic check: it reads the settings, probes for the window, lets decide() choose a
 * plan and carries that plan out. The path is timer1Timer, look, then act, with a stack capture
 * and the ending of processes in between when the plan asks for them. The second look, the capture
 * and the ending finish in callbacks, and state_ stays off Idle meanwhile so that no other check
 * starts. cycle_ holds one check's settings across those callbacks, while the counters, the last
 * start and the hand-over carry over from check to check. Failures inside callbacks go to report()
 * instead of leaving them.
 */
#include "watchdog/Watchdog.h"

#include "platform/process/HangCapture.h"
#include "platform/profile/ProfileFile.h"
#include "platform/system/ShellOpen.h"
#include "records/HangReport.h"
#include "records/Records.h"
#include "settings/Settings.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tendelo {

namespace {

// Inner quotes are not escaped; the result is only shown to the user.
QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// A control passed in is used as it is; without one a local control is made and ownControl_ set,
// which is what lets setEndBounds replace it. The probe gets a raw pointer, so it must be told
// whenever programs_ changes.
Watchdog::Watchdog(WindowProbe& probe, ShellOpen& shell, StripView& view, std::unique_ptr<ProgramControl> programs)
    : probe_(probe), shell_(shell), view_(view), programs_(std::move(programs)), timer2_(settings::DefaultTiming),
      captures_(std::make_unique<QObject>())
{
    if (!programs_) {
        programs_ = makeLocalProgramControl();
        ownControl_ = true;
    }
    probe_.useProgramControl(programs_.get());
}

Watchdog::~Watchdog()
{
    *alive_ = false; // a check still under way finds nobody to continue
    // programs_ is destroyed after this body, so the probe must drop its pointer first.
    probe_.useProgramControl(nullptr);
}

void Watchdog::setEndBounds(int graceMs, int giveUpMs)
{
    if (!ownControl_)
        return;
    // The assignment destroys the old control, which the probe still points to until the next line
    // hands it the new one.
    programs_ = makeLocalProgramControl(graceMs, giveUpMs);
    probe_.useProgramControl(programs_.get());
}

void Watchdog::formCreate()
{
    view_.setRunningLight(false);
    // Armed before the settings are read, so a throw further down still leaves the check timer
    // running.
    timer1_.setEnabled(true);

    const settings::StartupValues s = settings::readStartup();
    // A text that did not convert leaves the interval at DefaultTiming, set in the constructor.
    if (s.timing)
        timer2_.setInterval(*s.timing);
    // Only the four known texts give a level. With "nix" or anything else the view keeps the
    // opacity it has.
    if (const auto level = settings::opacityFor(s.alphaSetting))
        view_.setOpacity(*level);

    {
        const settings::CycleValues w = settings::readCycle();
        reporter_.started({w.title, w.path, settings::readMetricsFolder()}); // before the entry, whose failure ends the start-up step
    }
    if (settings::loggingOn(s.logfile))
        records::writeEvent(QLatin1String(records::StartEntry));
}

void Watchdog::timer2Timer()
{
    // The other half of the cycle: each check enables timer2, and timer2 enables the check timer
    // again.
    timer1_.setEnabled(true);
}

// The check: probe, decide, end, start, report.
void Watchdog::timer1Timer()
{
    const settings::CycleValues s = settings::readCycle();
    if (state_ != State::Idle) {
        // The check before is still under way; the next one looks afresh.
        timer2_.setEnabled(true);
        return;
    }
    // Everything the later steps need is copied here, so a settings change during a capture or an
    // ending cannot mix two configurations in one check.
    cycle_ = Cycle{};
    cycle_.title = watchedTitle_ = s.title;
    cycle_.path = watchedPath_ = s.path;
    cycle_.logging = settings::loggingOn(s.logfile);
    cycle_.normalPlus = settings::isNormalPlus(s.method);
    cycle_.endFrozen = settings::endsFrozenCopies(s.endFrozen);
    cycle_.match = settings::isTitlePattern(s.titleMatch) ? TitleMatch::Pattern : TitleMatch::Exact;
    cycle_.startLimitMs = settings::startLimitMs(s.startLimit);
    report_ = CheckReport{};
    // A report kept by an earlier check must not be attached to this check's restart.
    hangReport_.clear();
    report_.title = s.title;
    report_.path = s.path;

    // Before look(), which may throw: the next check is then already arranged.
    timer2_.setEnabled(true);
    look(false);
}

// One pass of see and decide. The first pass may ask for another after LookAgainMs; the second
// passes lookedAgain as true, for which decide() never asks again, so a check looks twice at most.
void Watchdog::look(bool again)
{
    const CheckPlan plan = decide(see(again));
    if (plan.step == CheckPlan::Step::LookAgain) {
        state_ = State::LookingAgain;
        const std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(LookAgainMs, [this, alive] {
            // The weak pointer covers a Watchdog that is gone, the flag one whose destructor has
            // begun. Both are tested before any member is touched.
            if (alive.expired() || !*alive.lock())
                return;
            // Released before the second look, which may set Capturing or Ending itself.
            state_ = State::Idle;
            try {
                look(true);
            } catch (const std::exception& e) {
                report(e);
            }
        });
        return;
    }
    // With nothing to end, the check finishes within this call and state_ stays Idle.
    if (plan.end.empty()) {
        act(plan);
        return;
    }
    captureThenEnd(plan);
}

void Watchdog::captureThenEnd(const CheckPlan& plan)
{
    // What a copy that stopped answering was doing goes with it when it is ended: its stacks are
    // read first (within a bound, off the GUI thread). A stopped copy tells nothing of a hang.
    pid_t hung = 0;
    // decide() sets no reason for an answered plan, so its kind means nothing there. Such a plan
    // can still end quiet copies, hence the second test.
    if (plan.reason.kind == RestartReason::NotAnswering && !plan.answered) {
        bool on = false;
        // A failed read is reported and leaves the capture off; the ending goes on regardless.
        record([&on] { on = settings::hangReportsOn(); });
        // The owners of the windows that did not answer come first in what the plan ends.
        if (on)
            hung = plan.end.front().pid;
    }
    if (hung == 0) {
        endThenAct(plan);
        return;
    }
    state_ = State::Capturing;
    // Filled before the capture starts, so the time is that of the finding and not of the finished
    // stacks.
    records::HangContext context;
    context.time = QDateTime::currentDateTime();
    context.title = cycle_.title;
    context.executable = cycle_.path;
    context.reason = QLatin1String(plan.reason.key());
    context.reasonText = plan.reason.text();
    record([&context] { context.folder = settings::readHangReportFolder(); });
    // Plan and context are captured by value: both are gone from the caller by the time the stacks
    // arrive.
    captureStacks(captures_.get(), hung, 0, DefaultCaptureBoundMs, [this, plan, context](HangCapture capture) {
        state_ = State::Idle;
        try {
            // A report file that cannot be written must not keep the hung copy alive, so only that
            // error is handled here and the plan goes on. Any other exception reaches the outer
            // catch and ends this check without a restart.
            try {
                hangReport_ = records::keepHangReport(capture, context);
            } catch (const ProfileWriteError& e) {
                hangReport_ = QLatin1String(records::InTheJournal); // the entry went out before
                report(e);
            }
            endThenAct(plan);
        } catch (const std::exception& e) {
            report(e);
        }
    });
}

void Watchdog::endThenAct(const CheckPlan& plan)
{
    // Held until the control has reported the outcome, so act() starts a new copy only after the
    // ending is over.
    state_ = State::Ending;
    const std::weak_ptr<bool> alive = alive_;
    programs_->end(plan.end, [this, alive, plan](const ProgramControl::EndResult& r) {
        if (alive.expired() || !*alive.lock())
            return;
        state_ = State::Idle;
        try {
            // Before act(), so the notice about a copy that could not be ended precedes any notice
            // about failed starts.
            tellRefused(r.refused);
            act(plan);
        } catch (const std::exception& e) {
            report(e);
        }
    });
}

// Gathers the facts for decide(). The probe runs first, since lastOwners() speaks of the latest
// probe, and the process snapshot follows it.
CheckFacts Watchdog::see(bool again)
{
    CheckFacts f;
    f.endFrozen = cycle_.endFrozen;
    f.normalPlus = cycle_.normalPlus;
    f.lookedAgain = again;
    f.verdict = probe_.probe(ProbeRequest{cycle_.title, cycle_.match, cycle_.path});
    f.owners = probe_.lastOwners();
    for (pid_t pid : f.owners.silent) {
        // One held owner is enough for decide() to give the reason Stopped instead of
        // NotAnswering, and then no stacks are captured.
        if (processCannotAnswer(pid))
            f.heldOwners.push_back(pid);
    }
    f.program = programs_->snapshot(cycle_.path);
    f.title = cycle_.title;
    f.match = cycle_.match;
    f.startLimitMs = cycle_.startLimitMs;
    // Must precede the next line: it may set or clear handedOverTo_ from this very snapshot.
    noteHandOver(f.program);
    f.handedOverTo = handedOverTo_;
    // After an answer, decide() uses the titles only to find quiet copies to end, which takes both
    // normalPlus and endFrozen. Otherwise the window queries are spared.
    if (f.verdict == ProbeVerdict::Answered && !(f.normalPlus && f.endFrozen))
        return f;
    // What the program's windows show: for the reason, and for each copy of ours.
    std::vector<pid_t> all;
    std::map<int, std::vector<pid_t>> byCopy;
    for (const ProgramProcess& p : f.program.processes) {
        if (!p.counts())
            continue;
        all.push_back(p.pid);
        // Copy 0 marks a process that belongs to no copy of ours. If 410 and 412 both carry copy
        // 2, they share one entry and their windows are asked for together.
        if (p.copy != 0)
            byCopy[p.copy].push_back(p.pid);
    }
    if (f.verdict != ProbeVerdict::Answered && !all.empty())
        f.titles = probe_.titlesOf(all);
    for (const auto& [copy, pids] : byCopy)
        f.copyTitles[copy] = probe_.windowTitlesOf(pids).visible;
    return f;
}

// Finds out whether our last start merely passed its work to a copy that was already running. Say
// we started 500, it exited within HandOverMs, and 300, not ours, is a running main process: 300
// is remembered, and decide() then starts nothing more while the title stays away. Once 300 ends
// or stops, it is forgotten.
void Watchdog::noteHandOver(const ProgramSnapshot& snapshot)
{
    const auto runsHere = [&](pid_t pid, quint64 started) {
        return std::any_of(snapshot.processes.begin(), snapshot.processes.end(), [&](const ProgramProcess& p) {
            // The start time is compared as well, because the system reuses process numbers.
            return p.pid == pid && p.started == started && p.counts() && p.threads == Threads::CanRun;
        });
    };
    // A positive number means the fate of that start is still open. It stays so while the copy is
    // listed and has not exited.
    if (lastStartPid_ > 0) {
        const auto exit = programs_->lastExit(cycle_.path);
        const bool ours = std::any_of(snapshot.copies.begin(), snapshot.copies.end(),
                                      [&](const OurCopy& c) { return c.pid == lastStartPid_; });
        if (exit && exit->pid == lastStartPid_) {
            if (exit->ranMs <= HandOverMs) {
                for (const ProgramProcess& p : snapshot.processes) {
                    if (p.copy == 0 && p.main && p.counts() && p.threads == Threads::CanRun) {
                        handedOverTo_ = std::make_pair(p.pid, p.started);
                        break;
                    }
                }
            }
            // The exit is judged once, whether it was quick or slow and whether or not another
            // copy was found.
            lastStartPid_ = 0;
        } else if (!ours) {
            lastStartPid_ = 0; // ended by us, or forgotten
        }
    }
    if (handedOverTo_ && !runsHere(handedOverTo_->first, handedOverTo_->second))
        handedOverTo_.reset(); // it ended or stopped: judged afresh
}

void Watchdog::act(const CheckPlan& plan)
{
    // decide() sets at most one of starting, handedOver and answered. The last branch takes the
    // rest, including a kept copy, which is counted as a restart although nothing is started.
    if (plan.starting) {
        // No restart: the program is on its way. Nothing goes to the event log, whose words are
        // "Running" and "Restarted".
        report_.starting = true;
        view_.setRunningLight(false);
        records::sayOnStderr(QStringLiteral("tendelo: starting: %1: no window with the title has answered yet")
                                 .arg(cycle_.path));
    } else if (plan.handedOver) {
        // Nothing was started: no restart is counted or recorded. The copy that runs answers for
        // the program, under another title.
        report_.handedOver = true;
        view_.setRunningLight(false);
        records::sayOnStderr(QStringLiteral("tendelo: not started again, a start only hands over to the copy that runs: %1: %2")
                                 .arg(cycle_.path, plan.reason.text()));
        tellHandedOver(plan.reason);
    } else if (plan.answered) {
        // An answer ends both the hand-over and the run of failed starts.
        handedOverTo_.reset();
        report_.answered = true;
        failedStarts_ = 0;
        ++testCount_;
        view_.setRunningLight(true);
        if (cycle_.logging)
            record([] { records::writeEvent(QLatin1String(records::RunningEntry)); });
    } else {
        // Counted whether or not the start worked.
        const pid_t started = plan.start ? start() : 0;
        // start() gives a pid, 0 when the shell opened the path, or -1. The last two both become
        // 0, since there is no process to follow.
        lastStarted_ = started > 0 ? started : 0;
        // Kept apart from lastStarted_, so a later check without a start does not lose the process
        // that noteHandOver still has to judge.
        if (lastStarted_ > 0)
            lastStartPid_ = lastStarted_;
        lastReason_ = plan.reason;
        report_.reason = QLatin1String(plan.reason.key());
        report_.reasonText = plan.reason.text();
        report_.startedPid = lastStarted_;
        ++restartCount_;
        view_.setRunningLight(false);
        // Wrapped in record() so that a failed write is reported while the counters, the notices
        // and the final report still follow.
        record([this, &plan] { records::writeRestart(plan.reason.text(), hangReport_); });
        if (cycle_.logging)
            record([] { records::writeEvent(QLatin1String(records::RestartedEntry)); });
        if (plan.start)
            records::sayOnStderr(QStringLiteral("tendelo: started %1 again: %2").arg(cycle_.path, plan.reason.text()));
        else
            records::sayOnStderr(QStringLiteral("tendelo: not started again, a copy it started still runs: %1: %2")
                                     .arg(cycle_.path, plan.reason.text()));
        // Only starts that were taken count (a wrong path is the settings' business), and checks
        // that kept our copy running under another title.
        failedStarts_ = lastStarted_ != 0 || plan.keptCopy ? failedStarts_ + 1 : 0;
        if (failedStarts_ >= FailedStartsToTell && !toldFailedStarts_) {
            toldFailedStarts_ = true;
            tellFailedStarts(plan.reason);
        }
    }
    // The pid is dropped, so this start enters neither the report nor the hand-over tracking. In
    // normalplus mode a restart therefore makes two starts.
    if (plan.extraStart)
        start();

    // Restarts first, then answered checks: "3/120" means 3 restarts and 120 answers.
    view_.setCounterText(QString::number(restartCount_) + QLatin1Char('/') + QString::number(testCount_));
    // After the text: the display shows the value that passed the limit once.
    if (testCount_ > CounterLimit)
        testCount_ = 0;
    if (restartCount_ > CounterLimit)
        restartCount_ = 0;
    // Last, so that it carries everything the branches above put into report_.
    record([this] { reporter_.checked(report_, settings::readMetricsFolder()); });
}

pid_t Watchdog::start()
{
    const ProgramControl::StartResult r = programs_->start(cycle_.path);
    if (r.how == ProgramControl::Start::Started)
        return r.pid;
    // A path that is not a program, a document for instance, goes to the shell. That yields no
    // pid, so success is 0 and act() does not count it towards the failed starts.
    if (r.how == ProgramControl::Start::NotAProgram)
        return shell_.open(cycle_.path) ? 0 : -1;
    return -1;
}

void Watchdog::tellHandedOver(const RestartReason& reason)
{
    // Told once in the life of this object; each kind of notice has a flag of its own.
    if (toldHandedOver_)
        return;
    toldHandedOver_ = true;
    QString text = QStringLiteral("Tendelo started \"%1\" because no window titled \"%2\" answered, "
                                  "but the new copy handed over to the copy that already runs "
                                  "(process %3) and ended at once, and the title did not come back. "
                                  "Tendelo does not start it again while that copy goes on running.")
                       .arg(cycle_.path, cycle_.title)
                       .arg(handedOverTo_ ? handedOverTo_->first : 0);
    if (!reason.titles.isEmpty()) {
        QStringList q;
        for (const QString& t : reason.titles)
            q << QStringLiteral("  ") + quoted(t);
        text += QStringLiteral("\n\nIts windows show these titles:\n") + q.join(QLatin1Char('\n'));
    }
    text += QStringLiteral("\n\nEnter the right one as the window title in File > Settings > Application. "
                           "If the title changes by itself (an editor marks a changed document with *, "
                           "a browser shows the page), add the line titlematch=pattern under [Tester] "
                           "in tdset.ini and write the title as a pattern: * stands for any text, ? for "
                           "one character, as in \"*Untitled 1 - Mousepad\".");
    tell(text);
}

void Watchdog::tellRefused(const std::vector<pid_t>& refused)
{
    if (refused.empty() || toldRefused_)
        return;
    toldRefused_ = true;
    QStringList ids;
    // Joined below, so 410 and 412 appear as "410, 412" in one notice.
    for (pid_t p : refused)
        ids << QString::number(p);
    tell(QStringLiteral("The copy of \"%1\" that does not answer (process %2) may not be ended by "
                        "Tendelo, so it was left alone and the program was started beside it. A "
                        "program that allows one copy only cannot come back until that copy is "
                        "ended.")
             .arg(cycle_.path, ids.join(QStringLiteral(", "))));
}

void Watchdog::tellFailedStarts(const RestartReason& reason)
{
    QString text = QStringLiteral("No window titled \"%1\" has answered at the last %2 checks, "
                                  "although Tendelo started \"%3\" for it.")
                       .arg(cycle_.title)
                       .arg(failedStarts_)
                       .arg(cycle_.path);
    // What became of the copy before this one: this check's own copy has only just started.
    const auto exit = programs_->lastExit(cycle_.path);
    if (exit) {
        // A signal takes precedence: the exit status is told only when the signal is 0.
        const QString how = exit->signal
            ? QStringLiteral("was ended by signal %1").arg(exit->signal)
            : QStringLiteral("exited with status %1").arg(exit->status);
        // Milliseconds become seconds with one decimal: 2340 is shown as 2.3.
        text += QStringLiteral("\n\nA copy it started %1 after %2 s.")
                    .arg(how)
                    .arg(QString::number(exit->ranMs / 1000.0, 'f', 1));
        // Under ten seconds suggests a single-instance program. With windows under other titles
        // that advice would mislead, and the list of titles below explains the case instead.
        if (exit->ranMs < 10000 && reason.kind != RestartReason::OtherTitle)
            text += QStringLiteral(" A program that allows one copy only exits like this while "
                                   "another copy of it runs: end that copy, or check the path in "
                                   "File > Settings > Application.");
    }
    if (reason.kind == RestartReason::NoWindow)
        text += QStringLiteral("\n\nThe copies it started showed no window within %1 s, so Tendelo "
                               "ended them and started the program again. If the program needs longer "
                               "to show its first window, add the line startlimit=SECONDS under "
                               "[Tester] in tdset.ini.")
                    .arg(cycle_.startLimitMs / 1000);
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

template <class Write>
void Watchdog::record(Write&& write)
{
    // Runs one step whose failure must not stop the check. Whatever the step had set before it
    // threw stays as it is.
    try {
        write();
    } catch (const std::exception& e) {
        report(e);
    }
}

void Watchdog::report(const std::exception& e)
{
    // Without a sink the message is kept in errors_, so it is not lost.
    if (errorSink_)
        errorSink_(e);
    else
        errors_ << QString::fromUtf8(e.what());
}

void Watchdog::tell(const QString& text)
{
    // Unlike an error, a notice without a sink is dropped.
    if (noticeSink_)
        noticeSink_(text);
}

void Watchdog::formDestroy()
{
    QString logfile;
    settings::CycleValues w;
    try {
        // Read first: if readCycle() then throws, logfile already has its value and the shutdown
        // entry is still written. If this read fails, the text stays empty, which counts as
        // logging off.
        logfile = settings::readShutdownLogfile();
        w = settings::readCycle();
    } catch (...) {
        // The end goes on without the entry.
    }
    // Before the log entry, whose failure would leave the function and skip it.
    reporter_.stopping(w.title, w.path);
    if (settings::loggingOn(logfile))
        records::writeEvent(QLatin1String(records::ShutdownEntry));
}

void Watchdog::setCountsForTesting(int restarts, int tests)
{
    // The displayed text does not change here; the next act() counts on from these values and
    // shows the result.
    restartCount_ = restarts;
    testCount_ = tests;
}

} // namespace tendelo
