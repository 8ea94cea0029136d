#include "watchdog/Watchdog.h"

#include "platform/ShellOpen.h"
#include "platform/WindowProbe.h"
#include "records/Records.h"
#include "settings/Settings.h"

namespace tendelo {

Watchdog::Watchdog(WindowProbe& probe, ShellOpen& shell, StripView& view)
    : probe_(probe), shell_(shell), view_(view), timer2_(settings::DefaultTiming)
{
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

    if (settings::loggingOn(s.logfile))
        records::writeEvent(QLatin1String(records::StartEntry));
    reporter_.started();
}

void Watchdog::timer2Timer()
{
    timer1_.setEnabled(true);
}

void Watchdog::timer1Timer()
{
    const settings::CycleValues s = settings::readCycle();
    watchedTitle_ = s.title;
    watchedPath_ = s.path;
    const bool logging = settings::loggingOn(s.logfile);

    timer2_.setEnabled(true);

    probe_.setWatchedExecutable(watchedPath_);
    const ProbeVerdict verdict = probe_.probe(watchedTitle_);
    if (verdict == ProbeVerdict::Answered) {
        ++testCount_;
        view_.setRunningLight(true);
        if (logging)
            records::writeEvent(QLatin1String(records::RunningEntry));
    } else {
        shell_.open(watchedPath_); // counted whether or not the start worked
        ++restartCount_;
        view_.setRunningLight(false);
        records::writeRestartRecord();
        if (logging)
            records::writeEvent(QLatin1String(records::RestartedEntry));
    }

    if (settings::isNormalPlus(s.method))
        shell_.open(watchedPath_);

    view_.setCounterText(QString::number(restartCount_) + QLatin1Char('/') + QString::number(testCount_));

    // After the text: the display shows the value that passed the limit once.
    if (testCount_ > CounterLimit)
        testCount_ = 0;
    if (restartCount_ > CounterLimit)
        restartCount_ = 0;
    reporter_.checked({verdict == ProbeVerdict::Answered, restartReasonFor(verdict), 0, watchedTitle_, watchedPath_});
}

void Watchdog::formDestroy()
{
    QString logfile;
    try {
        logfile = settings::readShutdownLogfile();
    } catch (...) {
        // The end goes on without the entry.
    }
    if (settings::loggingOn(logfile))
        records::writeEvent(QLatin1String(records::ShutdownEntry));
    reporter_.stopping();
}

void Watchdog::setCountsForTesting(int restarts, int tests)
{
    restartCount_ = restarts;
    testCount_ = tests;
}

} // namespace tendelo
