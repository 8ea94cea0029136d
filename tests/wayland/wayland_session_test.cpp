// The check on a Wayland session, against weston (headless, with XWayland) and zenity: a window
// shown natively cannot be seen by X11 clients, so only the process rule speaks for it; a
// program we start is sent to XWayland, where its window is found and pinged as on X11.
#include "Weston.h"
#include "XServer.h"
#include "platform/system/Session.h"
#include "platform/process/ProgramControl.h"
#include "platform/probe/SessionProbe.h"
#include "platform/system/ShellOpen.h"

#include <QDir>
#include <QFileInfo>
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

using tendelo::test::Weston;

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
        programs_ = tendelo::makeLocalProgramControl();
        probe_->useProgramControl(programs_.get());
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
    ProbeVerdict check(QString executable = {})
    {
        if (executable.isEmpty())
            executable = launcher_;
        const ProbeVerdict v = probe_->probe(tendelo::ProbeRequest{title_, tendelo::TitleMatch::Exact, executable});
        if (v != ProbeVerdict::Answered) {
            EXPECT_TRUE(started(executable));
            ++restarts_;
        }
        return v;
    }

    // Started as the watchdog starts it: its own process control keeps it as its child.
    bool started(const QString& executable)
    {
        return programs_->start(executable).how == tendelo::ProgramControl::Start::Started;
    }

    // A copy of zenity at `path`, so that no other process on the machine runs the same file.
    bool copyProgram(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        return QFile::copy("/usr/bin/zenity", path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }

    bool writeScript(const QString& path, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size()
            && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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

    // Processes of our zenity copy (or of another file), whoever started them.
    std::vector<pid_t> running(QString exe = {}) const
    {
        if (exe.isEmpty())
            exe = program_;
        std::vector<pid_t> out;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (QFile::symLinkTarget("/proc/" + pid + "/exe") == exe && processState(pid.toInt()) != 'Z')
                out.push_back(pid.toInt());
        }
        return out;
    }

    // Any program started by the user, with a native window where it has one.
    pid_t startByHand(const QStringList& argv)
    {
        setenv("GDK_BACKEND", "wayland", 1);
        const pid_t pid = tendelo::test::spawnOn(weston_.display(), argv);
        unsetenv("GDK_BACKEND");
        if (pid > 0)
            ours_.push_back(pid);
        return pid;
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
    std::unique_ptr<tendelo::ProgramControl> programs_;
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

TEST_F(WaylandSession, StartedProgramCountsByItsMainProcessWhateverItsHelpersDo)
{
    // A multi-process program (a helper in the background, then the program) that we start
    // with a native window: the user chose GTK's Wayland backend.
    const QString helper = dir_.filePath("helper");
    ASSERT_TRUE(QFile::copy("/bin/sleep", helper));
    ASSERT_TRUE(QFile::setPermissions(helper, QFile::ReadOwner | QFile::ExeOwner));
    const QString multi = dir_.filePath("start-multi");
    ASSERT_TRUE(writeScript(multi, "#!/bin/sh\n'" + helper.toUtf8() + "' 600 &\nexec '" + program_.toUtf8()
                                       + "' --info '--title=" + title_.toUtf8() + "' --text=multi\n"));
    setenv("GDK_BACKEND", "wayland", 1);
    ASSERT_TRUE(started(multi));
    unsetenv("GDK_BACKEND");
    ASSERT_TRUE(waitUntil([&] { return running().size() == 1 && running(helper).size() == 1; }, 20000));
    const pid_t main = running()[0];
    const pid_t side = running(helper)[0];
    EXPECT_EQ(ProbeVerdict::NotFound, onXWayland()) << "a native window is no X11 window";
    EXPECT_EQ(ProbeVerdict::Answered, check(multi));
    EXPECT_EQ(0, restarts_);

    kill(main, SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return processState(main) == 'T'; }, 20000));
    EXPECT_EQ(ProbeVerdict::Silent, probe_->probe(tendelo::ProbeRequest{title_, tendelo::TitleMatch::Exact, multi})) << "main process stopped, its helper running";
    kill(main, SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return processState(main) != 'T'; }, 20000));
    EXPECT_EQ(ProbeVerdict::Answered, check(multi));

    // Gone, with the helper still there: started again (now through XWayland).
    kill(main, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return running().empty(); }, 20000));
    ASSERT_EQ(side, running(helper).at(0));
    EXPECT_NE(ProbeVerdict::Answered, check(multi)) << "main process gone, its helper running";
    EXPECT_EQ(1, restarts_);
    EXPECT_TRUE(waitUntil([&] { return onXWayland() == ProbeVerdict::Answered; }, 30000));
    for (pid_t p : running(helper))
        kill(p, SIGKILL);
}

TEST_F(WaylandSession, WrapperShapedLikeDebiansChromiumLauncherIsMatchedAnotherProgramIsNot)
{
    // bin/tdl-browser runs lib/tdl-browser/tdl-browser with flags of its own, through variables,
    // as /usr/bin/chromium runs /usr/lib/chromium/chromium.
    const QString root = dir_.path();
    const QString wrapped = root + "/lib/tdl-browser/tdl-browser";
    const QString wrapper = root + "/bin/tdl-browser";
    ASSERT_TRUE(copyProgram(wrapped));
    ASSERT_TRUE(writeScript(
        wrapper, "#!/bin/sh\n\n# tdl-browser launcher\n\nAPPNAME=tdl-browser\nLIBDIR=" + root.toUtf8()
                     + "/lib/tdl-browser\n\nfor file in " + root.toUtf8()
                     + "/etc/tdl-browser.d/*; do\n  [ -f \"$file\" ] && . \"$file\"\ndone\n"
                       "TDL_FLAGS=${TDL_USER_FLAGS:-\"--info --text=wrapped\"}\n"
                       "export TDL_WRAPPER=\"`readlink -f \"$0\"`\"\n\n"
                       "exec $LIBDIR/$APPNAME $TDL_FLAGS \"$@\"\n"));
    const pid_t byUser = startByHand({wrapper, "--title=" + title_});
    ASSERT_GT(byUser, 0);
    ASSERT_TRUE(waitUntil([&] { return running(wrapped).size() == 1; }, 20000));
    EXPECT_EQ(ProbeVerdict::NotFound, onXWayland());
    EXPECT_EQ(ProbeVerdict::Answered, check(wrapper));
    EXPECT_EQ(ProbeVerdict::Answered, check(wrapper));
    EXPECT_EQ(0, restarts_) << "the running program was found through its wrapper";
    kill(byUser, SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return processState(byUser) == 'T'; }, 20000));
    EXPECT_EQ(ProbeVerdict::Silent, probe_->probe(tendelo::ProbeRequest{title_, tendelo::TitleMatch::Exact, wrapper}));
    kill(byUser, SIGCONT);
    end(byUser);

    // Unrelated: another name beside it, and the same name in a folder the wrapper never names.
    const QString otherName = root + "/lib/tdl-browser/tdl-viewer";
    const QString otherFolder = root + "/opt/tdl-browser";
    ASSERT_TRUE(copyProgram(otherName));
    ASSERT_TRUE(copyProgram(otherFolder));
    ASSERT_GT(startByHand({otherName, "--info", "--title=" + title_, "--text=other"}), 0);
    ASSERT_GT(startByHand({otherFolder, "--info", "--title=" + title_, "--text=elsewhere"}), 0);
    ASSERT_TRUE(waitUntil([&] { return running(otherName).size() == 1 && running(otherFolder).size() == 1; }, 20000));
    EXPECT_EQ(ProbeVerdict::NotFound, probe_->probe(tendelo::ProbeRequest{title_, tendelo::TitleMatch::Exact, wrapper}));
}

TEST_F(WaylandSession, HiddenWindowsWestonKeepsInTheirFramesAreAsked)
{
    // weston leaves a withdrawn client inside its frame. One that can be asked is asked (and a
    // stop caught); one of a program that has no window that can be asked counts by its process.
    for (const bool pingable : {true, false}) {
        const QString what = pingable ? "with the ping protocol" : "without it";
        const QString t = title_ + (pingable ? " ping" : " xt");
        const QString ready = dir_.filePath(pingable ? "ready-ping" : "ready-xt");
        QStringList argv{TENDELO_TESTCLIENT, "--net-name", t, "--ready", ready};
        if (!pingable)
            argv << "--no-ping";
        const pid_t pid = tendelo::test::spawnOn(weston_.display(), argv);
        ASSERT_GT(pid, 0);
        ours_.push_back(pid);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready); }, 20000)) << what.toStdString();
        auto probe = tendelo::makeX11WindowProbe(ShortLimitMs, false);
        EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t)) << what.toStdString();
        kill(pid, SIGUSR2);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready + ".hidden"); }, 20000)) << what.toStdString();
        EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t)) << "hidden, " << what.toStdString();
        kill(pid, SIGSTOP);
        ASSERT_TRUE(waitUntil([&] { return processState(pid) == 'T'; }, 20000));
        EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t)) << "hidden and stopped, " << what.toStdString();
        kill(pid, SIGCONT);
        EXPECT_NE('Z', processState(pid)) << "never sent a protocol message, " << what.toStdString();
    }
}

} // namespace
