#pragma once

#include "platform/process/ProgramControl.h"
#include "platform/system/Timer.h"
#include "platform/probe/WindowProbe.h"
#include "records/Report.h"
#include "watchdog/Decision.h"

#include <QObject>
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
// A check probes the watched window, takes a snapshot of the program's processes, decides (a pure
// function, see Decision.h), ends what must be ended, starts what must be started and reports the
// outcome to every record. The look again and the ending wait on timers, never blocking the
// caller: they are the states of a check that is under way.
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
    // A copy we started that ends within this time, while another copy of the program runs, has
    // handed over to that copy (single-instance programs do).
    static constexpr int HandOverMs = 10000;

    // Without `programs`, the local processes are watched (started, ended) by a control of its own.
    Watchdog(WindowProbe& probe, ShellOpen& shell, StripView& view,
             std::unique_ptr<ProgramControl> programs = nullptr);
    ~Watchdog();

    Timer& timer1() { return timer1_; }
    Timer& timer2() { return timer2_; }

    // Hides the light, applies the saved opacity and re-arm interval, writes the start entry.
    void formCreate();
    // Switches the check timer on (it always is).
    void timer2Timer();
    // One check of the watched application. When it must look again or end a copy first, the
    // rest of the check runs later from the event loop (within ProcessEnder's bounds).
    void timer1Timer();
    // Writes the shutdown entry when logging is on at that moment.
    void formDestroy();

    // Where the failures of a check's writes go (each on its own), and what the user is told
    // (each notice once per run). Without them, failures are kept for errorsForTesting().
    void setErrorSink(std::function<void(const std::exception&)> sink) { errorSink_ = std::move(sink); }
    void setNoticeSink(std::function<void(const QString&)> sink) { noticeSink_ = std::move(sink); }
    // The bounds of an ending (a control of its own only).
    void setEndBounds(int graceMs, int giveUpMs);

    // True while a check is under way: looking again, or waiting for a frozen copy to end.
    bool checkPending() const { return state_ != State::Idle; }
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
    ProgramControl& programs() { return *programs_; }

private:
    enum class State { Idle, LookingAgain, Capturing, Ending };
    struct Cycle {
        QString title;
        QString path;
        bool logging = false;
        bool normalPlus = false;
        bool endFrozen = true;
        TitleMatch match = TitleMatch::Exact;
        int startLimitMs = 0;
    };

    void look(bool again);
    // Takes the stacks of the copy that did not answer (when reports are on), then ends what the
    // plan ends, then acts.
    void captureThenEnd(const CheckPlan& plan);
    void endThenAct(const CheckPlan& plan);
    CheckFacts see(bool again);
    void act(const CheckPlan& plan);
    // Starts the program, or hands a target that is none to the desktop; the pid started, 0 if
    // none, -1 when nothing was taken.
    pid_t start();
    template <class Write>
    void record(Write&& write);
    void report(const std::exception& e);
    void tell(const QString& text);
    void tellRefused(const std::vector<pid_t>& refused);
    void tellFailedStarts(const RestartReason& reason);
    void tellHandedOver(const RestartReason& reason);
    // Whether our last start handed over to a copy that runs, and which one, while it does.
    void noteHandOver(const ProgramSnapshot& snapshot);

    WindowProbe& probe_;
    ShellOpen& shell_;
    StripView& view_;
    std::unique_ptr<ProgramControl> programs_;
    bool ownControl_ = false;
    Timer timer1_{CheckInterval};
    Timer timer2_;
    std::function<void(const std::exception&)> errorSink_;
    std::function<void(const QString&)> noticeSink_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<QObject> captures_; // the context of stack captures: gone with us, they are dropped
    State state_ = State::Idle;
    Cycle cycle_;
    QString watchedTitle_;
    QString watchedPath_;
    int testCount_ = 0;
    int restartCount_ = 0;
    RestartReason lastReason_;
    pid_t lastStarted_ = 0;
    int failedStarts_ = 0;
    bool toldFailedStarts_ = false;
    bool toldRefused_ = false;
    bool toldHandedOver_ = false;
    pid_t lastStartPid_ = 0;  // the copy the last start made, until its end has been judged
    std::optional<std::pair<pid_t, quint64>> handedOverTo_;
    QStringList errors_;
    Reporter reporter_;
    CheckReport report_; // of the check under way
    QString hangReport_; // where the check's hang report went, for the restart record
};

} // namespace tendelo
