// The timer rules the program's timers rely on, and the timestamp text of its records.

#include "platform/system/Clock.h"
#include "platform/system/Timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <thread>

using tendelo::Timer;

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "timer_clock_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Runs the event loop for `ms` milliseconds, so that ticks are delivered.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct RuleCase {
    const char* name;
    std::function<void(Timer&)> action; // applied 200 ms into a 500 ms countdown
    bool ticking;
    int minRemaining, maxRemaining; // right after the action
};

TEST(Timer, RulesForSwitchingOnAndSettingTheInterval)
{
    app();
    const RuleCase cases[] = {
        {"switching on a running timer keeps the countdown", [](Timer& t) { t.setEnabled(true); }, true, 0, 320},
        {"the same interval keeps the countdown", [](Timer& t) { t.setInterval(500); }, true, 0, 320},
        {"a new interval re-arms from now", [](Timer& t) { t.setInterval(700); }, true, 620, 700},
        {"off and on again re-arms", [](Timer& t) { t.setEnabled(false); t.setEnabled(true); }, true, 420, 500},
        {"interval 0 stops the ticks", [](Timer& t) { t.setInterval(0); }, false, -1, -1},
        {"a negative interval stops them too", [](Timer& t) { t.setInterval(-5); }, false, -1, -1},
        {"switched off", [](Timer& t) { t.setEnabled(false); }, false, -1, -1},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Timer timer(500);
        ASSERT_TRUE(timer.isEnabled());
        ASSERT_TRUE(timer.isTicking());
        spin(200);
        QElapsedTimer sinceAction;
        sinceAction.start();
        c.action(timer);
        EXPECT_EQ(timer.isTicking(), c.ticking);
        const int left = timer.remainingTime();
        // A busy machine may hold us between the action and the question; that time has passed.
        EXPECT_GE(left, c.minRemaining < 0 ? c.minRemaining : c.minRemaining - int(sinceAction.elapsed()));
        EXPECT_LE(left, c.maxRemaining);
    }
}

TEST(Timer, ZeroIntervalKeepsTheTimerOnAndANewIntervalStartsIt)
{
    app();
    Timer timer(0);
    int ticks = 0;
    QObject::connect(&timer, &Timer::timeout, [&] { ++ticks; });
    EXPECT_TRUE(timer.isEnabled());
    EXPECT_FALSE(timer.isTicking());
    spin(100);
    EXPECT_EQ(ticks, 0);
    timer.setInterval(40);
    EXPECT_TRUE(timer.isTicking());
    // Ticks come, and not faster than the interval (a busy machine can only make them later).
    QElapsedTimer t;
    t.start();
    while (ticks < 3 && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 ms = t.elapsed();
    EXPECT_GE(ticks, 3);
    EXPECT_GE(ms, 3 * 40 * 95 / 100) << ticks << " ticks in " << ms << " ms";
    // An interval set while switched off is kept for when it is switched on.
    timer.setEnabled(false);
    timer.setInterval(300);
    EXPECT_FALSE(timer.isTicking());
    timer.setEnabled(true);
    EXPECT_GT(timer.remainingTime(), 250);
}

TEST(Timer, OverdueTicksDoNotPileUp)
{
    app();
    Timer timer(20);
    int ticks = 0;
    QObject::connect(&timer, &Timer::timeout, [&] { ++ticks; });
    // The thread is busy for ten intervals; afterwards one tick arrives, not ten.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QElapsedTimer t;
    t.start();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // More than one only if the machine held us a whole interval between the two calls.
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 1 + int(t.elapsed() / 20)) << t.elapsed() << " ms";
}

// ---------------------------------------------------------------------------------------------

TEST(TimestampText, CLocaleAndMidnight)
{
    std::setlocale(LC_ALL, "C");
    const QDate day(2026, 12, 15);
    const struct {
        QTime time;
        const char* expected;
    } cases[] = {
        {QTime(13, 5, 9), "12/15/26 13:05:09"},
        {QTime(0, 0, 0), "12/15/26"},
        {QTime(0, 0, 0, 999), "12/15/26"}, // whole seconds count
        {QTime(0, 0, 1), "12/15/26 00:00:01"},
        {QTime(0, 1, 0), "12/15/26 00:01:00"},
        {QTime(12, 0, 0), "12/15/26 12:00:00"},
        {QTime(23, 59, 59), "12/15/26 23:59:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tendelo::timestampText(QDateTime(day, c.time)), QString::fromLatin1(c.expected))
            << c.time.toString().toStdString();
    EXPECT_EQ(tendelo::timestampText(QDateTime(QDate(2000, 1, 2), QTime(3, 4, 5))), "01/02/00 03:04:05");
}

TEST(TimestampText, TakesTheTimeFromTheClock)
{
    std::setlocale(LC_ALL, "C");
    QDateTime now(QDate(2031, 7, 4), QTime(9, 8, 7));
    tendelo::Clock::setSourceForTesting([&] { return now; });
    EXPECT_EQ(tendelo::timestampText(), "07/04/31 09:08:07");
    now = QDateTime(QDate(2031, 7, 5), QTime(0, 0));
    EXPECT_EQ(tendelo::timestampText(), "07/05/31");
    tendelo::Clock::setSourceForTesting({});
    EXPECT_NE(tendelo::timestampText(), "07/05/31");
}

} // namespace
