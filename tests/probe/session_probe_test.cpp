// The probe chain of a session, the process rule against real processes, and the environment a
// started program gets on a Wayland session.
#include "XServer.h"
#include "platform/probe/ProcessRule.h"
#include "platform/process/ProgramControl.h"
#include "platform/system/Session.h"
#include "platform/probe/SessionProbe.h"
#include "platform/system/ShellOpen.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using tendelo::ProbeVerdict;
using tendelo::ProcessRule;
using tendelo::SessionProbe;
using tendelo::WindowProbe;

namespace {

// A backend whose verdict the case sets; it notes that it was asked, in a log shared by all.
struct Scripted : WindowProbe {
    Scripted(std::string name, ProbeVerdict v, std::string* log) : name(std::move(name)), verdict(v), log(log) {}
    using WindowProbe::probe;
    ProbeVerdict probe(const tendelo::ProbeRequest& request) override
    {
        *log += name + " ";
        executable = request.executable;
        return verdict;
    }
    std::string name;
    ProbeVerdict verdict;
    std::string* log;
    QString executable;
};

constexpr auto A = ProbeVerdict::Answered;
constexpr auto S = ProbeVerdict::Silent;
constexpr auto N = ProbeVerdict::NotFound;

TEST(SessionProbe, AsksTheBackendsInOrderAndStopsAtTheFirstThatFindsSomething)
{
    // Backends that must not be reached mostly carry a verdict that would change the result if
    // they were. In {true, S, N, A, S} a chain that went on past the silent X11 window would end
    // with the process backend's Answered instead of Silent.
    const struct {
        bool wayland;
        ProbeVerdict x11, atspi, process;
        ProbeVerdict verdict;
        const char* asked;
        bool notice;
    } cases[] = {
        // X11 session: the X11 probe alone, whatever it says.
        {false, A, A, A, A, "x11 ", false},
        {false, S, A, A, S, "x11 ", false},
        {false, N, A, A, N, "x11 ", false},
        // Wayland: an X11 window decides, an answer or a hang alike.
        {true, A, N, A, A, "x11 ", false},
        {true, S, N, A, S, "x11 ", false},
        // No X11 window: the next backend, then the process rule.
        {true, N, A, N, A, "x11 atspi ", false},
        {true, N, S, A, S, "x11 atspi ", false},
        {true, N, N, A, A, "x11 atspi process ", true},
        {true, N, N, S, S, "x11 atspi process ", false},
        {true, N, N, N, N, "x11 atspi process ", false},
    };
    for (const auto& c : cases) {
        std::string log;
        // The process backend is handed over at construction and atspi is added afterwards, yet
        // the expected order is x11, atspi, process: a fallback goes before the process rule, not
        // to the end of the chain.
        SessionProbe probe(std::make_unique<Scripted>("x11", c.x11, &log), c.wayland,
                           std::make_unique<Scripted>("process", c.process, &log));
        probe.addFallback(std::make_unique<Scripted>("atspi", c.atspi, &log));
        QStringList told;
        probe.setProcessOnlyHandler([&](const QString& t) { told << t; });
        const std::string what = "wayland " + std::to_string(c.wayland) + ", asked " + c.asked;
        EXPECT_EQ(c.verdict, probe.probe("T")) << what;
        EXPECT_EQ(c.asked, log) << what;
        // The notice is due when the process rule alone found the program and it answered. A
        // Silent from the same rule gives no notice.
        EXPECT_EQ(c.notice ? QStringList{"T"} : QStringList{}, told) << what;
    }
}

TEST(SessionProbe, TellsOncePerRunAndPassesTheExecutableToEveryBackend)
{
    std::string log;
    auto x11 = std::make_unique<Scripted>("x11", N, &log);
    auto process = std::make_unique<Scripted>("process", A, &log);
    auto atspi = std::make_unique<Scripted>("atspi", N, &log);
    Scripted* seen[] = {x11.get(), process.get(), atspi.get()};
    SessionProbe probe(std::move(x11), true, std::move(process));
    probe.addFallback(std::move(atspi));
    int told = 0;
    probe.setProcessOnlyHandler([&](const QString&) { ++told; });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(A, probe.probe(tendelo::ProbeRequest{"T", tendelo::TitleMatch::Exact, "/opt/app/run"}));
    EXPECT_EQ(1, told);
    for (Scripted* s : seen)
        EXPECT_EQ(QString("/opt/app/run"), s->executable) << s->name;
    // The notice names the title as it is, and says what to do.
    const QString text = tendelo::processOnlyNotice("<b>Mail</b>");
    EXPECT_TRUE(text.contains("\"<b>Mail</b>\""));
    EXPECT_TRUE(text.contains("GDK_BACKEND=x11"));
}

// ---- the process rule, against real processes ----

char processState(pid_t pid)
{
    // For a process that does not exist the open fails, the string stays empty and the result is
    // '?', which matches none of the states the tests wait for.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or a ')', so the search
    // runs from the end. In "12 (a) b) S 1" the last ')' is the one after b, and two characters
    // further on is the state, S.
    const auto close = s.rfind(')');
    return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

bool writeScript(const QString& path, const QByteArray& text)
{
    QFile f(path);
    // A short write counts as failure. The file closes when f goes out of scope, so by the time
    // the caller runs the script its text is flushed and no write handle is left open on it.
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size()
        && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Our own copy of sleep, so that no other process on the machine runs the same file.
class Programs {
public:
    // A constructor cannot use the ASSERT macros, so the outcome is kept in ok_ and each test that
    // creates a Programs asserts it first.
    Programs()
    {
        sleeper_ = dir_.filePath("sleeper");
        ok_ = QFile::copy("/bin/sleep", sleeper_)
            && QFile::setPermissions(sleeper_, QFile::ReadOwner | QFile::ExeOwner);
    }
    // The body runs before the members are destroyed, so the processes are stopped while the
    // directory holding their executable still exists. It also covers a test that an ASSERT ended
    // early.
    ~Programs()
    {
        for (pid_t p : pids_)
            tendelo::test::stopProcess(p, 200);
    }
    bool ok() const { return ok_; }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString sleeper() const { return sleeper_; }

    // Only processes started here are remembered. What a test opens through the desktop launcher
    // is unknown to this class, and the test has to kill it itself.
    pid_t start(const QStringList& argv)
    {
        const pid_t pid = tendelo::test::spawnOn(QString(), argv);
        if (pid > 0)
            pids_.push_back(pid);
        return pid;
    }

private:
    QTemporaryDir dir_;
    QString sleeper_;
    bool ok_ = false;
    std::vector<pid_t> pids_;
};

// `programs`: the control that started copies of it, which tells the rule which sessions are ours.
ProbeVerdict byProcess(const QString& executable, tendelo::ProgramControl* programs = nullptr)
{
    ProcessRule rule;
    rule.useProgramControl(programs);
    return rule.probe(tendelo::ProbeRequest{"any title", tendelo::TitleMatch::Exact, executable});
}

bool waitVerdict(const QString& executable, ProbeVerdict v, tendelo::ProgramControl* programs = nullptr)
{
    return tendelo::test::waitUntil([&] { return byProcess(executable, programs) == v; }, 10000);
}

TEST(ProcessRule, FindsTheProgramDirectlyThroughAnInterpreterOrAnExecLauncher)
{
    Programs p;
    ASSERT_TRUE(p.ok());
    const QString interpreted = p.path("loop.sh");
    const QString launcher = p.path("launch.sh");
    const QString redirecting = p.path("launch-logged.sh");
    const QString assigning = p.path("launch-env.sh");
    ASSERT_TRUE(writeScript(interpreted, "#!/bin/sh\nwhile :; do sleep 1; done\n"));
    ASSERT_TRUE(writeScript(launcher, "#!/bin/sh\n# set up, then hand over\ncd /\nexec '"
                                          + p.sleeper().toUtf8() + "' 600\n"));
    // The shell's redirections are no arguments of the program.
    ASSERT_TRUE(writeScript(redirecting, "#!/bin/sh\nexec '" + p.sleeper().toUtf8() + "' '600' >>'"
                                             + p.path("app.out").toUtf8() + "' 2>&1 </dev/null\n"));
    // Assignments before exec are the program's environment.
    ASSERT_TRUE(writeScript(assigning, "#!/bin/sh\nGDK_BACKEND=wayland exec '" + p.sleeper().toUtf8() + "' 600\n"));
    // A wrapper that builds its program's folder from its own variables and puts flags of its
    // own first, as Debian's /usr/bin/chromium does (LIBDIR=/usr/lib/$APPNAME), another one that
    // names its program only through variables, and launchers that hand over to a wrapper, by
    // its path and by its name in PATH (two hops), with their own arguments.
    const QByteArray lib = p.path("lib").toUtf8();
    ASSERT_TRUE(QDir().mkpath(p.path("lib/napp")) && QDir().mkpath(p.path("bin")));
    const QString wrapped = p.path("lib/napp/napp");
    ASSERT_TRUE(QFile::copy(p.sleeper(), wrapped));
    const QString wrapper = p.path("bin/napp");
    ASSERT_TRUE(writeScript(wrapper, "#!/bin/sh\nAPPNAME=napp\n\nLIBDIR=" + lib + "/$APPNAME\nNAPP_FLAGS=\"\"\n"
                                     "for file in /nonexistent/napp.d/*; do\n  test -f $file && . $file\ndone\n"
                                     "if [ -n \"$NAPP_DEBUG\" ]; then\n  NAPP_FLAGS=\"$NAPP_FLAGS 1\"\nfi\n"
                                     "exec $LIBDIR/$APPNAME $NAPP_FLAGS \"$@\"\n"));
    const QString braced = p.path("run-braced");
    ASSERT_TRUE(writeScript(braced, "#!/bin/sh\nBASE=" + lib + "\nexport PROG=\"${BASE}/napp/napp\"\nexec \"$PROG\" 601\n"));
    const QString kiosk = p.path("kiosk");
    ASSERT_TRUE(writeScript(kiosk, "#!/bin/sh\nexec '" + wrapper.toUtf8() + "' 600\n"));
    const QString byName = p.path("kiosk-by-name");
    ASSERT_TRUE(writeScript(byName, "#!/bin/sh\nexec napp 602\n"));
    // A long exec line spread over several with backslashes, as kiosk launchers write them.
    const QString continued = p.path("launch-continued");
    ASSERT_TRUE(writeScript(continued, "#!/bin/sh\nexec '" + p.sleeper().toUtf8() + "' \\\n  \"6\"\\\n03 \\\n  \"$@\"\n"));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", p.path("bin").toUtf8() + ':' + oldPath);
    const struct {
        const char* what;
        QString configured;
        QStringList run;
    } cases[] = {
        {"the program itself", p.sleeper(), {p.sleeper(), "600"}},
        {"a script run by its interpreter", interpreted, {"/bin/sh", interpreted}},
        {"a launcher that execs the program", launcher, {launcher}},
        {"a launcher that redirects on its exec line", redirecting, {redirecting}},
        {"a launcher that sets a variable on its exec line", assigning, {assigning}},
        {"a wrapper that builds its program's folder from variables", wrapper, {wrapper, "600"}},
        {"a launcher that names its program through braced variables", braced, {braced}},
        {"a launcher that execs the wrapper (two hops)", kiosk, {kiosk}},
        {"a launcher that execs the wrapper by its name in PATH", byName, {byName}},
        {"a launcher whose exec line goes on over three lines", continued, {continued}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProbeVerdict::NotFound, byProcess(c.configured)) << c.what << ": nothing runs yet";
        const pid_t pid = p.start(c.run);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(waitVerdict(c.configured, ProbeVerdict::Answered)) << c.what;
        kill(pid, SIGSTOP);
        ASSERT_TRUE(tendelo::test::waitUntil([&] { return processState(pid) == 'T'; }, 20000));
        EXPECT_EQ(ProbeVerdict::Silent, byProcess(c.configured)) << c.what << ": stopped";
        kill(pid, SIGCONT);
        tendelo::test::stopProcess(pid, 200);
        EXPECT_TRUE(waitVerdict(c.configured, ProbeVerdict::NotFound)) << c.what << ": ended";
    }
    // The launcher's program with other arguments is another matter.
    const pid_t other = p.start({p.sleeper(), "599"});
    ASSERT_GT(other, 0);
    EXPECT_TRUE(waitVerdict(p.sleeper(), ProbeVerdict::Answered));
    EXPECT_EQ(ProbeVerdict::NotFound, byProcess(launcher));
    // So is the wrapper's program run without the arguments a launcher gives it, and a program of
    // the wrapper's name in a folder that none of its variables names.
    const pid_t plain = p.start({wrapper, "599"});
    ASSERT_GT(plain, 0);
    EXPECT_TRUE(waitVerdict(wrapper, ProbeVerdict::Answered));
    EXPECT_EQ(ProbeVerdict::NotFound, byProcess(kiosk));
    EXPECT_EQ(ProbeVerdict::NotFound, byProcess(byName));
    tendelo::test::stopProcess(plain, 200);
    ASSERT_TRUE(QDir().mkpath(p.path("opt/napp")));
    ASSERT_TRUE(QFile::copy(p.sleeper(), p.path("opt/napp/napp")));
    ASSERT_GT(p.start({p.path("opt/napp/napp"), "600"}), 0);
    EXPECT_TRUE(waitVerdict(p.path("opt/napp/napp"), ProbeVerdict::Answered));
    EXPECT_EQ(ProbeVerdict::NotFound, byProcess(wrapper));
    EXPECT_EQ(ProbeVerdict::NotFound, byProcess(kiosk));
    qputenv("PATH", oldPath);
    EXPECT_EQ(ProbeVerdict::NotFound, byProcess(p.path("missing")));
    EXPECT_EQ(ProbeVerdict::NotFound, byProcess(QString()));
}

TEST(ProcessRule, ASessionWeStartedBelongsToTheExecutable)
{
    // The launcher hands over through a variable: nothing in the process table names the script
    // any more, only the session we started it in.
    Programs p;
    ASSERT_TRUE(p.ok());
    const QString launcher = p.path("run-app");
    ASSERT_TRUE(writeScript(launcher, "#!/bin/sh\nhere=$(dirname \"$0\")\nexec \"$here/sleeper\" 600\n"));

    const pid_t byHand = p.start({launcher});
    ASSERT_GT(byHand, 0);
    ASSERT_TRUE(tendelo::test::waitUntil(
        [&] { return QFile::symLinkTarget(QString("/proc/%1/exe").arg(byHand)) == p.sleeper(); }, 20000));
    EXPECT_EQ(ProbeVerdict::NotFound, byProcess(launcher)) << "started by hand: no link to the script";
    tendelo::test::stopProcess(byHand, 200);

    const auto control = tendelo::makeLocalProgramControl();
    ASSERT_EQ(control->start(launcher).how, tendelo::ProgramControl::Start::Started);
    EXPECT_TRUE(waitVerdict(launcher, ProbeVerdict::Answered, control.get()));
    // End what we started (it is not our child): the process running our copy of sleep, once
    // the script has handed over to it.
    auto sleepers = [&] {
        std::vector<pid_t> out;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (QFile::symLinkTarget("/proc/" + pid + "/exe") == p.sleeper())
                out.push_back(pid.toInt());
        }
        return out;
    };
    ASSERT_TRUE(tendelo::test::waitUntil([&] { return !sleepers().empty(); }, 10000));
    EXPECT_EQ(ProbeVerdict::Answered, byProcess(launcher, control.get()));
    for (pid_t pid : sleepers())
        kill(pid, SIGKILL);
    EXPECT_TRUE(tendelo::test::waitUntil(
        [&] { return byProcess(launcher, control.get()) != ProbeVerdict::Answered; }, 10000));
}

TEST(ProcessRule, TheFirstProcessOfASessionWeStartedSpeaksForItsHelpers)
{
    // A multi-process program: a helper left running in the background, then the program
    // itself. Stopped, it is caught though its helper runs; gone, the helper keeps nothing alive.
    Programs p;
    ASSERT_TRUE(p.ok());
    const QString helper = p.path("helper");
    ASSERT_TRUE(QFile::copy(p.sleeper(), helper));
    const QString launcher = p.path("multi");
    ASSERT_TRUE(writeScript(launcher, "#!/bin/sh\n'" + helper.toUtf8() + "' 600 &\nexec '"
                                          + p.sleeper().toUtf8() + "' 600\n"));
    auto runs = [](const QString& exe) {
        std::vector<pid_t> out;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (QFile::symLinkTarget("/proc/" + pid + "/exe") == exe && processState(pid.toInt()) != 'Z')
                out.push_back(pid.toInt());
        }
        return out;
    };
    const auto control = tendelo::makeLocalProgramControl();
    ASSERT_EQ(control->start(launcher).how, tendelo::ProgramControl::Start::Started);
    auto byProcess = [&](const QString& exe) { return ::byProcess(exe, control.get()); };
    ASSERT_TRUE(tendelo::test::waitUntil([&] { return runs(helper).size() == 1 && runs(p.sleeper()).size() == 1; },
                                         20000));
    const pid_t main = runs(p.sleeper())[0];
    const pid_t side = runs(helper)[0];
    EXPECT_EQ(ProbeVerdict::Answered, byProcess(launcher));

    kill(side, SIGSTOP);
    ASSERT_TRUE(tendelo::test::waitUntil([&] { return processState(side) == 'T'; }, 20000));
    EXPECT_EQ(ProbeVerdict::Answered, byProcess(launcher)) << "a stopped helper stops nothing";
    kill(side, SIGCONT);

    kill(main, SIGSTOP);
    ASSERT_TRUE(tendelo::test::waitUntil([&] { return processState(main) == 'T'; }, 20000));
    EXPECT_EQ(ProbeVerdict::Silent, byProcess(launcher)) << "main process stopped, helper running";
    kill(main, SIGKILL);
    ASSERT_TRUE(tendelo::test::waitUntil([&] { return runs(p.sleeper()).empty(); }, 20000));
    ASSERT_EQ(1u, runs(helper).size());
    // NotFound once its new parent has reaped it; a zombie until then, which answers nothing.
    EXPECT_NE(ProbeVerdict::Answered, byProcess(launcher)) << "main process gone, helper running";
    kill(side, SIGKILL);
}

// ---- the environment of a started program ----

std::map<std::string, std::string> environmentOf(const QString& file)
{
    std::map<std::string, std::string> out;
    std::ifstream f(file.toStdString());
    std::string line;
    while (std::getline(f, line)) {
        // Splits at the first '=', so A=b=c gives A the value b=c. Lines without one are skipped.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

class SavedEnvironment {
public:
    SavedEnvironment()
    {
        // A variable missing from saved_ was unset, which differs from being set to an empty
        // value; the destructor needs that to choose between setenv and unsetenv. The value is
        // copied because later changes to the environment may invalidate getenv's pointer.
        for (const char* name : names)
            if (const char* v = std::getenv(name))
                saved_[name] = v;
    }
    ~SavedEnvironment()
    {
        for (const char* name : names) {
            if (saved_.count(name))
                setenv(name, saved_[name].c_str(), 1);
            else
                unsetenv(name);
        }
        // Comes last, when the variables have their old values again.
        tendelo::session::resetForTesting();
    }
    // The first three describe the session itself. The other five choose a toolkit's backend, and
    // they are the ones the test compares.
    static constexpr const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "GDK_BACKEND",
                                           "QT_QPA_PLATFORM", "SDL_VIDEODRIVER", "MOZ_ENABLE_WAYLAND",
                                           "ELECTRON_OZONE_PLATFORM_HINT"};

private:
    std::map<std::string, std::string> saved_;
};

TEST(Session, AStartedProgramIsSentToX11OnAWaylandSessionUnlessTheUserChose)
{
    using Env = std::map<std::string, std::string>;
    const Env allX11 = {{"GDK_BACKEND", "x11"}, {"QT_QPA_PLATFORM", "xcb"}, {"SDL_VIDEODRIVER", "x11"},
                        {"MOZ_ENABLE_WAYLAND", "0"}, {"ELECTRON_OZONE_PLATFORM_HINT", "x11"}};
    const struct {
        const char* what;
        Env session;   // what the session and the user set before we start
        QStringList arguments;
        const char* ownPlatform; // QT_QPA_PLATFORM for our own windows afterwards, "" unset
        Env started;   // the five variables as the started program sees them
    } cases[] = {
        {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, {}, "", {}},
        {"Wayland by socket", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, {}, "xcb", allX11},
        {"Wayland by session type", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, {}, "xcb", allX11},
        {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, "", allX11},
        {"the user chose GTK's backend",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}},
         {},
         "xcb",
         {{"GDK_BACKEND", "wayland"}, {"QT_QPA_PLATFORM", "xcb"}, {"SDL_VIDEODRIVER", "x11"},
          {"MOZ_ENABLE_WAYLAND", "0"}, {"ELECTRON_OZONE_PLATFORM_HINT", "x11"}}},
        {"the user chose Qt's platform",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         {},
         "wayland",
         {{"GDK_BACKEND", "x11"}, {"QT_QPA_PLATFORM", "wayland"}, {"SDL_VIDEODRIVER", "x11"},
          {"MOZ_ENABLE_WAYLAND", "0"}, {"ELECTRON_OZONE_PLATFORM_HINT", "x11"}}},
        {"a platform on the command line", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         {"-platform", "wayland"}, "",
         allX11},
    };
    Programs p;
    ASSERT_TRUE(p.ok());
    const QString out = p.path("env.txt");
    const QString script = p.path("print-env");
    ASSERT_TRUE(writeScript(script, "#!/bin/sh\nenv > '" + out.toUtf8() + ".part'\nmv '" + out.toUtf8()
                                        + ".part' '" + out.toUtf8() + "'\n"));
    const auto control = tendelo::makeLocalProgramControl();
    for (const auto& c : cases) {
        SavedEnvironment saved;
        for (const char* name : SavedEnvironment::names)
            unsetenv(name);
        for (const auto& [name, value] : c.session)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<QByteArray> args{"tendelo"};
        for (const QString& a : c.arguments)
            args.push_back(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        tendelo::session::prepareOwnWindows(static_cast<int>(argv.size()), argv.data());
        const char* own = std::getenv("QT_QPA_PLATFORM");
        EXPECT_EQ(std::string(c.ownPlatform), own ? own : "") << c.what;

        QFile::remove(out);
        ASSERT_EQ(control->start(script).how, tendelo::ProgramControl::Start::Started) << c.what;
        ASSERT_TRUE(tendelo::test::waitUntil([&] { return QFile::exists(out); }, 10000)) << c.what;
        const Env seen = environmentOf(out);
        Env five;
        for (const char* name : SavedEnvironment::names) {
            const std::string n = name;
            if (n != "DISPLAY" && n != "WAYLAND_DISPLAY" && n != "XDG_SESSION_TYPE" && seen.count(n))
                five[n] = seen.at(n);
        }
        EXPECT_EQ(c.started, five) << c.what;
        EXPECT_TRUE(seen.count("PATH")) << c.what << ": the rest of our environment is passed on";
    }
}

} // namespace
