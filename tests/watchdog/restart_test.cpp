// Restarts that bring a single-instance program back, with every part real: Xvfb and openbox, the
// X11 probe, the launcher, and programs that keep a lock while they are frozen (our test client
// with --lock, and Debian's mousepad, which owns a D-Bus name).
#include "RealWatchdog.h"

#include "platform/profile/ProfileFile.h"
#include "platform/system/ProgramDir.h"
#include "platform/system/ShellOpen.h"
#include "watchdog/Watchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace tendelo;
using namespace tendelo::test;

namespace {

std::vector<pid_t> copiesOf(const QString& exe)
{
    return runningCopies(exe, true);
}

class RestartTest : public RealWatchdogTest {
protected:
    RestartTest() : RealWatchdogTest(XServer::Wm::Openbox) {}

    void TearDown() override
    {
        watchdog.reset();
        for (const QString& exe : cleanUp) {
            for (pid_t pid : copiesOf(exe)) {
                ::kill(pid, SIGCONT);
                ::kill(pid, SIGKILL);
            }
            // Gone before the next test counts copies.
            waitUntil([&] { QCoreApplication::processEvents(); return copiesOf(exe).empty(); }, 10000);
        }
        setProgramDirForTesting({});
    }

    QStringList cleanUp;
};

TEST_F(RestartTest, ASingleInstanceProgramComesBackFromAHangAStopAndATrace)
{
    const QString title = QStringLiteral("Single Watched");
    const QString client = QStringLiteral(TENDELO_TESTCLIENT);
    cleanUp << client;
    const QString launcher = dir.filePath("watched.sh");
    QFile s(launcher);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(QStringLiteral("#!/bin/sh\nexec '%1' --net-name '%2' --lock '%3' --term-in-loop\n")
                .arg(client, title, dir.filePath("lock"))
                .toUtf8());
    s.close();
    s.setPermissions(s.permissions() | QFile::ExeOwner);
    settings(title, launcher);

    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(reason(), "gone");
    ASSERT_TRUE(settled(title, RealStartMs)) << "the first copy never showed";

    ASSERT_NO_FATAL_FAILURE(check());
    ASSERT_EQ(watchdog->testCount(), 1);

    struct Case {
        const char* name;
        std::optional<Freeze> freeze; // none: its loop spins
        const char* reason;
    } const cases[] = {
        {"GUI thread spinning, SIGTERM never handled", std::nullopt, "did not answer within 5000 ms"},
        {"stopped", Freeze::Stop, "stopped"},
        {"traced", Freeze::Trace, "stopped"}, // we started it, so we may trace it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<pid_t> before = copiesOf(client);
        ASSERT_EQ(before.size(), 1u);
        const pid_t frozen = before[0];
        if (c.freeze) {
            ASSERT_TRUE(freeze(frozen, *c.freeze));
        } else {
            ::kill(frozen, SIGUSR1);
        }
        const int restarts = watchdog->restartCount();
        QElapsedTimer t;
        t.start();
        ASSERT_NO_FATAL_FAILURE(check());
        EXPECT_EQ(watchdog->restartCount(), restarts + 1);
        EXPECT_EQ(reason(), c.reason);
        ASSERT_TRUE(answers(title, RealStartMs)) << "the new copy never answered";
        std::printf("[ measured ] %s: from the check to the new copy answering: %lld ms\n", c.name,
                    static_cast<long long>(t.elapsed()));
        ASSERT_TRUE(settled(title, RealStartMs));
        // The next check finds exactly one copy, the new one, answering; nothing is left held.
        const int tests = watchdog->testCount();
        ASSERT_NO_FATAL_FAILURE(check());
        EXPECT_EQ(watchdog->testCount(), tests + 1);
        const std::vector<pid_t> after = copiesOf(client);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_NE(after[0], frozen);
        EXPECT_NE(processState(after[0]), 'T');
        EXPECT_NE(processState(after[0]), 't');
    }
    EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
}

TEST_F(RestartTest, AHangingWindowOfAnotherProgramWithTheTitleIsLeftAlone)
{
    const QString title = QStringLiteral("Shared Title");
    const QString client = QStringLiteral(TENDELO_TESTCLIENT);
    // Another program (another file) that happens to carry the title, and hangs.
    const QString stranger = dir.filePath("stranger");
    ASSERT_TRUE(QFile::copy(client, stranger));
    cleanUp << stranger << client;
    const pid_t strangerPid = spawnOn(x.display(), {stranger, "--net-name", title});
    ASSERT_TRUE(settled(title, RealStartMs));
    ASSERT_TRUE(freeze(strangerPid, Freeze::Stop));
    settings(title, client);

    watchdog->timer1Timer();
    EXPECT_FALSE(watchdog->checkPending()) << "nothing of ours to end: started at once";
    EXPECT_EQ(watchdog->restartCount(), 1);
    EXPECT_EQ(reason(), "stopped");
    QCoreApplication::processEvents();
    EXPECT_EQ(processState(strangerPid), 'T');
    ::kill(strangerPid, SIGCONT);
    stopProcess(strangerPid, 200);
}

// Debian's mousepad owns a D-Bus name: a copy started beside a frozen one fails with "Failed to
// register" after the bus's timeout, so without the ending it never comes back.
TEST_F(RestartTest, AFrozenMousepadComesBack)
{
    const QString mousepad = QStringLiteral("/usr/bin/mousepad");
    if (!prepareMousepad())
        GTEST_SKIP() << "mousepad is not installed";
    cleanUp << mousepad;
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    const QString title = QStringLiteral("Untitled 1 - Mousepad");
    settings(title, mousepad);

    ASSERT_NO_FATAL_FAILURE(check());
    ASSERT_TRUE(settled(title, RealStartMs)) << "mousepad never showed";
    ASSERT_NO_FATAL_FAILURE(check());
    ASSERT_EQ(watchdog->testCount(), 1);
    const std::vector<pid_t> first = copiesOf(mousepad);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(freeze(first[0], Freeze::Stop));

    QElapsedTimer t;
    t.start();
    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(reason(), "stopped");
    ASSERT_TRUE(answers(title, RealStartMs)) << "mousepad did not come back";
    std::printf("[ measured ] mousepad stopped: from the check to the new copy answering: %lld ms\n",
                static_cast<long long>(t.elapsed()));
    ASSERT_TRUE(settled(title, RealStartMs));

    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(watchdog->testCount(), 2);
    const std::vector<pid_t> after = copiesOf(mousepad);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], first[0]);

    watchdog.reset();
    for (pid_t pid : copiesOf(mousepad))
        ::kill(pid, SIGKILL);
}

// A launcher that takes 90 s before the program runs (a profile to recover, a cold disk): its
// copy gets its time. Exactly one start, nothing ended, and the window comes up.
TEST_F(RestartTest, ASlowStartIsWaitedFor)
{
    const QString title = QStringLiteral("Slow to start");
    const QString client = QStringLiteral(TENDELO_TESTCLIENT);
    cleanUp << client;
    const QString launcher = dir.filePath("slow.sh");
    QFile s(launcher);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(QStringLiteral("#!/bin/sh\nsleep 90\nexec '%1' --net-name '%2'\n").arg(client, title).toUtf8());
    s.close();
    s.setPermissions(s.permissions() | QFile::ExeOwner);
    settings(title, launcher);

    ASSERT_NO_FATAL_FAILURE(check());
    const pid_t started = watchdog->lastStarted();
    ASSERT_GT(started, 0);
    QElapsedTimer t;
    t.start();
    int checks = 1;
    while (watchdog->testCount() == 0 && t.elapsed() < 90000 + RealStartMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5000);
        ASSERT_NO_FATAL_FAILURE(check());
        ++checks;
    }
    EXPECT_EQ(watchdog->testCount(), 1) << "the window never came up";
    EXPECT_EQ(watchdog->restartCount(), 1) << checks << " checks";
    EXPECT_EQ(copiesOf(client), std::vector<pid_t>{started}) << "the one copy we started runs the program";
    std::printf("[ measured ] slow launcher: window answered %lld ms after the first start, %d checks\n",
                static_cast<long long>(t.elapsed()), checks);
}

// The user's own single-instance editor, typed into: its title is now "*Untitled 1 - Mousepad".
// A start only hands over to it (one more window there): done once, not at every check, and the
// user is told once, with the title a person sees.
TEST_F(RestartTest, AStartThatOnlyHandsOverIsNotRepeated)
{
    const QString mousepad = QStringLiteral("/usr/bin/mousepad");
    if (!prepareMousepad())
        GTEST_SKIP() << "mousepad is not installed";
    cleanUp << mousepad;
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    const QString title = QStringLiteral("Untitled 1 - Mousepad");
    const pid_t users = spawnOn(x.display(), {mousepad});
    ASSERT_TRUE(settled(title, RealStartMs)) << "mousepad never showed";
    QProcess::execute("xdotool", {"search", "--sync", "--name", "^" + title + "$", "windowactivate", "--sync",
                                  "type", "--delay", "20", "kept text"});
    const QString edited = "*" + title;
    ASSERT_TRUE(answers(edited, RealStartMs)) << "typing did not mark the document";
    const auto windows = [&] { return looker->windowTitlesOf({users}).visible; };
    const qsizetype before = windows().size();
    settings(title, mousepad);

    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(check());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2000);
    EXPECT_LE(windows().size(), before + 1) << windows().join(", ").toStdString();
    // The copy that holds the typed text runs on (mousepad opens the handed-over document as a tab
    // of its window, whose title then follows that tab).
    const char st = processState(users);
    EXPECT_TRUE(st == 'S' || st == 'R') << st;
    ASSERT_EQ(told.size(), 1) << told.join("\n---\n").toStdString();
    EXPECT_TRUE(told[0].contains(" - Mousepad\"")) << told[0].toStdString();
    EXPECT_FALSE(told[0].contains("\"Mousepad\"")) << "a hidden window named: " << told[0].toStdString();

    watchdog.reset();
    ::kill(users, SIGKILL);
    for (pid_t pid : copiesOf(mousepad))
        ::kill(pid, SIGKILL);
}

} // namespace
