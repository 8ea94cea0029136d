// The X11 probe against real X servers, real window managers and real clients: our own xcb test
// client (whose behaviour each case picks) and zenity, a GTK program nobody here wrote. Every
// case runs once on a bare server and once under openbox, where clients sit inside frames.
#include "XServer.h"
#include "platform/probe/WindowProbe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using tendelo::ProbeVerdict;
using tendelo::WindowProbe;
using tendelo::makeX11WindowProbe;
using tendelo::test::XServer;
using Wm = XServer::Wm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ShortLimitMs = 1000;

// One server per window-manager setting, shared by the cases of that setting.
XServer& serverFor(Wm wm)
{
    static std::map<Wm, std::unique_ptr<XServer>> servers;
    auto& s = servers[wm];
    if (!s)
        s = std::make_unique<XServer>(wm);
    return *s;
}

char processState(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    return tendelo::test::waitUntil(condition, ms);
}

bool alive(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// Whether a window of this program (by its WM_CLASS instance) is in the Normal state: framed and
// shown by the window manager.
bool managedWindowOf(const QString& instance)
{
    QProcess search;
    search.start("xdotool", {"search", "--classname", "^" + instance + "$"});
    if (!search.waitForFinished(10000))
        return false;
    for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        QProcess state;
        state.start("xprop", {"-id", QString::fromLatin1(id.trimmed()), "WM_STATE"});
        if (state.waitForFinished(10000) && state.readAllStandardOutput().contains("window state: Normal"))
            return true;
    }
    return false;
}

struct Timed {
    bool result;
    long ms;
};

Timed timedProbe(WindowProbe& probe, const QString& title)
{
    const auto start = Clock::now();
    const bool r = probe.appResponds(title);
    return {r, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     Clock::now() - start)
                                     .count())};
}

// Starts clients on one display and stops them all at the end.
class Clients {
public:
    explicit Clients(QString display) : display_(std::move(display)) {}
    ~Clients()
    {
        for (pid_t p : pids_)
            tendelo::test::stopProcess(p, 500);
    }

    // Our test client; returns once its window is shown (managed, minimised if asked).
    pid_t start(QStringList args)
    {
        const QString ready = dir_.filePath(QStringLiteral("ready%1").arg(pids_.size()));
        args.prepend(QStringLiteral(TENDELO_TESTCLIENT));
        args << QStringLiteral("--ready") << ready;
        const pid_t pid = tendelo::test::spawnOn(display_, args);
        if (pid > 0)
            pids_.push_back(pid);
        if (pid <= 0 || !waitFor([&] { return QFile::exists(ready); })) {
            ADD_FAILURE() << "test client did not show its window: " << args.join(' ').toStdString();
            return -1;
        }
        return pid;
    }

    // Any program; the caller decides how to wait for it.
    pid_t spawn(const QStringList& argv)
    {
        const pid_t pid = tendelo::test::spawnOn(display_, argv);
        if (pid > 0)
            pids_.push_back(pid);
        return pid;
    }

private:
    QString display_;
    QTemporaryDir dir_;
    std::vector<pid_t> pids_;
};

// xdotool on the clients' display, to its end; true when it succeeded.
bool runXdotool(Clients& clients, const QStringList& args)
{
    const pid_t p = clients.spawn(QStringList{"xdotool"} + args);
    int status = -1;
    return p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ProbeTest : public testing::TestWithParam<Wm> {
protected:
    void SetUp() override
    {
        XServer& x = serverFor(GetParam());
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        ASSERT_EQ(GetParam() == Wm::Openbox, x.hasWindowManager());
        display_ = x.display();
        setenv("DISPLAY", display_.toLocal8Bit().constData(), 1);
        clients_ = std::make_unique<Clients>(display_);
    }
    void TearDown() override { clients_.reset(); }

    // A title no other case uses, so that leftovers of one case never answer for another.
    QString title(const char* what) const
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        return QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(info->name()), QString::fromUtf8(what),
                                              GetParam() == Wm::Openbox ? "ob" : "bare");
    }

    // xclock showing `t` (in a UTF-8 locale), found by `probe`, and framed when a window manager
    // runs: its window counts before it is framed (a hidden window of a program without pings),
    // and a moment in the frame before WM_STATE is set is no case of ours.
    pid_t startXclock(const QString& t, WindowProbe& probe)
    {
        const pid_t pid = clients_->spawn({"env", "LC_ALL=C.UTF-8", "xclock", "-title", t});
        if (pid <= 0 || !waitFor([&] { return probe.probe(t) == ProbeVerdict::Answered; }, 20000)) {
            ADD_FAILURE() << "xclock's window was never found";
            return -1;
        }
        if (GetParam() == Wm::Openbox && !waitFor([] { return managedWindowOf("xclock"); }, 20000)) {
            ADD_FAILURE() << "openbox never took xclock";
            return -1;
        }
        return pid;
    }

    QString display_;
    std::unique_ptr<Clients> clients_;
};

std::string wmName(const testing::TestParamInfo<Wm>& info)
{
    return info.param == Wm::Openbox ? "Openbox" : "NoWindowManager";
}

TEST_P(ProbeTest, LooksUpTheExactWholeTitle)
{
    // _NET_WM_NAME (UTF-8) wins over WM_NAME; WM_NAME alone is Latin-1.
    const QString utf8 = title("Probe – Ωmega 日本");
    const QString latin1 = title("Café Crème");
    const QString net = title("net name");
    const QString legacy = title("legacy name");
    ASSERT_GT(clients_->start({"--net-name", utf8}), 0);
    ASSERT_GT(clients_->start({"--wm-name", latin1}), 0);
    ASSERT_GT(clients_->start({"--net-name", net, "--wm-name", legacy}), 0);

    const struct {
        QString asked;
        bool found;
    } cases[] = {
        {utf8, true},
        {utf8.toLower(), false},
        {utf8.toUpper(), false},
        {utf8.left(utf8.size() - 1), false},
        {utf8 + " ", false},
        {" " + utf8, false},
        {latin1, true},
        {latin1.toUpper(), false},
        {QString(latin1).replace(QChar(0xe9), QLatin1Char('e')), false},
        {latin1 + "x", false},
        {net, true},
        {legacy, false},
        {title("never shown"), false},
        {QString(), false},
    };
    auto probe = makeX11WindowProbe(ShortLimitMs);
    for (const auto& c : cases) {
        // A found window's client may be held past the short limit on a busy machine: asked
        // again. A wrong title is never found, however often asked.
        if (c.found)
            EXPECT_TRUE(waitFor([&] { return probe->appResponds(c.asked); })) << c.asked.toStdString();
        else
            EXPECT_FALSE(probe->appResponds(c.asked)) << c.asked.toStdString();
    }
}

TEST_P(ProbeTest, EmptyTitleFindsAnEmptyOrMissingName)
{
    auto probe = makeX11WindowProbe(ShortLimitMs);
    ASSERT_FALSE(probe->appResponds(QString())) << "an untitled window is already there";
    const struct {
        QStringList args;
    } cases[] = {
        {{"--net-name", ""}},
        {{"--wm-name", ""}},
        {{}}, // a client that never named its window
    };
    for (const auto& c : cases) {
        Clients clients(display_);
        const pid_t pid = clients.start(c.args);
        ASSERT_GT(pid, 0);
        // Under a window manager the client is unmapped for a moment while it is reparented.
        EXPECT_TRUE(waitFor([&] { return probe->appResponds(QString()); }, 20000)) << c.args.join(' ').toStdString();
        EXPECT_FALSE(probe->appResponds(QStringLiteral(" ")));
    }
}

TEST_P(ProbeTest, PongIsSeenWhicheverMaskTheClientSendsItWith)
{
    auto probe = makeX11WindowProbe(ShortLimitMs);
    for (const char* mask : {"substructure", "structure"}) {
        const QString t = title(mask);
        ASSERT_GT(clients_->start({"--net-name", t, "--pong-mask", mask}), 0);
        EXPECT_TRUE(probe->appResponds(t)) << mask;
    }
}

TEST_P(ProbeTest, WindowWithoutPingProtocolAnswersWhileItsProcessRunsAndIsNeverPinged)
{
    const QString t = title("xt");
    const pid_t pid = clients_->start({"--net-name", t, "--no-ping"});
    ASSERT_GT(pid, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    EXPECT_TRUE(probe->appResponds(t));
    EXPECT_TRUE(probe->appResponds(t));
    // The client ends on any WM_PROTOCOLS message, as xterm does.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(alive(pid)) << "the probe sent a protocol message to a window that lacks ping";

    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    EXPECT_FALSE(probe->appResponds(t));
    kill(pid, SIGCONT);
}

TEST_P(ProbeTest, StoppedProcessFailsAtOnce)
{
    // The owner's pid from _NET_WM_PID, or from the X server when the client sets none.
    const struct {
        const char* name;
        QStringList extra;
    } cases[] = {
        {"pid property", {}},
        {"server pid", {"--no-pid"}},
        {"server pid, no ping", {"--no-pid", "--no-ping"}},
    };
    auto probe = makeX11WindowProbe(); // the real 5000 ms: a stopped process must not wait it out
    for (const auto& c : cases) {
        const QString t = title(c.name);
        const pid_t pid = clients_->start(QStringList{"--net-name", t} + c.extra);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(probe->appResponds(t)) << c.name;
        kill(pid, SIGSTOP);
        ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
        const Timed r = timedProbe(*probe, t);
        EXPECT_FALSE(r.result) << c.name;
        EXPECT_LT(r.ms, 2500) << c.name << ": waited for the limit";
        kill(pid, SIGCONT);
        ASSERT_TRUE(waitFor([&] { return processState(pid) != 'T'; }));
        EXPECT_TRUE(probe->appResponds(t)) << c.name << ", continued";
    }
}

TEST_P(ProbeTest, BusyEventThreadFailsAtTheLimit)
{
    const QString t = title("busy");
    const pid_t pid = clients_->start({"--net-name", t});
    ASSERT_GT(pid, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    // Answered at all, on a busy machine perhaps not at the first ping within the short limit.
    ASSERT_TRUE(waitFor([&] { return probe->appResponds(t); }));
    kill(pid, SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'R'; }));
    const Timed r = timedProbe(*probe, t);
    EXPECT_FALSE(r.result);
    EXPECT_GE(r.ms, ShortLimitMs);
    EXPECT_LT(r.ms, 2 * ShortLimitMs) << "waited past the limit";
}

TEST_P(ProbeTest, LatePongOfAnEarlierProbeDoesNotCount)
{
    // The client answers each ping only when the next one comes: the first probe gets nothing,
    // and the second gets the first one's pong while it waits, and must not take it, however
    // slowly the machine runs. The test watches the pongs on the root as well, to know that one
    // did come.
    const QString t = title("late");
    ASSERT_GT(clients_->start({"--net-name", t, "--pong-on-next-ping"}), 0);
    xcb_connection_t* watch = xcb_connect(serverFor(GetParam()).display().toLocal8Bit().constData(), nullptr);
    ASSERT_EQ(0, xcb_connection_has_error(watch));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watch)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::free(xcb_request_check(watch, xcb_change_window_attributes_checked(watch, root, XCB_CW_EVENT_MASK, &mask)));

    auto probe = makeX11WindowProbe(2000);
    EXPECT_FALSE(probe->appResponds(t)) << "no pong at all yet";
    const Timed second = timedProbe(*probe, t);
    EXPECT_FALSE(second.result) << "took the earlier probe's pong";
    EXPECT_GE(second.ms, 2000);

    std::free(xcb_get_input_focus_reply(watch, xcb_get_input_focus(watch), nullptr));
    int pongs = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(watch)) {
        pongs += (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
        std::free(e);
    }
    xcb_disconnect(watch);
    EXPECT_GE(pongs, 1) << "the first probe's pong never came: the case proved nothing";
}

TEST_P(ProbeTest, MinimisedWindowIsFoundAndAnswers)
{
    const QString t = title("iconic");
    ASSERT_GT(clients_->start({"--net-name", t, "--iconify"}), 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    EXPECT_TRUE(probe->appResponds(t));
}

TEST_P(ProbeTest, NeverMappedHelperWindowCountsOnlyWhenItCanBeAsked)
{
    // A hidden window that lists the ping protocol is asked, and so speaks for its program only
    // while the program answers; one that cannot be asked is no candidate at all.
    const QString main = title("main");
    const QString pingable = title("helper");
    const QString mute = title("mute helper");
    const pid_t pid = clients_->start(
        {"--net-name", main, "--helper", pingable, "--helper-no-ping", mute});
    ASSERT_GT(pid, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(main));
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(pingable));
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(mute));

    kill(pid, SIGUSR1); // the program hangs: no window of it may make it look alive
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'R'; }));
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(pingable));
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(mute));
}

TEST_P(ProbeTest, WindowDestroyedWhilePingedFailsWithoutWaitingOutTheLimit)
{
    const QString t = title("vanishing");
    const pid_t pid = clients_->start({"--net-name", t, "--destroy-on-ping"});
    ASSERT_GT(pid, 0);
    auto probe = makeX11WindowProbe(3000);
    const Timed r = timedProbe(*probe, t);
    EXPECT_FALSE(r.result);
    EXPECT_LT(r.ms, 2000) << "waited out the limit";
    EXPECT_TRUE(alive(pid)) << "the window went, its client stays";
    EXPECT_FALSE(probe->appResponds(t));
}

TEST_P(ProbeTest, SeveralWindowsWithTheTitleAnswerWhenAnyOneDoes)
{
    const QString t = title("twins");
    const pid_t first = clients_->start({"--net-name", t});
    const pid_t second = clients_->start({"--net-name", t});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);

    kill(first, SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return processState(first) == 'R'; }));
    // A busy machine may hold the answering one past the short limit now and then; the probe that
    // wrongly waits for the busy one fails every time.
    Timed r{false, 0};
    for (int attempt = 0; attempt < 5 && !(r = timedProbe(*probe, t)).result; ++attempt) {
    }
    EXPECT_TRUE(r.result) << "one of the two still answers";
    EXPECT_LT(r.ms, ShortLimitMs) << "the answering one need not wait for the busy one";

    kill(second, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(second) == 'T'; }));
    r = timedProbe(*probe, t);
    EXPECT_FALSE(r.result);
    EXPECT_GE(r.ms, ShortLimitMs) << "the busy one was given its time";
    kill(second, SIGCONT);
}

TEST_P(ProbeTest, ZenityAnswersAndFailsAtOnceWhenStopped)
{
    const QString t = title("zenity");
    const pid_t pid = clients_->spawn({"zenity", "--info", "--title=" + t, "--text=probe"});
    ASSERT_GT(pid, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    // GTK gives no signal when its window is up: poll until it answers.
    ASSERT_TRUE(waitFor([&] { return probe->appResponds(t); }, 20000)) << "zenity never answered";
    EXPECT_FALSE(probe->appResponds(t.toLower()));

    auto realProbe = makeX11WindowProbe();
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    const Timed r = timedProbe(*realProbe, t);
    EXPECT_FALSE(r.result);
    EXPECT_LT(r.ms, 2500) << "waited for the limit";
    kill(pid, SIGCONT);
    EXPECT_TRUE(waitFor([&] { return realProbe->appResponds(t); }, 20000));

    tendelo::test::stopProcess(pid, 2000);
    EXPECT_FALSE(probe->appResponds(t));
}

TEST_P(ProbeTest, VerdictTellsAMissingWindowFromASilentOne)
{
    const QString t = title("verdict");
    auto probe = makeX11WindowProbe(ShortLimitMs);
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(t));
    const pid_t pid = clients_->start({"--net-name", t});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t));
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(t + "!"));
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t));
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return processState(pid) != 'T'; }));
    kill(pid, SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'R'; }));
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t));
}

// Our client hides its window to the tray (withdraws it) and shows it again on SIGUSR2; the
// marker file says when the change has settled.
bool toggleAndSettle(pid_t pid, const QString& marker)
{
    kill(pid, SIGUSR2);
    return waitFor([&] { return QFile::exists(marker); });
}

TEST_P(ProbeTest, WindowHiddenToTheTrayIsStillFoundAndAHungOneIsCaught)
{
    const QString t = title("tray");
    QTemporaryDir dir;
    const QString ready = dir.filePath("ready");
    const pid_t pid = clients_->spawn({TENDELO_TESTCLIENT, "--net-name", t, "--ready", ready});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(ready); }));
    auto probe = makeX11WindowProbe(ShortLimitMs);
    auto fresh = [] { return makeX11WindowProbe(ShortLimitMs, false); };
    ASSERT_EQ(ProbeVerdict::Answered, probe->probe(t));

    ASSERT_TRUE(toggleAndSettle(pid, ready + ".hidden"));
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t)) << "hidden";
    EXPECT_EQ(ProbeVerdict::Answered, fresh()->probe(t)) << "hidden, found by a walk";
    ASSERT_TRUE(toggleAndSettle(pid, ready + ".shown"));
    // A window manager lists the client a moment after it has framed it.
    EXPECT_TRUE(waitFor([&] { return fresh()->probe(t) == ProbeVerdict::Answered; }, 20000))
        << "shown again, found by a walk";
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t)) << "shown again";

    // Hidden again, then hung: its only window is hidden and still gets the program caught.
    ASSERT_TRUE(toggleAndSettle(pid, ready + ".hidden"));
    ASSERT_EQ(ProbeVerdict::Answered, probe->probe(t));
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    Timed r = timedProbe(*probe, t);
    EXPECT_FALSE(r.result) << "stopped";
    EXPECT_LT(r.ms, ShortLimitMs) << "a stopped owner fails at once";
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return processState(pid) != 'T'; }));
    ASSERT_TRUE(probe->appResponds(t));
    kill(pid, SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'R'; }));
    r = timedProbe(*probe, t);
    EXPECT_FALSE(r.result) << "busy";
    EXPECT_GE(r.ms, ShortLimitMs);
    EXPECT_EQ(ProbeVerdict::Silent, fresh()->probe(t));
}

TEST_P(ProbeTest, HiddenWindowsOfAProgramThatCannotBeAskedCountByItsProcess)
{
    // Tk and Xt programs hidden to the tray: none of their windows lists the ping protocol, so
    // their hidden window counts like a shown one, by the state of its process.
    const QString t = title("xt tray");
    const QString mute = title("xt helper");
    QTemporaryDir dir;
    const QString ready = dir.filePath("ready");
    const pid_t pid = clients_->spawn(
        {TENDELO_TESTCLIENT, "--net-name", t, "--no-ping", "--helper-no-ping", mute, "--ready", ready});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(ready); }));
    auto probe = makeX11WindowProbe(ShortLimitMs);
    auto fresh = [] { return makeX11WindowProbe(ShortLimitMs, false); };
    ASSERT_EQ(ProbeVerdict::Answered, probe->probe(t));
    EXPECT_EQ(ProbeVerdict::Answered, fresh()->probe(mute)) << "never shown";

    ASSERT_TRUE(toggleAndSettle(pid, ready + ".hidden"));
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t)) << "hidden";
    EXPECT_EQ(ProbeVerdict::Answered, fresh()->probe(t)) << "hidden, found by a walk";
    EXPECT_EQ(std::vector<pid_t>{pid}, probe->lastOwners().answered);
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t)) << "hidden and stopped";
    EXPECT_EQ(std::vector<pid_t>{pid}, probe->lastOwners().silent);
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return processState(pid) != 'T'; }));
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t));
    EXPECT_TRUE(alive(pid)) << "it was never sent a protocol message";
}

TEST_P(ProbeTest, XclockHiddenToTheTrayCountsByItsProcess)
{
    // A real Xt program, its window unmapped from outside as a tray tool does.
    const QString t = title("xclock tray");
    auto probe = makeX11WindowProbe(ShortLimitMs);
    const pid_t pid = startXclock(t, *probe);
    ASSERT_GT(pid, 0);
    const QString exact = "^" + QRegularExpression::escape(t) + "$";
    ASSERT_TRUE(runXdotool(*clients_, {"search", "--name", exact, "windowunmap", "--sync", "%@"}));
    ASSERT_TRUE(waitFor([] { return !managedWindowOf("xclock"); }, 20000)) << "openbox kept xclock shown";
    auto fresh = makeX11WindowProbe(ShortLimitMs, false);
    EXPECT_EQ(ProbeVerdict::Answered, fresh->probe(t)) << "hidden";
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t)) << "hidden";
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    EXPECT_EQ(ProbeVerdict::Silent, fresh->probe(t)) << "hidden and stopped";
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return processState(pid) != 'T'; }));
    EXPECT_EQ(ProbeVerdict::Answered, fresh->probe(t));
}

TEST_P(ProbeTest, NeverShownWindowThatCanBeAskedIsFound)
{
    const QString t = title("never shown");
    const pid_t pid = clients_->start({"--net-name", t, "--never-shown"});
    ASSERT_GT(pid, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t));
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t));
    kill(pid, SIGCONT);
}

TEST_P(ProbeTest, ZenityHiddenToTheTrayIsStillFound)
{
    // A real toolkit program: its window unmapped from outside (as xdotool windowunmap does),
    // which a window manager takes as a withdrawal.
    const QString t = title("zenity tray");
    const pid_t pid = clients_->spawn({"zenity", "--info", "--title=" + t, "--text=tray"});
    ASSERT_GT(pid, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    ASSERT_TRUE(waitFor([&] { return probe->appResponds(t); }, 20000)) << "zenity never answered";
    auto xdotool = [&](const QStringList& args) { return runXdotool(*clients_, args); };
    const QString exact = "^" + QRegularExpression::escape(t) + "$";
    ASSERT_TRUE(xdotool({"search", "--name", exact, "windowunmap", "--sync", "%@"}));
    auto fresh = makeX11WindowProbe(ShortLimitMs, false);
    // Under a window manager the window is let go of a moment after it is unmapped.
    EXPECT_TRUE(waitFor([&] { return fresh->probe(t) == ProbeVerdict::Answered; }, 20000));
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t));
    EXPECT_EQ(ProbeVerdict::Answered, fresh->probe(t));

    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t));
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return processState(pid) != 'T'; }));

    ASSERT_TRUE(xdotool({"search", "--name", exact, "windowmap", "--sync", "%@"}));
    EXPECT_TRUE(waitFor([&] { return fresh->probe(t) == ProbeVerdict::Answered; }, 20000));
}

TEST_P(ProbeTest, XtTitleInCompoundTextIsFound)
{
    // xclock sets only WM_NAME; in a UTF-8 locale Xlib writes a title that is not Latin-1 as
    // COMPOUND_TEXT (Latin-1 where it can, UTF-8 segments for the rest).
    const QString t = title("Überwachung – Test ✓");
    auto probe = makeX11WindowProbe(ShortLimitMs);
    const pid_t pid = startXclock(t, *probe);
    ASSERT_GT(pid, 0);
    const struct {
        QString asked;
        ProbeVerdict verdict;
    } cases[] = {
        {t, ProbeVerdict::Answered},
        {QString(t).replace(QChar(0x2013), QLatin1Char('-')), ProbeVerdict::NotFound},
        {t.left(t.size() - 1), ProbeVerdict::NotFound},
        {t + "✓", ProbeVerdict::NotFound},
        {t.toUpper(), ProbeVerdict::NotFound},
    };
    auto fresh = makeX11WindowProbe(ShortLimitMs, false);
    for (const auto& c : cases) {
        EXPECT_EQ(c.verdict, probe->probe(c.asked)) << c.asked.toStdString();
        EXPECT_EQ(c.verdict, fresh->probe(c.asked)) << c.asked.toStdString() << ", by a walk";
    }
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t));
    kill(pid, SIGCONT);
}

TEST_P(ProbeTest, RememberedWindowGivesTheSameVerdictAsAWalk)
{
    // The window that answered last is asked first; whatever happened to it since, the verdict
    // is the one a walk over all windows gives.
    const QString t = title("remembered");
    const pid_t first = clients_->start({"--net-name", t});
    ASSERT_GT(first, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    auto walk = [&] { return makeX11WindowProbe(ShortLimitMs, false)->probe(t); };
    ASSERT_EQ(ProbeVerdict::Answered, probe->probe(t));

    // Another window with the title appears; the remembered one hangs: the other answers.
    const pid_t second = clients_->start({"--net-name", t});
    ASSERT_GT(second, 0);
    kill(first, SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return processState(first) == 'R'; }));
    EXPECT_EQ(walk(), probe->probe(t));
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t));

    // The one now remembered is gone; the hung one is all that is left.
    tendelo::test::stopProcess(second, 500);
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t));
    EXPECT_EQ(walk(), ProbeVerdict::Silent);

    // A window of another title takes the remembered one's place in nobody's eyes.
    tendelo::test::stopProcess(first, 500);
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(t));
    const pid_t third = clients_->start({"--net-name", t + " (2)"});
    ASSERT_GT(third, 0);
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t + " (2)"));
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(t));
}

// A window of the test's own connection, renamed, destroyed and created again under the same
// id at will. A thread of its own answers pings, as a toolkit's event loop does.
class OwnWindow {
public:
    explicit OwnWindow(const QString& display)
        : c_(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(c_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        netWmName_ = atom("_NET_WM_NAME");
        utf8_ = atom("UTF8_STRING");
        wmState_ = atom("WM_STATE");
        wmProtocols_ = atom("WM_PROTOCOLS");
        protocols_[0] = atom("WM_DELETE_WINDOW");
        protocols_[1] = atom("_NET_WM_PING");
        id_ = xcb_generate_id(c_);
        managed_ = serverHasManager();
        pongs_ = std::thread([this] { answerPings(); });
    }
    ~OwnWindow()
    {
        stop_ = true;
        if (pongs_.joinable())
            pongs_.join();
        xcb_disconnect(c_);
    }

    bool ok() const { return !xcb_connection_has_error(c_); }
    xcb_window_t id() const { return id_; }

    // Created under the id this object holds, named, mapped; true once shown (managed).
    bool create(const QByteArray& netName)
    {
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen_->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, wmProtocols_, XCB_ATOM_ATOM, 32, 2,
                            protocols_);
        setNet(netName);
        xcb_map_window(c_, id_);
        sync();
        return waitFor([&] { return !managed_ || hasWmState(); });
    }
    void destroy()
    {
        xcb_destroy_window(c_, id_);
        sync();
    }
    void setNet(const QByteArray& name) { set(netWmName_, utf8_, name); }
    void setLegacy(const QByteArray& name) { set(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, name); }
    void removeNet()
    {
        xcb_delete_property(c_, id_, netWmName_);
        sync();
    }

private:
    void answerPings()
    {
        while (!stop_ && !xcb_connection_has_error(c_)) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->type == wmProtocols_
                    && m->data.data32[0] == protocols_[1] && m->window != screen_->root) {
                    m->window = screen_->root;
                    xcb_send_event(c_, 0, screen_->root,
                                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                                       | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                   reinterpret_cast<const char*>(m));
                    xcb_flush(c_);
                }
                std::free(e);
            }
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&p, 1, 10);
        }
    }
    void set(xcb_atom_t property, xcb_atom_t type, const QByteArray& value)
    {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, property, type, 8,
                            static_cast<uint32_t>(value.size()), value.constData());
        sync();
    }
    // Once this answers, the server has carried out everything asked before it.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_atom_t atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    bool hasWmState()
    {
        auto* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, id_, wmState_, wmState_, 0, 1), nullptr);
        const bool has = r && xcb_get_property_value_length(r) >= 4;
        std::free(r);
        return has;
    }
    bool serverHasManager()
    {
        const xcb_atom_t selection = atom("WM_S0");
        auto* r = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr);
        const bool has = r && r->owner != XCB_NONE;
        std::free(r);
        return has;
    }

    xcb_connection_t* c_;
    xcb_screen_t* screen_ = nullptr;
    xcb_atom_t netWmName_ = XCB_NONE, utf8_ = XCB_NONE, wmState_ = XCB_NONE;
    xcb_atom_t wmProtocols_ = XCB_NONE;
    xcb_atom_t protocols_[2] = {XCB_NONE, XCB_NONE};
    xcb_window_t id_ = XCB_NONE;
    bool managed_ = false;
    std::atomic<bool> stop_{false};
    std::thread pongs_;
};

TEST_P(ProbeTest, TitlesKeptFromEarlierWalksGiveTheVerdictOfAFreshRead)
{
    // Probes that have read the window's title before, asked after each change, against a probe
    // that reads everything afresh.
    const QString t = title("kept");
    const QByteArray wanted = t.toUtf8();
    OwnWindow w(display_);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w.create("another title")) << "the window was never managed";
    const struct {
        const char* change;
        std::function<void()> act;
        QString asked;
        ProbeVerdict verdict;
    } steps[] = {
        {"another title", [] {}, t, ProbeVerdict::NotFound},
        {"_NET_WM_NAME becomes the title", [&] { w.setNet(wanted); }, t, ProbeVerdict::Answered},
        {"_NET_WM_NAME renamed away", [&] { w.setNet("renamed"); }, t, ProbeVerdict::NotFound},
        {"only WM_NAME, another title", [&] { w.removeNet(); w.setLegacy("legacy"); }, t,
         ProbeVerdict::NotFound},
        {"WM_NAME becomes the title", [&] { w.setLegacy(wanted); }, t, ProbeVerdict::Answered},
        {"WM_NAME renamed away", [&] { w.setLegacy("legacy again"); }, t, ProbeVerdict::NotFound},
        {"destroyed; the same id made again with the title",
         [&] {
             w.destroy();
             ASSERT_TRUE(w.create(wanted)) << "the new window was never managed";
         },
         t, ProbeVerdict::Answered},
        {"another title wanted", [] {}, t + " 2", ProbeVerdict::NotFound},
        {"the title wanted again", [] {}, t, ProbeVerdict::Answered},
    };
    // The real limit: a busy machine may hold the answering thread a while; where no window has
    // the title, nothing is waited for.
    auto walking = makeX11WindowProbe(WindowProbe::DefaultTimeoutMs, false);
    auto remembering = makeX11WindowProbe();
    for (const auto& s : steps) {
        s.act();
        if (testing::Test::HasFatalFailure())
            return;
        const ProbeVerdict fresh =
            makeX11WindowProbe(WindowProbe::DefaultTimeoutMs, false)->probe(s.asked);
        EXPECT_EQ(s.verdict, fresh) << s.change << ", read afresh";
        EXPECT_EQ(fresh, walking->probe(s.asked)) << s.change << ", walked";
        EXPECT_EQ(fresh, remembering->probe(s.asked)) << s.change << ", remembered";
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ProbeTest, testing::Values(Wm::None, Wm::Openbox), wmName);

// Servers of their own: these cases stop window managers and kill servers.

TEST(ProbeLifecycle, ClientsAreStillFoundAfterTheWindowManagerExits)
{
    XServer x(Wm::Openbox);
    ASSERT_TRUE(x.ok());
    setenv("DISPLAY", x.display().toLocal8Bit().constData(), 1);
    Clients clients(x.display());
    const pid_t stays = clients.start({"--net-name", "stays"});
    const pid_t goes = clients.start({"--net-name", "goes"});
    ASSERT_GT(stays, 0);
    ASSERT_GT(goes, 0);
    auto probe = makeX11WindowProbe(ShortLimitMs);
    ASSERT_TRUE(probe->appResponds("stays"));
    ASSERT_TRUE(probe->appResponds("goes"));

    x.stopWindowManager();
    EXPECT_TRUE(probe->appResponds("stays"));
    // Its entry stays behind in the list the window manager left on the root.
    tendelo::test::stopProcess(goes, 500);
    EXPECT_FALSE(probe->appResponds("goes"));

    x.startWindowManager();
    ASSERT_TRUE(x.hasWindowManager());
    EXPECT_TRUE(waitFor([&] { return probe->appResponds("stays"); }, 20000));
}

TEST(ProbeLifecycle, ClientsInFramesAreFoundWithoutTheClientList)
{
    // A manager that keeps no _NET_CLIENT_LIST: only the walk into its frames finds the clients.
    XServer x(Wm::Openbox);
    ASSERT_TRUE(x.ok());
    setenv("DISPLAY", x.display().toLocal8Bit().constData(), 1);
    Clients clients(x.display());
    ASSERT_GT(clients.start({"--net-name", "framed"}), 0);
    ASSERT_GT(clients.start({"--net-name", "framed and minimised", "--iconify"}), 0);
    const pid_t xprop = clients.spawn({"xprop", "-root", "-remove", "_NET_CLIENT_LIST"});
    ASSERT_GT(xprop, 0);
    ASSERT_EQ(xprop, waitpid(xprop, nullptr, 0));

    auto probe = makeX11WindowProbe(ShortLimitMs);
    EXPECT_TRUE(probe->appResponds("framed"));
    EXPECT_TRUE(probe->appResponds("framed and minimised"));
    EXPECT_FALSE(probe->appResponds(QString())) << "a frame is no client";
}

TEST(ProbeLifecycle, MissingDisplayGivesFalseQuietly)
{
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    auto probe = makeX11WindowProbe(ShortLimitMs);
    for (const char* display : {static_cast<const char*>(nullptr), "", ":4711", "nonsense"}) {
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(probe->appResponds("anything"));
        EXPECT_FALSE(probe->appResponds(QString()));
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << (display ? display : "unset");
    }
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
}

TEST(ProbeLifecycle, ServerGoneThenAnotherServerReconnects)
{
    const QString t = QStringLiteral("survivor");
    auto probe = makeX11WindowProbe(3000);
    auto first = std::make_unique<XServer>();
    ASSERT_TRUE(first->ok());
    setenv("DISPLAY", first->display().toLocal8Bit().constData(), 1);
    {
        Clients clients(first->display());
        ASSERT_GT(clients.start({"--net-name", t}), 0);
        ASSERT_TRUE(probe->appResponds(t));
        first.reset(); // the server dies between two probes
        testing::internal::CaptureStderr();
        EXPECT_FALSE(probe->appResponds(t));
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }

    // A new session on another display: the same probe object finds it.
    XServer second;
    ASSERT_TRUE(second.ok());
    setenv("DISPLAY", second.display().toLocal8Bit().constData(), 1);
    Clients clients(second.display());
    const pid_t pid = clients.start({"--net-name", t});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(probe->appResponds(t));
    EXPECT_FALSE(probe->appResponds(t + "?"));
}

TEST(ProbeLifecycle, ServerDiesWhileTheProbeWaits)
{
    auto x = std::make_unique<XServer>();
    ASSERT_TRUE(x->ok());
    setenv("DISPLAY", x->display().toLocal8Bit().constData(), 1);
    Clients clients(x->display());
    const pid_t pid = clients.start({"--net-name", "hung"});
    ASSERT_GT(pid, 0);
    auto probe = makeX11WindowProbe(4000);
    ASSERT_TRUE(probe->appResponds("hung"));
    kill(pid, SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'R'; }));
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        x.reset();
    });
    testing::internal::CaptureStderr();
    const Timed r = timedProbe(*probe, "hung");
    killer.join();
    EXPECT_FALSE(r.result);
    EXPECT_LT(r.ms, 2500) << "the broken connection ends the wait";
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

} // namespace
