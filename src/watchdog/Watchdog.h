#pragma once

#include "platform/ProcessEnder.h"
#include "platform/ProgramProcesses.h"
#include "platform/Timer.h"
#include "platform/WindowProbe.h"
#include "records/Report.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tendelo {

class ShellOpen;

// What the watchdog shows on the status strip.
class StripView {
public:
    virtual ~StripView() = default;
    virtual void setRunningLight(bool on) = 0; // green while on, red beneath it otherwise
    virtual void setCounterText(const QString& text) = 0;
    virtual void setOpacity(int level) = 0;
};

// The main window's watchdog logic, free of widgets: start-up and shutdown steps, the check timer
// (60000 ms) with its check cycle, and the re-arm timer.
//
// A check that finds no answering window first ends the copy that did not answer (and any copy
// we started earlier that shows no window), and only then starts the program: a single-instance
// program keeps its lock while it is frozen, and a new copy beside it would exit at once or wait
// on it. A copy of ours that runs under another title is kept and not joined by another. The
// ending waits with timers, never blocking the caller.
//
// Each record of a check is written on its own: a failure of one is reported and the others are
// still written; formCreate still throws ProfileWriteError out, as the strip's guard expects.
class Watchdog {
public:
    static constexpr int CheckInterval = 60000;
    static constexpr int CounterLimit = 60000;
    // Checks in a row that started the program, each start taken, after which the user is told.
    static constexpr int FailedStartsToTell = 3;
    // The pause before a second look, when the program runs but no window with the title was seen.
    static constexpr int LookAgainMs = 1000;

    Watchdog(WindowProbe& probe, ShellOpen& shell, StripView& view);
    ~Watchdog();

    Timer& timer1() { return timer1_; }
    Timer& timer2() { return timer2_; }

    // Hides the light, applies the saved opacity and re-arm interval, writes the start entry.
    void formCreate();
    // Switches the check timer on (it always is).
    void timer2Timer();
    // One check of the watched application. When a frozen copy must be ended first, the rest of
    // the check runs once it has (within ProcessEnder's bounds), from the event loop.
    void timer1Timer();
    // Writes the shutdown entry when logging is on at that moment.
    void formDestroy();

    // Where the failures of a check's writes go (each on its own), and what the user is told
    // (each notice once per run). Without them, failures are kept for errorsForTesting().
    void setErrorSink(std::function<void(const std::exception&)> sink) { errorSink_ = std::move(sink); }
    void setNoticeSink(std::function<void(const QString&)> sink) { noticeSink_ = std::move(sink); }
    void setEndBounds(int graceMs, int giveUpMs) { ender_ = ProcessEnder(graceMs, giveUpMs); }

    // True while a check waits for a frozen copy to end, or for its second look.
    bool checkPending() const { return pending_; }
    int testCount() const { return testCount_; }
    int restartCount() const { return restartCount_; }
    void setCountsForTesting(int restarts, int tests);
    const QString& watchedTitle() const { return watchedTitle_; }
    const QString& watchedPath() const { return watchedPath_; }
    // Of the latest restart: why, and the process started (0: none).
    const RestartReason& lastReason() const { return lastReason_; }
    pid_t lastStarted() const { return lastStarted_; }
    const QStringList& errorsForTesting() const { return errors_; }
    // The journal and the metrics of this run.
    const Reporter& reporter() const { return reporter_; }

private:
    struct Cycle {
        QString title;
        QString path;
        bool logging = false;
        bool normalPlus = false;
        bool endFrozen = true;
    };

    // The rest of the check, once the probe has spoken.
    void judge(const Cycle& c, ProbeVerdict verdict);
    RestartReason diagnose(ProbeVerdict verdict, const ProbeOwners& owners,
                           const std::vector<ProgramProcesses::Process>& running);
    // The copies we started that own no answering window: those that show windows (other
    // titles) and run, and the processes of the others.
    struct OurCopies {
        std::vector<pid_t> quiet;
        bool showing = false;
    };
    OurCopies ourCopies(const Cycle& c, const std::vector<pid_t>& answered,
                        const std::vector<ProgramProcesses::Process>& running);
    bool programRuns(const Cycle& c) const;
    // The processes to end before a start: those of the windows that did not answer that belong
    // to the program, and the copies we started that show no window.
    std::vector<pid_t> toEnd(const ProgramProcesses& program, const ProbeOwners& owners,
                             const OurCopies& ours);
    // Ends them, then runs `then`: at once when there is nothing to end.
    void endThen(const Cycle& c, const std::vector<pid_t>& pids, std::function<void()> then);
    // `start` false: a copy of ours runs under another title; all but the start is done.
    void restart(const Cycle& c, const RestartReason& reason, bool start);
    void finish();
    template <class Write>
    void record(Write&& write);
    void report(const std::exception& e);
    void tell(const QString& text);
    void tellFailedStarts(const Cycle& c, const RestartReason& reason);

    WindowProbe& probe_;
    ShellOpen& shell_;
    StripView& view_;
    Timer timer1_{CheckInterval};
    Timer timer2_;
    ProcessEnder ender_;
    std::function<void(const std::exception&)> errorSink_;
    std::function<void(const QString&)> noticeSink_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QString watchedTitle_;
    QString watchedPath_;
    int testCount_ = 0;
    int restartCount_ = 0;
    bool pending_ = false;
    RestartReason lastReason_;
    pid_t lastStarted_ = 0;
    int failedStarts_ = 0;
    bool toldFailedStarts_ = false;
    bool toldLeftAlone_ = false;
    std::vector<pid_t> endedByUs_; // the last processes we ended: their exits tell nothing
    QStringList errors_;
    Reporter reporter_;
    CheckReport report_; // of the check under way
};

} // namespace tendelo
