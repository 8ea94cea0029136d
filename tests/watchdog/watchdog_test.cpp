// The check cycle, start-up and shutdown of the watchdog, driven directly with a fake probe and
// launcher over real files in a temporary program directory.
#include "fakes/Fakes.h"

#include "platform/system/Clock.h"
#include "platform/profile/ProfileFile.h"
#include "platform/system/ProgramDir.h"
#include "platform/process/ProgramProcesses.h"
#include "platform/system/ShellOpen.h"
#include "Processes.h"
#include "Wait.h"
#include "records/Records.h"
#include "watchdog/Watchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <vector>

using namespace tendelo;
using namespace tendelo::test;

namespace {

// Base fixture: each test gets a temporary folder as program directory and a clock that moves one
// second per reading. A test writes its settings first, builds its own Watchdog on the three
// fakes, and calls the handlers directly, so no timer has to elapse. The fakes are fixture members
// and the Watchdog is local to the test, so they outlive the references it was given.
class WatchdogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp before the program directory is redirected, and gtest
        // then skips the test body.
        ASSERT_TRUE(dir.isValid());
        setProgramDirForTesting(dir.path());
        // Each entry a second after the last, so no two entries share a key unless a test wants it.
        Clock::setSourceForTesting([this] { return QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0)).addSecs(tick++); });
    }
    void TearDown() override
    {
        // The clock source captures the fixture, so it must not stay installed once the fixture is
        // destroyed.
        Clock::setSourceForTesting({});
        setProgramDirForTesting({});
    }

    // Replaces the whole file, since WriteOnly truncates: a key left out of the new content is
    // gone, not kept from the last call.
    void settingsFile(const QByteArray& content)
    {
        QFile f(dir.filePath("tdset.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // A missing file reads as an empty list, and blank lines are dropped, so the size counts just
    // the section headers and entries.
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
            // Section headers are skipped. For an entry, everything after the first '=' is kept,
            // so "KEY=Running" gives "Running" and a value that itself holds a '=' stays whole.
            if (!l.startsWith('['))
                out << l.section('=', 1);
        }
        return out;
    }
    bool exists(const char* name) const { return QFile::exists(dir.filePath(name)); }

    QTemporaryDir dir;
    // Offset of the next clock reading: the first one gives 10:00:01. Because it is advanced after
    // each reading, the latest time handed out is always tick - 1, which the timestamp comparisons
    // rely on.
    int tick = 1;
    FakeProbe probe;
    FakeShell shell;
    FakeStrip strip;
};

// One settings file and one probe answer, with all that a single check must leave behind. The
// launches count openings of the same path: one for a restart and one more for method=normalplus,
// which opens it even when the program answers.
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
        // Logs left by the previous case would show up in events() and exists(), so the folder is
        // emptied. It is made again under the same path, so the program directory set in SetUp
        // still holds.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        settingsFile(c.settings);
        // The fakes are reset for each case, but tick runs on, so expected timestamps are worked
        // out from its current value and not from the start time.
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
        // This constructor repeats the path c.launches times, so 0 expects an empty list and 2 the
        // same path twice. The blank in "run me" also shows that the path is handed over in one
        // piece.
        EXPECT_EQ(shell.opened, QStringList(c.launches, QStringLiteral("/opt/app/run me")));
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(strip.counterText, QStringLiteral("%1/%2").arg(c.restarts).arg(c.tests));
        EXPECT_EQ(exists("Td.log"), c.restartRecord);
        if (c.restartRecord) {
            // The record's time is worked back from tick. With no event entry the record was the
            // last to read the clock: tick - 1. With one, the entry read it after the record,
            // hence tick - 2: if tick ends at 5, the entry carries second 4 and the record second
            // 3.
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
    // The text is restarts/tests: two unanswered checks are two restarts, and an unanswered check
    // does not count as a test.
    EXPECT_EQ(strip.counterText, "2/0");
    EXPECT_FALSE(exists("Tendelo.log"));
    EXPECT_TRUE(exists("Td.log"));
    EXPECT_FALSE(exists("tdset.ini")); // only a save creates it
}

// One Watchdog lives through both checks, so the second set of values can reach it only by the
// settings being read again in the cycle.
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
    // The second opening is not a restart: the program answered, and normalplus opens the path
    // anyway. That is why the counter ends at "1/1" with two openings.
    EXPECT_EQ(shell.opened, (QStringList{"/bin/first", "/bin/second"}));
    EXPECT_EQ(w.watchedTitle(), "Second");
    // The restart of the first check left no entry because logging was not yet switched on then.
    EXPECT_EQ(events(), QStringList{"Running"});
    EXPECT_EQ(strip.counterText, "1/1");
}

// A counter returns to zero when it exceeds 60000, after the text has been shown. From 0/60000 an
// answering check shows "0/60001" and leaves 0/0, while from 0/59999 it shows "0/60000" and keeps
// 60000. Both counters are examined in every cycle: from 60001/7 an answer raises just the tests,
// yet the restarts go back to zero too.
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
        // Placed directly at the edge, so that a case needs one cycle instead of sixty thousand.
        w.setCountsForTesting(c.restarts, c.tests);
        probe.answer = c.answers;
        w.timer1Timer();
        EXPECT_EQ(strip.counterText, c.shown);
        EXPECT_EQ(w.restartCount(), c.restartsAfter);
        EXPECT_EQ(w.testCount(), c.testsAfter);
    }
}

TEST_F(WatchdogTest, AFailingRecordCostsNoOtherRecordNorTheCountersNorTheExtraStart)
{
    settingsFile("[Tester]\nprogi=App\npfad=/bin/app\nLogfile=yes\nmethod=normalplus\n");
    // A directory in place of the restart record cannot be written, even by root.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Td.log"));
    Watchdog w(probe, shell, strip);
    w.timer1Timer();
    // The record's one write fails and is reported; everything else of the check is done.
    const QString failure = "Unable to write to " + dir.filePath("Td.log");
    EXPECT_EQ(w.errorsForTesting(), (QStringList{failure}));
    EXPECT_EQ(shell.opened.size(), 2);
    EXPECT_EQ(w.restartCount(), 1);
    EXPECT_FALSE(strip.light);
    EXPECT_EQ(events(), QStringList{"Restarted"});
    EXPECT_EQ(strip.counterText, "1/0");

    ASSERT_TRUE(QDir(dir.path()).rmdir("Td.log"));
    w.timer1Timer();
    EXPECT_EQ(shell.opened.size(), 4);
    EXPECT_EQ(events(), (QStringList{"Restarted", "Restarted"}));
    EXPECT_TRUE(lines("Td.log").value(1).startsWith("Application=Last Programm restart: "));
    EXPECT_EQ(strip.counterText, "2/0");
    EXPECT_EQ(w.errorsForTesting().size(), 1);
}

TEST_F(WatchdogTest, AFailingEventEntryCostsNothingElse)
{
    settingsFile("[Tester]\nprogi=App\npfad=/bin/app\nLogfile=yes\nmethod=normalplus\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir("Tendelo.log"));
    probe.answer = true;
    Watchdog w(probe, shell, strip);
    w.timer1Timer();
    // An event entry that fails is reported once, unlike the restart record with its two writes.
    EXPECT_EQ(w.errorsForTesting(), QStringList{"Unable to write to " + dir.filePath("Tendelo.log")});
    EXPECT_EQ(w.testCount(), 1);
    EXPECT_TRUE(strip.light);
    EXPECT_EQ(shell.opened, QStringList{"/bin/app"});
    EXPECT_EQ(strip.counterText, "0/1");
}

// Start-up without a check. The table shows that a timing which is not a number leaves the
// interval at 160000 and the opacity unset as well, even for a valid Alpha, while the start entry
// is still written if Logfile is yes. "+2500" is accepted as 2500.
TEST_F(WatchdogTest, StartUpAppliesOpacityIntervalAndStartEntry)
{
    struct Case {
        const char* name;
        QByteArray settings; // empty: no file
        // Each opacity handed to the strip, in order. An empty list means that start-up did not
        // touch it.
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
        // An empty settings value stands for no file at all, so the previous one has to go, and an
        // old log would add its entries to this case.
        QFile::remove(dir.filePath("tdset.ini"));
        QFile::remove(dir.filePath("Tendelo.log"));
        if (!c.settings.isEmpty())
            settingsFile(c.settings);
        strip = {};
        Watchdog w(probe, shell, strip);
        w.formCreate();
        // The light being off could also be a fresh fake that was not touched, so this checks that
        // start-up did set it.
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
        // The countdown already runs once the Watchdog is built, before formCreate() is called.
        const int before = w.timer2().remainingTime();
        // Let the countdown run a little, then start up: an unchanged interval must not re-arm.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30) {
        }
        w.formCreate();
        // At least 30 ms have passed, and 5 ms are allowed for rounding. From 160000 the remaining
        // time must be 159975 or less, whereas a timer armed again would be back near 160000.
        EXPECT_LE(w.timer2().remainingTime(), before - 25);
    }
}

// The setting is read when the entry is due: "no" at start-up gives no start entry, "yes" at the
// first formDestroy() gives one, and "Yes" at the second gives none because the value is
// case-sensitive. One entry is therefore left from three calls.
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
    // The whole file is compared, header included, to show that nothing of the old log came back.
    // The entry was the last to read the clock, hence tick - 1.
    EXPECT_EQ(lines("Tendelo.log"), (QStringList{"[Logfile]", timestampText(QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0)).addSecs(tick - 1)) + "=Running"}));
    EXPECT_FALSE(exists("Td.log")); // the restart record is not the log
}

TEST_F(WatchdogTest, EntriesInOneSecondShareALineAndTheLastTextWins)
{
    // Replaces the fixture's advancing clock with a fixed one. The timestamp is the entry's key,
    // so the shutdown text overwrites the value "Running" instead of adding a line.
    Clock::setSourceForTesting([] { return QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59)); });
    settingsFile("[Tester]\nprogi=App\nLogfile=yes\n");
    probe.answer = true;
    Watchdog w(probe, shell, strip);
    w.timer1Timer();
    w.formDestroy();
    EXPECT_EQ(events(), QStringList{" *** Shuting down Tendelo ***"});
    EXPECT_EQ(lines("Tendelo.log").size(), 2); // the section and one entry
}

// The ending of a copy that does not answer, with real processes: a copy of a real program in
// the test's folder is the watched executable.
template <class T>
bool contains(const std::vector<T>& v, const T& x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Adds real processes to the fakes. Two copies of the shell under different paths let a test
// choose whether a process runs the watched file or another one, since /proc/PID/exe tells them
// apart although the content is the same.
class FrozenCopyTest : public WatchdogTest {
protected:
    void SetUp() override
    {
        // Has to come first: it checks the folder into which the copies are placed.
        WatchdogTest::SetUp();
        app = dir.filePath("app");
        ASSERT_TRUE(QFile::copy("/bin/sh", app));
        other = dir.filePath("other");
        ASSERT_TRUE(QFile::copy("/bin/sh", other));
    }
    void TearDown() override
    {
        for (QProcess* p : processes) {
            if (p->state() != QProcess::NotRunning) {
                ::kill(pid_t(p->processId()), SIGCONT);
                p->kill();
                // Waiting collects the killed child before its QProcess is deleted.
                p->waitForFinished(5000);
            }
            delete p;
        }
        // Comes last, after the processes started from the folder have been ended.
        WatchdogTest::TearDown();
    }

    // A shell that ignores SIGTERM, as a program whose handler cannot run does.
    pid_t spawn(const QString& program)
    {
        auto* p = new QProcess;
        processes.push_back(p);
        // An empty trap makes the shell ignore SIGTERM, so a polite request has no effect and
        // SIGKILL is needed to end it.
        p->start(program, {"-c", "trap '' TERM; while :; do sleep 1; done"});
        EXPECT_TRUE(p->waitForStarted(10000));
        return pid_t(p->processId());
    }
    // A check that must end a copy first returns from timer1Timer() early and finishes through the
    // event loop, so events are processed until it is no longer pending, for 30 s at most.
    void waitForCheck(Watchdog& w)
    {
        QElapsedTimer t;
        t.start();
        while (w.checkPending() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_FALSE(w.checkPending()) << "the check never went on";
    }
    static bool gone(pid_t pid)
    {
        // The test is its parent: a zombie is gone for us.
        return processState(pid) == 'Z' || processState(pid) == '?';
    }

    QString app, other;
    // Owned by the fixture: spawn() adds to the list and TearDown() ends and deletes them, also
    // when a test stops at a failed assertion.
    std::vector<QProcess*> processes;
};

TEST_F(FrozenCopyTest, TheCopyThatDidNotAnswerIsEndedBeforeTheStartWhateverHoldsIt)
{
    struct Case {
        const char* name;
        std::optional<Freeze> freeze; // none: busy, ignoring SIGTERM
        const char* reason;
    } const cases[] = {
        {"stopped", Freeze::Stop, "stopped"},
        {"traced", Freeze::Trace, "stopped"},
        {"busy, ignoring SIGTERM", std::nullopt, "did not answer within 5000 ms"},
    };
    settingsFile(QStringLiteral("[Tester]\nprogi=App\npfad=%1\nLogfile=yes\n").arg(app).toUtf8());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell.opened.clear();
        const pid_t frozen = spawn(app);
        if (c.freeze) {
            ASSERT_TRUE(freeze(frozen, *c.freeze));
        }
        probe.verdict = ProbeVerdict::Silent;
        probe.owners = {{}, {frozen}};

        Watchdog w(probe, shell, strip);
        w.setEndBounds(300, 5000);
        w.timer1Timer();
        // Nothing started while the frozen copy lives: it would find the lock held.
        EXPECT_TRUE(w.checkPending());
        EXPECT_EQ(w.lastStarted(), 0);
        waitForCheck(w);
        EXPECT_TRUE(gone(frozen)) << processState(frozen);
        EXPECT_GT(w.lastStarted(), 0);
        EXPECT_TRUE(shell.opened.isEmpty()) << "a program is started by the watchdog, not the desktop";
        EXPECT_EQ(w.restartCount(), 1);
        EXPECT_EQ(strip.counterText, "1/0");
        EXPECT_EQ(ProfileFile(dir.filePath("Td.log")).read("Restart", "Reason", "?"), c.reason);
        EXPECT_EQ(events().last(), "Restarted");
    }
}

TEST_F(FrozenCopyTest, AnotherProgramsWindowOrTheSettingLeavesTheCopyAlive)
{
    struct Case {
        const char* name;
        bool ofOtherProgram;
        const char* endfrozen;
    } const cases[] = {
        {"another program carries the title", true, ""},
        {"endfrozen=no", false, "endfrozen=no\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell.opened.clear();
        settingsFile(QStringLiteral("[Tester]\nprogi=App\npfad=%1\n%2").arg(app, c.endfrozen).toUtf8());
        const pid_t frozen = spawn(c.ofOtherProgram ? other : app);
        ASSERT_TRUE(freeze(frozen, Freeze::Stop));
        probe.verdict = ProbeVerdict::Silent;
        probe.owners = {{}, {frozen}};
        Watchdog w(probe, shell, strip);
        w.timer1Timer();
        EXPECT_FALSE(w.checkPending());
        EXPECT_GT(w.lastStarted(), 0); // started beside it, at once
        QCoreApplication::processEvents();
        EXPECT_EQ(processState(frozen), 'T');
    }
}

// Copies we started that show no answering window with the title never pile up: one that shows
// no window at all is ended before the next start; one that runs with windows of another title
// (an editor that marked a changed document) is kept, and nothing is started beside it. Either
// way the user is told once.
TEST_F(FrozenCopyTest, CopiesWeStartedNeverPileUpAndOneShowingAnotherTitleIsKept)
{
    // A launcher that hands over to a program that never shows the watched title.
    const QString launcher = dir.filePath("launcher.sh");
    QFile f(launcher);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\nexec '%1' -c 'while :; do sleep 1; done'\n").arg(app).toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFile::ExeOwner);
    // No start limit: a copy that shows nothing is taken at once for one that never comes up.
    settingsFile(QStringLiteral("[Tester]\nprogi=Watched\npfad=%1\nstartlimit=0\n").arg(launcher).toUtf8());
    const auto shellOpen = makeDesktopShellOpen();
    const auto copies = [&] {
        std::vector<pid_t> out;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (QFile::symLinkTarget("/proc/" + pid + "/exe") == app && processState(pid.toInt()) != 'Z')
                out.push_back(pid.toInt());
        }
        return out;
    };
    struct Case {
        const char* name;
        QStringList titles; // what its windows show
        bool kept;
        const char* reason;
    } const cases[] = {
        {"no window at all", {}, false, "no window with the title"},
        {"a window of another title", {"Something else"}, true, "showed another title: \"Something else\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.verdict = ProbeVerdict::NotFound;
        probe.titles = c.titles;
        QStringList told;
        Watchdog w(probe, *shellOpen, strip);
        w.setEndBounds(300, 5000);
        w.setNoticeSink([&](const QString& text) { told << text; });
        std::vector<pid_t> seen;
        for (int check = 1; check <= 5; ++check) {
            SCOPED_TRACE(check);
            w.timer1Timer();
            waitForCheck(w);
            ASSERT_TRUE(waitUntil([&] { return copies().size() == 1; }, 20000)) << copies().size() << " copies";
            if (!contains(seen, copies()[0]))
                seen.push_back(copies()[0]);
        }
        EXPECT_EQ(seen.size(), c.kept ? 1u : 5u) << "copies that ran one after the other";
        EXPECT_EQ(w.restartCount(), 5);
        EXPECT_EQ(w.lastReason().text(), c.reason);
        ASSERT_EQ(told.size(), 1);
        if (c.kept) {
            EXPECT_TRUE(told[0].contains("\"Something else\"")) << told[0].toStdString();
            EXPECT_TRUE(told[0].contains("titlematch=pattern")) << told[0].toStdString();
        } else {
            // The copies we ended ourselves say nothing of how the program ends.
            EXPECT_FALSE(told[0].contains("exited") || told[0].contains("signal")) << told[0].toStdString();
        }
        // Each copy leads a process group of its own: its helpers (a sleep) go with it.
        for (pid_t pid : copies())
            ::kill(-pid, SIGKILL);
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents();
            return ProgramProcesses(launcher).list().empty();
        }, 10000));
    }
}

TEST(TitlePattern, StarAndQuestionMarkOnlyWhenAskedFor)
{
    struct Case {
        const char* title;
        const char* wanted;
        TitleMatch how;
        bool matches;
    } const cases[] = {
        {"Page - Mozilla Firefox", "* - Mozilla Firefox", TitleMatch::Pattern, true},
        {"Mozilla Firefox", "* - Mozilla Firefox", TitleMatch::Pattern, false},
        {"mpv", "mpv*", TitleMatch::Pattern, true},
        {"song.ogg - mpv", "mpv*", TitleMatch::Pattern, false},
        {"Untitled 1 - Mousepad", "Untitled ? - Mousepad", TitleMatch::Pattern, true},
        {"Untitled 12 - Mousepad", "Untitled ? - Mousepad", TitleMatch::Pattern, false},
        {"*Notes - Editor", "*Notes - Editor", TitleMatch::Pattern, true},
        {"a[b].txt", "a[b]*", TitleMatch::Pattern, true}, // brackets are plain characters
        {"abcabd", "*abd", TitleMatch::Pattern, true},    // a first partial match is given up
        {"", "*", TitleMatch::Pattern, true},
        // A '*' in the title is matched by the pattern's '*' like any other character.
        {"*Untitled 1 - Mousepad", "*", TitleMatch::Pattern, true},
        {"*Untitled 1 - Mousepad", "*Mousepad", TitleMatch::Pattern, true},
        {"**x", "*x", TitleMatch::Pattern, true},
        // Exact comparison stays the default: a literal '*' is a character like any other.
        {"*Notes - Editor", "*Notes - Editor", TitleMatch::Exact, true},
        {"My Notes - Editor", "*Notes - Editor", TitleMatch::Exact, false},
        {"Title", "title", TitleMatch::Exact, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleMatches(QString::fromUtf8(c.title), QString::fromUtf8(c.wanted), c.how), c.matches)
            << c.title << " / " << c.wanted;
}

} // namespace

// The restart record's time and reason belong together whenever the writer is killed: a child
// writes restart after restart, each reason naming its own time, and is killed at random moments.
TEST_F(WatchdogTest, AKillAtAnyMomentLeavesATimeWithItsOwnReason)
{
    const QString path = dir.filePath("Td.log");
    const QString prefix = QLatin1String(records::RestartPrefix);
    std::srand(42);
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int i = round * 100000;
            Clock::setSourceForTesting([&i] { return QDateTime(QDate(2026, 1, 1), QTime(0, 0, 1)).addSecs(i); });
            for (;; ++i)
                records::writeRestart(QStringLiteral("for ") + timestampText());
        }
        ::usleep(static_cast<useconds_t>(2000 + std::rand() % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QString time = ProfileFile(path).read("Restart", "Application", "");
        const QString reason = ProfileFile(path).read("Restart", "Reason", "");
        if (time.isEmpty() && reason.isEmpty())
            continue; // killed before its first replacement
        ASSERT_TRUE(time.startsWith(prefix)) << time.toStdString();
        EXPECT_EQ(QStringLiteral("for ") + time.mid(prefix.size()), reason) << "round " << round;
        ++checked;
    }
    EXPECT_GT(checked, 20);
}
