// The check on a Wayland session, against weston (headless, with XWayland) and zenity: a window
// shown natively cannot be seen by X11 clients, so only the process rule speaks for it; a
// program we start is sent to XWayland, where its window is found and pinged as on X11.
#include "XServer.h"
#include "platform/Session.h"
#include "platform/SessionProbe.h"
#include "platform/ShellOpen.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tendelo::ProbeVerdict;
using tendelo::test::waitUntil;

namespace {

constexpr int ShortLimitMs = 1000;

char processState(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

// weston on a socket of its own, in a private runtime directory; XWayland starts when the
// first X client connects, on the display its log names.
class Weston {
public:
    Weston()
    {
        if (!dir_.isValid())
            return;
        ::chmod(dir_.path().toLocal8Bit().constData(), 0700);
        socket_ = QStringLiteral("tendelo-%1").arg(::getpid());
        const QString log = dir_.filePath("weston.log");
        setenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit().constData(), 1);
        pid_ = tendelo::test::spawnOn(QString(), {"weston", "--backend=headless-backend.so", "--xwayland",
                                                  "--socket=" + socket_, "--log=" + log});
        if (pid_ <= 0)
            return;
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        waitUntil(
            [&] {
                QFile f(log);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                const auto m = listening.match(QString::fromUtf8(f.readAll()));
                if (m.hasMatch())
                    display_ = m.captured(1);
                return m.hasMatch() && QFile::exists(dir_.filePath(socket_));
            },
            30000);
    }
    ~Weston()
    {
        if (pid_ > 0)
            tendelo::test::stopProcess(pid_, 3000);
    }
    bool ok() const { return !display_.isEmpty(); }
    QString socket() const { return socket_; }
    QString display() const { return display_; }

private:
    QTemporaryDir dir_;
    QString socket_;
    QString display_;
    pid_t pid_ = -1;
};

class WaylandSession : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(weston_.ok()) << "weston with XWayland did not start";
        for (const char* name : {"GDK_BACKEND", "QT_QPA_PLATFORM", "SDL_VIDEODRIVER",
                                 "MOZ_ENABLE_WAYLAND", "ELECTRON_OZONE_PLATFORM_HINT"})
            unsetenv(name);
        setenv("WAYLAND_DISPLAY", weston_.socket().toLocal8Bit().constData(), 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        setenv("DISPLAY", weston_.display().toLocal8Bit().constData(), 1);
        tendelo::session::resetForTesting();

        // Our own copy of zenity, so that no other zenity on the machine counts as ours; the
        // configured executable is a launcher that hands over to it, as many programs ship.
        program_ = dir_.filePath("gtk-app");
        ASSERT_TRUE(QFile::copy("/usr/bin/zenity", program_));
        ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner | QFile::ExeOwner));
        launcher_ = dir_.filePath("start-gtk-app");
        QFile f(launcher_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexec '" + program_.toUtf8() + "' --info '--title=" + title_.toUtf8()
                + "' --text=watched\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        probe_ = tendelo::makeSessionProbe(ShortLimitMs);
        ASSERT_TRUE(probe_->wayland());
        probe_->setProcessOnlyHandler([this](const QString& t) { told_ << t; });
        shell_ = tendelo::makeDesktopShellOpen();
    }

    void TearDown() override
    {
        for (pid_t p : running())
            kill(p, SIGKILL);
        for (pid_t p : ours_)
            tendelo::test::stopProcess(p, 200);
        waitUntil([&] { return running().empty(); }, 5000);
    }

    // The check cycle's contract: probe, and start the executable when nothing answered.
    ProbeVerdict check()
    {
        probe_->setWatchedExecutable(launcher_);
        const ProbeVerdict v = probe_->probe(title_);
        if (v != ProbeVerdict::Answered) {
            EXPECT_TRUE(shell_->open(launcher_));
            ++restarts_;
        }
        return v;
    }

    // What X11 clients see on XWayland.
    ProbeVerdict onXWayland() { return tendelo::makeX11WindowProbe(ShortLimitMs, false)->probe(title_); }

    // The user starts the program with a native Wayland window.
    pid_t startNatively()
    {
        setenv("GDK_BACKEND", "wayland", 1);
        const pid_t pid = tendelo::test::spawnOn(weston_.display(), {launcher_});
        unsetenv("GDK_BACKEND");
        if (pid > 0)
            ours_.push_back(pid);
        return pid;
    }

    // Processes of our zenity copy, whoever started them.
    std::vector<pid_t> running() const
    {
        std::vector<pid_t> out;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (QFile::symLinkTarget("/proc/" + pid + "/exe") == program_ && processState(pid.toInt()) != 'Z')
                out.push_back(pid.toInt());
        }
        return out;
    }

    void end(pid_t pid)
    {
        if (std::find(ours_.begin(), ours_.end(), pid) != ours_.end()) {
            tendelo::test::stopProcess(pid, 200);
            ours_.erase(std::find(ours_.begin(), ours_.end(), pid));
        } else {
            kill(pid, SIGKILL);
        }
        waitUntil([&] { return processState(pid) == '?' || processState(pid) == 'Z'; }, 5000);
    }

    Weston weston_;
    QTemporaryDir dir_;
    const QString title_ = QStringLiteral("Überwachung – Wayland ✓");
    QString program_;
    QString launcher_;
    std::unique_ptr<tendelo::SessionProbe> probe_;
    std::unique_ptr<tendelo::ShellOpen> shell_;
    QStringList told_;
    int restarts_ = 0;
    std::vector<pid_t> ours_;
};

TEST_F(WaylandSession, NativeWindowKeepsItsProgramKilledItComesBackOnXWayland)
{
    const pid_t native = startNatively();
    ASSERT_GT(native, 0);
    ASSERT_TRUE(waitUntil([&] { return running().size() == 1; }, 20000)) << "zenity did not start";

    // Not restarted while it runs; the user is told once that only its process is checked.
    EXPECT_EQ(ProbeVerdict::NotFound, onXWayland()) << "a native window is no X11 window";
    EXPECT_EQ(ProbeVerdict::Answered, check());
    EXPECT_EQ(ProbeVerdict::Answered, check());
    EXPECT_EQ(0, restarts_);
    EXPECT_EQ(ProbeVerdict::NotFound, onXWayland()) << "still not on XWayland";
    EXPECT_EQ(QStringList{title_}, told_);

    // Killed: started again, this time through XWayland, where its window is found and pinged.
    end(native);
    EXPECT_EQ(ProbeVerdict::NotFound, check());
    EXPECT_EQ(1, restarts_);
    ASSERT_TRUE(waitUntil([&] { return onXWayland() == ProbeVerdict::Answered; }, 30000))
        << "the restarted program's window never showed on XWayland";
    EXPECT_EQ(ProbeVerdict::Answered, check());
    EXPECT_EQ(1, restarts_);

    // Stopped on XWayland: caught at once by its window.
    const std::vector<pid_t> restarted = running();
    ASSERT_EQ(1u, restarted.size());
    kill(restarted[0], SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return processState(restarted[0]) == 'T'; }, 20000));
    EXPECT_EQ(ProbeVerdict::Silent, onXWayland());
    EXPECT_EQ(ProbeVerdict::Silent, check());
    EXPECT_EQ(2, restarts_);
    EXPECT_EQ(QStringList{title_}, told_) << "told once per run";
}

TEST_F(WaylandSession, StoppedNativeProgramIsCaught)
{
    const pid_t native = startNatively();
    ASSERT_GT(native, 0);
    ASSERT_TRUE(waitUntil([&] { return running().size() == 1; }, 20000)) << "zenity did not start";
    ASSERT_EQ(ProbeVerdict::Answered, check());
    const pid_t pid = running()[0];
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return processState(pid) == 'T'; }, 20000));
    EXPECT_EQ(ProbeVerdict::Silent, check());
    EXPECT_EQ(1, restarts_);
    kill(pid, SIGCONT);
}

} // namespace
