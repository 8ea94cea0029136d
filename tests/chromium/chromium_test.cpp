// Debian's real Chromium, watched through the real check: the user's own browser runs and is
// left alone for five checks; stopped, it is ended and one browser comes back. On X11 (Xvfb
// with openbox) its window is found by title; on weston the user's browser shows a native
// Wayland window, which only its processes tell of. Three ways of naming it in `pfad`: Debian's
// wrapper /usr/bin/chromium itself (it builds its folder from a variable), a launcher that execs
// /usr/lib/chromium/chromium, and a kiosk launcher that execs the wrapper (two hops).
#include "watchdog/Processes.h"
#include "watchdog/RealWatchdog.h"
#include "Weston.h"
#include "XServer.h"
#include "fakes/Fakes.h"

#include "platform/profile/ProfileFile.h"
#include "platform/system/ProgramDir.h"
#include "platform/system/Session.h"
#include "platform/probe/SessionProbe.h"
#include "platform/system/ShellOpen.h"
#include "watchdog/Watchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tendelo;
using namespace tendelo::test;

namespace {

const QString Browser = QStringLiteral("/usr/lib/chromium/chromium");
const QString Wrapper = QStringLiteral("/usr/bin/chromium");
const QString PageTitle = QStringLiteral("Tendelo watched page");
const QString WindowTitle = PageTitle + QStringLiteral(" - Chromium");
// A browser needs real time to start on a busy machine.
constexpr int StartMs = 90000;

// Chromium refuses to run as root without --no-sandbox, and the wrapper takes its flags only
// from /etc/chromium.d. In a mount namespace of this test's own, that folder is a copy with one
// more file, which adds the flags of TENDELO_TEST_CHROMIUM_FLAGS: so the real wrapper, started
// with no arguments as the watchdog starts it, runs here. Nothing outside this process's
// namespace sees it.
QString settingsCopy;
bool inOwnNamespace = false;

void prepareChromiumSettings()
{
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/etc/chromium.d")))
        return;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("mount namespace");
        return;
    }
    char folder[] = "/tmp/tendelo-chromium.d-XXXXXX";
    if (!::mkdtemp(folder))
        return;
    settingsCopy = QString::fromLocal8Bit(folder);
    const QDir original(QStringLiteral("/etc/chromium.d"));
    for (const QString& name : original.entryList(QDir::Files))
        QFile::copy(original.filePath(name), settingsCopy + '/' + name);
    QFile extra(settingsCopy + QStringLiteral("/tendelo-test"));
    if (extra.open(QIODevice::WriteOnly))
        extra.write("# Tendelo's tests, in their own mount namespace only.\n"
                    "if [ -n \"$TENDELO_TEST_CHROMIUM_FLAGS\" ]; then\n"
                    "  export CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS $TENDELO_TEST_CHROMIUM_FLAGS\"\n"
                    "fi\n");
    extra.close();
    inOwnNamespace = ::mount(folder, "/etc/chromium.d", nullptr, MS_BIND, nullptr) == 0;
    if (!inOwnNamespace)
        std::perror("bind /etc/chromium.d");
}

void dropChromiumSettings()
{
    if (inOwnNamespace)
        ::umount2("/etc/chromium.d", MNT_DETACH);
    if (!settingsCopy.isEmpty())
        QDir(settingsCopy).removeRecursively();
}

// The browser processes of a profile that are no helper of another (their command line has no
// --type=): one per running browser.
std::vector<pid_t> browsers(const QString& profile)
{
    std::vector<pid_t> out;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (QFile::symLinkTarget("/proc/" + pid + "/exe") != Browser)
            continue;
        const char st = processState(pid.toInt());
        if (st == 'Z' || st == '?')
            continue;
        QFile f("/proc/" + pid + "/cmdline");
        const QByteArray line = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (!line.contains("--type=") && line.contains("--user-data-dir=" + QFile::encodeName(profile) + '\0'))
            out.push_back(pid.toInt());
    }
    return out;
}

// Whether one browser's page is loaded: a renderer of its own runs.
bool hasRenderer(pid_t browser)
{
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/cmdline");
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("--type=renderer")
            && QFile::symLinkTarget("/proc/" + pid + "/exe") == Browser) {
            for (pid_t p = parentOf(pid.toInt()); p > 1; p = parentOf(p)) {
                if (p == browser)
                    return true;
            }
        }
    }
    return false;
}

pid_t sessionOf(pid_t pid)
{
    return static_cast<pid_t>(statFieldsOf(pid).value(3).toInt());
}

enum class Desktop { X11, Weston };
enum class Form { TheWrapper, ExecTheBrowser, ExecTheWrapper };

struct Case {
    Desktop desktop;
    Form form;
};

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    const char* d = info.param.desktop == Desktop::X11 ? "X11" : "Weston";
    const char* f = info.param.form == Form::TheWrapper       ? "TheWrapper"
                    : info.param.form == Form::ExecTheBrowser ? "ALauncherThatExecsTheBrowser"
                                                              : "AKioskLauncherThatExecsTheWrapper";
    return std::string(d) + "_" + f;
}

class RealChromium : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(Browser) && QFile::exists(Wrapper))
            << "Debian's chromium is not installed (scripts/install-deps.sh test installs it)";
        if (::geteuid() == 0) {
            ASSERT_TRUE(inOwnNamespace) << "no mount namespace for the wrapper's settings";
        }
        ASSERT_TRUE(dir.isValid());
        setProgramDirForTesting(dir.path());
        // The browser's profile, caches and crash reports stay in the case's folder.
        QDir().mkpath(dir.filePath("home"));
        qputenv("HOME", QFile::encodeName(dir.filePath("home")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("home/.config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("home/.cache")));
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        for (const char* name : {"GDK_BACKEND", "QT_QPA_PLATFORM", "SDL_VIDEODRIVER", "MOZ_ENABLE_WAYLAND",
                                 "ELECTRON_OZONE_PLATFORM_HINT", "TENDELO_TEST_CHROMIUM_FLAGS"})
            unsetenv(name);

        if (GetParam().desktop == Desktop::X11) {
            x = std::make_unique<XServer>(XServer::Wm::Openbox);
            ASSERT_TRUE(x->ok());
            display = x->display();
            unsetenv("WAYLAND_DISPLAY");
            QDir().mkpath(dir.filePath("runtime"));
            QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("runtime")));
            qputenv("XDG_SESSION_TYPE", "x11");
        } else {
            weston = std::make_unique<Weston>();
            ASSERT_TRUE(weston->ok()) << "weston with XWayland did not start";
            display = weston->display();
            qputenv("WAYLAND_DISPLAY", weston->socket().toLocal8Bit());
            qputenv("XDG_SESSION_TYPE", "wayland");
        }
        qputenv("DISPLAY", display.toLocal8Bit());
        session::resetForTesting();
        probe = makeSessionProbe();
        looker = makeX11WindowProbe(1000, false);
        shell = makeDesktopShellOpen();
        watchdog = std::make_unique<Watchdog>(*probe, *shell, strip);
        watchdog->setNoticeSink([this](const QString& text) { told << text; });

        QFile page(dir.filePath("page.html"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(("<!DOCTYPE html><title>" + PageTitle + "</title><p>watched</p>\n").toUtf8());
        page.close();
        const QString flags = QStringLiteral("--no-sandbox --user-data-dir=%1 --no-first-run --password-store=basic "
                                             "--disable-gpu file://%2")
                                  .arg(dir.filePath("profile"), page.fileName());
        switch (GetParam().form) {
        case Form::TheWrapper:
            pfad = Wrapper;
            qputenv("TENDELO_TEST_CHROMIUM_FLAGS", flags.toLocal8Bit());
            break;
        case Form::ExecTheBrowser:
            // Spread over lines, as kiosk launchers are written.
            pfad = script("browser-launcher", "exec " + Browser + " \\\n  --kiosk \\\n  " + flags + " \\\n  \"$@\"");
            break;
        case Form::ExecTheWrapper:
            pfad = script("kiosk-launcher", "exec chromium --kiosk " + flags + " \"$@\"");
            break;
        }
        QFile f(dir.filePath("tdset.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Tester]\nprogi=%1\npfad=%2\n").arg(WindowTitle, pfad).toUtf8());
    }

    void TearDown() override
    {
        watchdog.reset();
        for (pid_t pid : browsers(dir.filePath("profile"))) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGKILL);
        }
        if (user > 0)
            ::waitpid(user, nullptr, 0);
        waitUntil([&] { return browsers(dir.filePath("profile")).empty(); }, 20000);
        setProgramDirForTesting({});
    }

    QString script(const QString& name, const QString& line)
    {
        const QString path = dir.filePath(name);
        QFile s(path);
        EXPECT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(("#!/bin/sh\n" + line + "\n").toUtf8());
        s.close();
        s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    void check() { runCheck(*watchdog); }

    bool windowAnswers(int ms)
    {
        return waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return looker->probe(WindowTitle) == ProbeVerdict::Answered;
        }, ms);
    }

    QString reason() const { return ProfileFile(dir.filePath("Td.log")).read("Restart", "Reason", "?"); }

    // The user's own browser, started from a terminal of the desktop: on weston with a native
    // Wayland window.
    pid_t startByHand()
    {
        QStringList argv{QStringLiteral("setsid"), pfad};
        if (GetParam().desktop == Desktop::Weston)
            argv << QStringLiteral("--ozone-platform=wayland");
        return spawnOn(display, argv);
    }

    QTemporaryDir dir;
    std::unique_ptr<XServer> x;
    std::unique_ptr<Weston> weston;
    QString display;
    QString pfad;
    std::unique_ptr<SessionProbe> probe;
    std::unique_ptr<WindowProbe> looker;
    std::unique_ptr<ShellOpen> shell;
    FakeStrip strip;
    std::unique_ptr<Watchdog> watchdog;
    QStringList told;
    pid_t user = -1;
};

TEST_P(RealChromium, TheUsersBrowserIsLeftAloneAndAStoppedOneIsEndedAndComesBackOnce)
{
    user = startByHand();
    ASSERT_GT(user, 0);
    pid_t browser = 0;
    ASSERT_TRUE(waitUntil([&] {
        const auto b = browsers(dir.filePath("profile"));
        browser = b.size() == 1 ? b[0] : 0;
        return browser != 0 && hasRenderer(browser);
    }, StartMs)) << "the user's browser did not load its page";
    if (GetParam().desktop == Desktop::X11) {
        ASSERT_TRUE(windowAnswers(StartMs)) << "its window did not show";
    } else {
        EXPECT_EQ(ProbeVerdict::NotFound, looker->probe(WindowTitle)) << "a native window is no X11 window";
    }

    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(5, watchdog->testCount());
    EXPECT_EQ(0, watchdog->restartCount()) << reason().toStdString();
    EXPECT_EQ(std::vector<pid_t>{browser}, browsers(dir.filePath("profile")));

    ASSERT_TRUE(freeze(browser, Freeze::Stop));
    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(1, watchdog->restartCount());
    EXPECT_EQ("stopped", reason());
    EXPECT_GT(watchdog->lastStarted(), 0);
    EXPECT_TRUE(waitUntil([&] {
        ::waitpid(user, nullptr, WNOHANG);
        const char st = processState(browser);
        return st == '?' || st == 'Z';
    }, 10000)) << "the stopped browser was not ended";

    // One browser back, the one the watchdog started, with its page. On weston it chooses a
    // native window again (Chromium follows XDG_SESSION_TYPE, not GDK_BACKEND and the like), so
    // there its processes speak for it, as for the user's.
    std::vector<pid_t> back;
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        back = browsers(dir.filePath("profile"));
        return back.size() == 1 && hasRenderer(back[0]);
    }, StartMs)) << "no browser came back";
    EXPECT_NE(browser, back[0]);
    EXPECT_EQ(watchdog->lastStarted(), sessionOf(back[0])) << "not the copy the watchdog started";
    if (GetParam().desktop == Desktop::X11) {
        EXPECT_TRUE(windowAnswers(StartMs)) << "its window did not show";
    }
    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(1, watchdog->restartCount()) << reason().toStdString();
    EXPECT_EQ(6, watchdog->testCount());
    EXPECT_EQ(back, browsers(dir.filePath("profile"))) << "nothing started beside it";
}

INSTANTIATE_TEST_SUITE_P(Forms, RealChromium,
                         testing::Values(Case{Desktop::X11, Form::TheWrapper}, Case{Desktop::X11, Form::ExecTheBrowser},
                                         Case{Desktop::X11, Form::ExecTheWrapper},
                                         Case{Desktop::Weston, Form::TheWrapper},
                                         Case{Desktop::Weston, Form::ExecTheBrowser},
                                         Case{Desktop::Weston, Form::ExecTheWrapper}),
                         caseName);

} // namespace

int main(int argc, char** argv)
{
    // Before any thread: a process with threads cannot take a mount namespace of its own.
    prepareChromiumSettings();
    QCoreApplication app(argc, argv);
    std::setlocale(LC_ALL, "C");
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    dropChromiumSettings();
    return result;
}
