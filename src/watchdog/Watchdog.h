#pragma once

#include "platform/Timer.h"
#include "records/Report.h"

#include <QString>

namespace tendelo {

class ShellOpen;
class WindowProbe;

// What the watchdog shows on the status strip.
class StripView {
public:
    virtual ~StripView() = default;
    virtual void setRunningLight(bool on) = 0; // green while on, red beneath it otherwise
    virtual void setCounterText(const QString& text) = 0;
    virtual void setOpacity(int level) = 0;
};

// The main window's watchdog logic, free of widgets: start-up and shutdown steps, the check timer
// (60000 ms) with its check cycle, and the re-arm timer. The strip calls the handlers through the
// application's error guard; a failing profile write throws ProfileWriteError out of them.
class Watchdog {
public:
    static constexpr int CheckInterval = 60000;
    static constexpr int CounterLimit = 60000;

    Watchdog(WindowProbe& probe, ShellOpen& shell, StripView& view);

    Timer& timer1() { return timer1_; }
    Timer& timer2() { return timer2_; }

    // Hides the light, applies the saved opacity and re-arm interval, writes the start entry.
    void formCreate();
    // Switches the check timer on (it always is).
    void timer2Timer();
    // One check of the watched application.
    void timer1Timer();
    // Writes the shutdown entry when logging is on at that moment.
    void formDestroy();

    int testCount() const { return testCount_; }
    int restartCount() const { return restartCount_; }
    void setCountsForTesting(int restarts, int tests);
    const QString& watchedTitle() const { return watchedTitle_; }
    const QString& watchedPath() const { return watchedPath_; }

private:
    WindowProbe& probe_;
    ShellOpen& shell_;
    StripView& view_;
    Timer timer1_{CheckInterval};
    Timer timer2_;
    QString watchedTitle_;
    QString watchedPath_;
    int testCount_ = 0;
    int restartCount_ = 0;
    Reporter reporter_;
};

} // namespace tendelo
