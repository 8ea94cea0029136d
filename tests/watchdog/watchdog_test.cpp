// The check cycle, start-up and shutdown of the watchdog, driven directly with a fake probe and
// launcher over real files in a temporary program directory.
#include "fakes/Fakes.h"

#include "platform/Clock.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramDir.h"
#include "records/Records.h"
#include "watchdog/Watchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>

using namespace tendelo;
using namespace tendelo::test;

namespace {

class WatchdogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setProgramDirForTesting(dir.path());
        // Each entry a second after the last, so no two entries share a key unless a test wants it.
        Clock::setSourceForTesting([this] { return QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0)).addSecs(tick++); });
    }
    void TearDown() override
    {
        Clock::setSourceForTesting({});
        setProgramDirForTesting({});
    }

    void settingsFile(const QByteArray& content)
    {
        QFile f(dir.filePath("tdset.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QStringList lines(const char* name) const
    {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The values of the event log's entries, in file order.
    QStringList events() const
    {
        QStringList out;
        for (const QString& l : lines("Tendelo.log")) {
            if (!l.startsWith('['))
                out << l.section('=', 1);
        }
        return out;
    }
    bool exists(const char* name) const { return QFile::exists(dir.filePath(name)); }

    QTemporaryDir dir;
    int tick = 1;
    FakeProbe probe;
    FakeShell shell;
    FakeStrip strip;
};

struct CycleCase {
    const char* name;
    QByteArray settings;
    bool answers;
    int tests, restarts;
    bool light;
    int launches;
    QStringList events;
    bool restartRecord;
};

TEST_F(WatchdogTest, OneCycleCountsLightsLaunchesAndRecords)
{
    const QByteArray app = "[Tester]\nprogi=Watched App\npfad=/opt/app/run me\n";
    const CycleCase cases[] = {
        {"answering, logging off", app + "Logfile=no\n", true, 1, 0, true, 0, {}, false},
        {"answering, logging on", app + "Logfile=yes\n", true, 1, 0, true, 0, {"Running"}, false},
        {"not answering, logging on", app + "Logfile=yes\n", false, 0, 1, false, 1, {"Restarted"}, true},
        {"not answering, logging Yes is off", app + "Logfile=Yes\n", false, 0, 1, false, 1, {}, true},
        {"not answering, logging YES is off", app + "Logfile=YES\nmethod=normal\n", false, 0, 1, false, 1, {}, true},
        {"normalplus answering starts once", app + "method=normalplus\n", true, 1, 0, true, 1, {}, false},
        {"normalplus not answering starts twice", app + "method=normalplus\nLogfile=yes\n", false, 0, 1, false, 2, {"Restarted"}, true},
        {"Normalplus is the normal method", app + "method=Normalplus\n", false, 0, 1, false, 1, {}, true},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        settingsFile(c.settings);
        probe = {};
        shell = {};
        strip = {};
        probe.answer = c.answers;
        Watchdog w(probe, shell, strip);
        w.timer1Timer();

        EXPECT_EQ(probe.asked, QStringList{"Watched App"});
        EXPECT_EQ(w.testCount(), c.tests);
        EXPECT_EQ(w.restartCount(), c.restarts);
        EXPECT_EQ(strip.light, c.light);
        EXPECT_EQ(shell.opened, QStringList(c.launches, QStringLiteral("/opt/app/run me")));
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(strip.counterText, QStringLiteral("%1/%2").arg(c.restarts).arg(c.tests));
        EXPECT_EQ(exists("Td.log"), c.restartRecord);
        if (c.restartRecord) {
            EXPECT_EQ(ProfileFile(dir.filePath("Td.log")).read("Restart", "Application", "?"),
                      "Last Programm restart: " + timestampText(QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0)).addSecs(tick - (c.events.isEmpty() ? 1 : 2))));
        }
    }
}

TEST_F(WatchdogTest, WithoutSettingsTheEmptyTitleIsProbedAndTheEmptyPathStarted)
{
    Watchdog w(probe, shell, strip);
    w.timer1Timer();
    w.timer1Timer();
    EXPECT_EQ(probe.asked, (QStringList{"", ""}));
    EXPECT_EQ(shell.opened, (QStringList{"", ""}));
    EXPECT_EQ(strip.counterText, "2/0");
    EXPECT_FALSE(exists("Tendelo.log"));
    EXPECT_TRUE(exists("Td.log"));
    EXPECT_FALSE(exists("tdset.ini")); // only a save creates it
}

TEST_F(WatchdogTest, SettingsChangedBetweenCyclesCountFromTheNextCycle)
{
    settingsFile("[Tester]\nprogi=First\npfad=/bin/first\n");
    Watchdog w(probe, shell, strip);
    w.timer1Timer();
    settingsFile("[Tester]\nprogi=Second\npfad=/bin/second\nLogfile=yes\nmethod=normalplus\n");
    probe.answer = true;
    w.timer1Timer();
    EXPECT_EQ(probe.asked, (QStringList{"First", "Second"}));
    // Backends that judge by the process learn the path read by the same cycle.
    EXPECT_EQ(probe.executableWhenAsked, (QStringList{"/bin/first", "/bin/second"}));
    EXPECT_EQ(shell.opened, (QStringList{"/bin/first", "/bin/second"}));
    EXPECT_EQ(w.watchedTitle(), "Second");
    EXPECT_EQ(events(), QStringList{"Running"});
    EXPECT_EQ(strip.counterText, "1/1");
}

TEST_F(WatchdogTest, CountersShowThenReturnToZeroOnlyPastTheLimit)
{
    struct Case {
        int restarts, tests;
        bool answers;
        const char* shown;
        int restartsAfter, testsAfter;
    } const cases[] = {
        {0, 59999, true, "0/60000", 0, 60000},
        {0, 60000, true, "0/60001", 0, 0},
        {0, 60001, false, "1/60001", 1, 0},
        {59999, 0, false, "60000/0", 60000, 0},
        {60000, 0, false, "60001/0", 0, 0},
        {60001, 7, true, "60001/8", 0, 8},
        {60000, 60000, false, "60001/60000", 0, 60000},
        {60001, 60000, true, "60001/60001", 0, 0}, // both return in one cycle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Watchdog w(probe, shell, strip);
        w.setCountsForTesting(c.restarts, c.tests);
        probe.answer = c.answers;
        w.timer1Timer();
        EXPECT_EQ(strip.counterText, c.shown);
        EXPECT_EQ(w.restartCount(), c.restartsAfter);
        EXPECT_EQ(w.testCount(), c.testsAfter);
    }
}

TEST_F(WatchdogTest, AFailingWriteEndsTheCycleAndTheNextCycleRunsWhole)
{
    settingsFile("[Tester]\nprogi=App\npfad=/bin/app\nLogfile=yes\nmethod=normalplus\n");
    // A directory in place of the restart record cannot be written, even by root.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Td.log"));
    Watchdog w(probe, shell, strip);
    try {
        w.timer1Timer();
        FAIL() << "the write should have failed";
    } catch (const ProfileWriteError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Unable to write to " + dir.filePath("Td.log"));
    }
    // Done before the failure: one start, the count, the red light. Skipped: the event entry,
    // the extra start and the counter text.
    EXPECT_EQ(shell.opened.size(), 1);
    EXPECT_EQ(w.restartCount(), 1);
    EXPECT_TRUE(strip.lightSet);
    EXPECT_FALSE(strip.light);
    EXPECT_TRUE(events().isEmpty());
    EXPECT_EQ(strip.counterText, "");

    ASSERT_TRUE(QDir(dir.path()).rmdir("Td.log"));
    w.timer1Timer();
    EXPECT_EQ(shell.opened.size(), 3);
    EXPECT_EQ(events(), QStringList{"Restarted"});
    EXPECT_EQ(strip.counterText, "2/0");
}

TEST_F(WatchdogTest, AFailingEventEntrySkipsTheRestOfTheCycle)
{
    settingsFile("[Tester]\nprogi=App\npfad=/bin/app\nLogfile=yes\nmethod=normalplus\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir("Tendelo.log"));
    probe.answer = true;
    Watchdog w(probe, shell, strip);
    EXPECT_THROW(w.timer1Timer(), ProfileWriteError);
    EXPECT_EQ(w.testCount(), 1);
    EXPECT_TRUE(strip.light);
    EXPECT_TRUE(shell.opened.isEmpty());
    EXPECT_EQ(strip.counterText, "");
}

TEST_F(WatchdogTest, StartUpAppliesOpacityIntervalAndStartEntry)
{
    struct Case {
        const char* name;
        QByteArray settings; // empty: no file
        std::vector<int> opacities;
        int timer2;
        QStringList events;
    } const cases[] = {
        {"no settings file", "", {}, 160000, {}},
        {"Alpha 155", "[Tester]\nAlpha=155\n", {155}, 160000, {}},
        {"Alpha 50, logging, timing 5000", "[Tester]\nAlpha=50\nLogfile=yes\ntiming=5000\n", {50}, 5000, {" ### Tendelo is restarting ###"}},
        {"Alpha 155 with timing abc stays 125", "[Tester]\nAlpha=155\nLogfile=yes\ntiming=abc\n", {}, 160000, {" ### Tendelo is restarting ###"}},
        {"an empty timing fails the same way", "[Tester]\nAlpha=50\ntiming=\n", {}, 160000, {}},
        {"Alpha 125 and high are not levels", "[Tester]\nAlpha=125\n", {}, 160000, {}},
        {"Alpha high", "[Tester]\nAlpha=high\nLogfile=Yes\n", {}, 160000, {}},
        {"signed timing", "[Tester]\ntiming=+2500\n", {}, 2500, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.filePath("tdset.ini"));
        QFile::remove(dir.filePath("Tendelo.log"));
        if (!c.settings.isEmpty())
            settingsFile(c.settings);
        strip = {};
        Watchdog w(probe, shell, strip);
        w.formCreate();
        EXPECT_TRUE(strip.lightSet);
        EXPECT_FALSE(strip.light);
        EXPECT_EQ(strip.opacities, c.opacities);
        EXPECT_EQ(w.timer2().interval(), c.timer2);
        EXPECT_TRUE(w.timer1().isTicking());
        EXPECT_EQ(events(), c.events);
        EXPECT_TRUE(probe.asked.isEmpty()); // no check at start
    }
}

TEST_F(WatchdogTest, TheDefaultTimingLeavesTheReArmCountdownAlone)
{
    for (const QByteArray& settings : {QByteArray("[Tester]\ntiming=160000\n"), QByteArray("[Tester]\n")}) {
        settingsFile(settings);
        Watchdog w(probe, shell, strip);
        const int before = w.timer2().remainingTime();
        // Let the countdown run a little, then start up: an unchanged interval must not re-arm.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30) {
        }
        w.formCreate();
        EXPECT_LE(w.timer2().remainingTime(), before - 25);
    }
}

TEST_F(WatchdogTest, ShutdownEntryFollowsTheSettingAtThatMoment)
{
    settingsFile("[Tester]\nLogfile=no\n");
    Watchdog w(probe, shell, strip);
    w.formCreate();
    settingsFile("[Tester]\nLogfile=yes\n");
    w.formDestroy();
    settingsFile("[Tester]\nLogfile=Yes\n");
    w.formDestroy();
    EXPECT_EQ(events(), QStringList{" *** Shuting down Tendelo ***"});
}

TEST_F(WatchdogTest, ADeletedLogIsStartedAfreshByTheNextEntry)
{
    settingsFile("[Tester]\nprogi=App\nLogfile=yes\n");
    probe.answer = true;
    Watchdog w(probe, shell, strip);
    w.formCreate();
    w.timer1Timer();
    EXPECT_EQ(events(), (QStringList{" ### Tendelo is restarting ###", "Running"}));
    ASSERT_TRUE(records::deleteEventLog());
    EXPECT_FALSE(records::deleteEventLog()); // nothing left to delete
    w.timer1Timer();
    EXPECT_EQ(lines("Tendelo.log"), (QStringList{"[Logfile]", timestampText(QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0)).addSecs(tick - 1)) + "=Running"}));
    EXPECT_FALSE(exists("Td.log")); // the restart record is not the log
}

TEST_F(WatchdogTest, EntriesInOneSecondShareALineAndTheLastTextWins)
{
    Clock::setSourceForTesting([] { return QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59)); });
    settingsFile("[Tester]\nprogi=App\nLogfile=yes\n");
    probe.answer = true;
    Watchdog w(probe, shell, strip);
    w.timer1Timer();
    w.formDestroy();
    EXPECT_EQ(events(), QStringList{" *** Shuting down Tendelo ***"});
    EXPECT_EQ(lines("Tendelo.log").size(), 2); // the section and one entry
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_ALL, "C");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
