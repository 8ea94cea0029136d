#pragma once

// A watchdog with every part real (an X server, the X11 probe, the process control) and the ways
// the tests of real restarts drive it and look at it.
#include "Processes.h"
#include "XServer.h"
#include "fakes/Fakes.h"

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

#include <memory>
#include <unistd.h>
#include <vector>

namespace tendelo::test {

// What a program needs to show its window on a loaded machine.
constexpr int RealStartMs = 60000;

// One check, run to its end (the capture and the ending of a frozen copy included).
inline void runCheck(Watchdog& watchdog)
{
    watchdog.timer1Timer();
    QElapsedTimer t;
    t.start();
    while (watchdog.checkPending() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(watchdog.checkPending()) << "the check never went on";
    QCoreApplication::processEvents(); // our ended children are reaped
}

// The live processes (zombies left out) that run `exe`; with `ours`, only those this test started
// (the watchdog runs in it): copies left by other runs do not count.
inline std::vector<pid_t> runningCopies(const QString& exe, bool ours)
{
    std::vector<pid_t> out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const char st = processState(pid.toInt());
        if (QFile::symLinkTarget("/proc/" + pid + "/exe") == exe && st != 'Z' && st != '?'
            && (!ours || parentOf(pid.toInt()) == ::getpid()))
            out.push_back(pid.toInt());
    }
    return out;
}

// A session bus of the test's own, for programs that own a D-Bus name (mousepad); its address is
// in our environment while it lives.
class SessionBus {
public:
    SessionBus()
    {
        bus_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ok_ = bus_.waitForStarted(10000)
            && waitUntil([&] { bus_.waitForReadyRead(100); return bus_.canReadLine(); }, 20000);
        if (ok_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.readLine().trimmed());
    }
    ~SessionBus()
    {
        bus_.kill();
        bus_.waitForFinished(5000);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool ok() const { return ok_; }

private:
    QProcess bus_;
    bool ok_ = false;
};

class RealWatchdogTest : public testing::Test {
protected:
    explicit RealWatchdogTest(XServer::Wm wm, bool tcp = false) : x(wm, 1280, 1024, tcp) {}

    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        qputenv("DISPLAY", x.display().toLocal8Bit());
        ASSERT_TRUE(dir.isValid());
        setProgramDirForTesting(dir.path());
        probe = makeX11WindowProbe();
        looker = makeX11WindowProbe();
        shell = makeDesktopShellOpen();
        watchdog = std::make_unique<Watchdog>(*probe, *shell, strip);
        watchdog->setNoticeSink([this](const QString& text) { told << text; });
    }

    void settings(const QString& title, const QString& path, const QString& more = QStringLiteral("Logfile=yes\n"))
    {
        QFile f(dir.filePath("tdset.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Tester]\nprogi=%1\npfad=%2\n%3").arg(title, path, more).toUtf8());
    }

    void check() { runCheck(*watchdog); }

    bool answers(const QString& title, int ms)
    {
        return waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return looker->appResponds(title);
        }, ms);
    }

    // Answering, and still so a second later: a program that has only just shown its window may
    // still be putting it in place (mousepad maps it again once).
    bool settled(const QString& title, int ms)
    {
        QElapsedTimer t;
        t.start();
        int inARow = 0;
        while (t.elapsed() < ms && inARow < 5) {
            inARow = looker->appResponds(title) ? inARow + 1 : 0;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        }
        return inARow == 5;
    }

    QString reason() const { return ProfileFile(dir.filePath("Td.log")).read("Restart", "Reason", "?"); }

    // mousepad's settings in the test's folder, no accessibility bridge; false when it is not
    // installed.
    bool prepareMousepad()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/mousepad")))
            return false;
        qputenv("NO_AT_BRIDGE", "1");
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        return true;
    }

    XServer x;
    QTemporaryDir dir;
    std::unique_ptr<WindowProbe> probe, looker;
    std::unique_ptr<ShellOpen> shell;
    FakeStrip strip;
    std::unique_ptr<Watchdog> watchdog;
    QStringList told;
};

} // namespace tendelo::test
