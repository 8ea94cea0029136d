// The accessibility-bus probe against real programs on a real compositor: native GTK 3, GTK 4
// and Qt windows on a headless weston, in a private session bus made by dbus-run-session, with
// the accessibility bus and registry that at-spi2-core activates there.
#include "AtspiDesktop.h"
#include "platform/probe/SessionProbe.h"
#include "platform/probe/atspi/AtspiWindowProbe.h"
#include "platform/system/Session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using tendelo::ProbeVerdict;
using tendelo::WindowProbe;
using tendelo::makeAtspiWindowProbe;
using tendelo::test::AtspiDesktop;
using Toolkit = AtspiDesktop::Toolkit;
using Clock = std::chrono::steady_clock;

namespace tendelo {
void PrintTo(ProbeVerdict v, std::ostream* os)
{
    *os << (v == ProbeVerdict::Answered ? "Answered" : v == ProbeVerdict::Silent ? "Silent" : "NotFound");
}
} // namespace tendelo

namespace tendelo::test {
void PrintTo(AtspiDesktop::Toolkit t, std::ostream* os)
{
    *os << (t == AtspiDesktop::Toolkit::Gtk3 ? "GTK 3" : t == AtspiDesktop::Toolkit::Gtk4 ? "GTK 4" : "Qt");
}
} // namespace tendelo::test

namespace {

constexpr int ShortBoundMs = 1000;
// What a loaded machine may add to a wait that should end at the bound.
constexpr long SlackMs = 2500;

bool waitUntil(const std::function<bool()>& condition, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

struct Timed {
    ProbeVerdict verdict;
    long ms;
};

Timed timedProbe(WindowProbe& probe, const QString& title)
{
    const auto start = Clock::now();
    const ProbeVerdict v = probe.probe(title);
    return {v, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())};
}

// A program registers on the accessibility bus a moment after it shows its window.
bool becomesAnswered(WindowProbe& probe, const QString& title)
{
    return waitUntil([&] { return probe.probe(title) == ProbeVerdict::Answered; }, 60000);
}

// The shared desktop of the cases, with the accessibility bus already running, as on a desktop
// session (a Qt program registers only when it finds the bus up).
AtspiDesktop& desktop()
{
    static std::unique_ptr<AtspiDesktop> d;
    if (!d) {
        d = std::make_unique<AtspiDesktop>();
        if (d->ok()) {
            auto session = QDBusConnection::connectToBus(d->busAddress(), QStringLiteral("test-session"));
            session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        }
    }
    return *d;
}

// Stops its programs when a case ends, passed or not.
class Programs {
public:
    explicit Programs(AtspiDesktop& d) : d_(d) {}
    ~Programs()
    {
        for (const auto& c : clients_)
            d_.stop(c);
    }
    AtspiDesktop::Client start(Toolkit t, const QStringList& titles, const QStringList& env = {})
    {
        auto c = d_.start(t, titles, env);
        if (c)
            clients_.push_back(c);
        else
            ADD_FAILURE() << "the program did not show its windows: " << titles.join(", ").toStdString();
        return c;
    }
    void stop(const AtspiDesktop::Client& c)
    {
        d_.stop(c);
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [&](const auto& x) { return x.pid == c.pid; }),
                       clients_.end());
    }

private:
    AtspiDesktop& d_;
    std::vector<AtspiDesktop::Client> clients_;
};

// Qt programs publish their windows only when asked to (or when accessibility is on for all).
QStringList bridgeOn(Toolkit t)
{
    return t == Toolkit::Qt ? QStringList{QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")} : QStringList{};
}

class ToolkitTest : public testing::TestWithParam<Toolkit> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop().ok()) << desktop().why().toStdString();
        desktop().enter();
        programs_ = std::make_unique<Programs>(desktop());
    }
    void TearDown() override { programs_.reset(); }

    // A title no other case uses, so that leftovers of one case never answer for another.
    QString title(const char* what) const
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        return QStringLiteral("%1 %2 – ✓").arg(QString::fromUtf8(info->name()), QString::fromUtf8(what));
    }

    AtspiDesktop::Client start(const QStringList& titles)
    {
        return programs_->start(GetParam(), titles, bridgeOn(GetParam()));
    }

    std::unique_ptr<Programs> programs_;
};

std::string toolkitName(const testing::TestParamInfo<Toolkit>& info)
{
    return info.param == Toolkit::Gtk3 ? "Gtk3" : info.param == Toolkit::Gtk4 ? "Gtk4" : "Qt";
}

TEST_P(ToolkitTest, FindsANativeWindowByItsExactWholeTitle)
{
    const QString main = title("Atspi Wayland Title");
    const QString second = title("second window");
    ASSERT_TRUE(start({main, second}));
    auto probe = makeAtspiWindowProbe(ShortBoundMs);
    ASSERT_TRUE(becomesAnswered(*probe, main));

    const struct {
        QString asked;
        ProbeVerdict verdict;
    } cases[] = {
        {main, ProbeVerdict::Answered},
        {second, ProbeVerdict::Answered},
        {main, ProbeVerdict::Answered}, // after another title answered in between
        {main.toLower(), ProbeVerdict::NotFound},
        {main.left(main.size() - 1), ProbeVerdict::NotFound},
        {main + QLatin1Char(' '), ProbeVerdict::NotFound},
        {QLatin1Char(' ') + main, ProbeVerdict::NotFound},
        {title("never shown"), ProbeVerdict::NotFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.verdict, probe->probe(c.asked)) << c.asked.toStdString();
    // A probe of its own, nothing remembered, finds it as well.
    EXPECT_EQ(ProbeVerdict::Answered, makeAtspiWindowProbe(ShortBoundMs)->probe(main));
}

TEST_P(ToolkitTest, AGuiThreadBlockedPastTheBoundIsSilent)
{
    const QString t = title("hangs");
    const auto client = start({t});
    ASSERT_TRUE(client);
    auto probe = makeAtspiWindowProbe(ShortBoundMs);
    ASSERT_TRUE(becomesAnswered(*probe, t));

    ASSERT_TRUE(desktop().command(client, QStringLiteral("block 8")));
    const Timed hung = timedProbe(*probe, t);
    EXPECT_EQ(ProbeVerdict::Silent, hung.verdict);
    EXPECT_GE(hung.ms, ShortBoundMs - 50) << "answered by something other than the GUI thread";
    EXPECT_LT(hung.ms, ShortBoundMs + SlackMs);
    // A probe that never saw it answer cannot tell its windows: never Answered.
    EXPECT_NE(ProbeVerdict::Answered, makeAtspiWindowProbe(ShortBoundMs)->probe(t));

    // Once the GUI thread runs again, the same window answers again.
    EXPECT_TRUE(becomesAnswered(*probe, t));
}

TEST_P(ToolkitTest, ABusySpellShorterThanTheBoundIsAnswered)
{
    const QString t = title("busy");
    const auto client = start({t});
    ASSERT_TRUE(client);
    constexpr int BoundMs = 5000;
    constexpr int BusyMs = 1500;
    auto remembering = makeAtspiWindowProbe(BoundMs);
    ASSERT_TRUE(becomesAnswered(*remembering, t));

    const struct {
        const char* what;
        bool remembered;
    } cases[] = {{"remembered", true}, {"first look", false}};
    for (const auto& c : cases) {
        auto fresh = makeAtspiWindowProbe(BoundMs);
        WindowProbe& probe = c.remembered ? *remembering : *fresh;
        ASSERT_TRUE(desktop().command(client, QStringLiteral("block %1").arg(BusyMs / 1000.0)));
        const Timed busy = timedProbe(probe, t);
        EXPECT_EQ(ProbeVerdict::Answered, busy.verdict) << c.what;
        // It waited for the GUI thread: a call that another thread answers comes back at once.
        EXPECT_GE(busy.ms, BusyMs / 2) << c.what;
        EXPECT_LT(busy.ms, BoundMs) << c.what;
    }
}

TEST_P(ToolkitTest, AStoppedProgramIsSilentAtOnce)
{
    const QString t = title("stopped");
    const auto client = start({t});
    ASSERT_TRUE(client);
    auto probe = makeAtspiWindowProbe(); // the real bound: it must not be waited for
    ASSERT_TRUE(becomesAnswered(*probe, t));

    ASSERT_EQ(0, kill(client.pid, SIGSTOP));
    const Timed stopped = timedProbe(*probe, t);
    kill(client.pid, SIGCONT);
    EXPECT_EQ(ProbeVerdict::Silent, stopped.verdict);
    EXPECT_LT(stopped.ms, WindowProbe::DefaultTimeoutMs / 2);
    EXPECT_TRUE(becomesAnswered(*probe, t));
}

// A busy machine beside a case: four CPU workers (stress-ng, when it is installed), bounded in
// time in case the test is killed.
class Load {
public:
    Load()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("stress-ng")).isEmpty())
            return;
        stress_.start(QStringLiteral("stress-ng"),
                      {QStringLiteral("--cpu"), QStringLiteral("4"), QStringLiteral("--timeout"), QStringLiteral("600"),
                       QStringLiteral("--quiet")});
        stress_.waitForStarted();
    }
    ~Load()
    {
        if (stress_.state() != QProcess::NotRunning) {
            stress_.terminate();
            if (!stress_.waitForFinished(5000))
                stress_.kill();
            stress_.waitForFinished(5000);
        }
    }
    bool on() const { return stress_.state() == QProcess::Running; }

private:
    QProcess stress_;
};

QString executableOf(Toolkit t)
{
    return t == Toolkit::Qt ? QStringLiteral(TENDELO_ATSPI_QT_CLIENT) : QStringLiteral(TENDELO_ATSPI_GTK_CLIENT);
}

// A hung native window is silent in every check, through the chain a Wayland session uses (X11,
// the accessibility bus, the process rule last), on a busy machine; the process rule, which only
// sees that the program runs, must never answer for it. Both ways a check meets it: the window
// answered an earlier check, or it hung before any check saw it answer (the first check after
// Tendelo starts, or one whose earlier looks all fell to the process rule).
TEST_P(ToolkitTest, AHungNativeWindowIsSilentInEveryCheckOfTheSessionsChain)
{
    unsetenv("DISPLAY"); // no X11 window: the accessibility bus is the one to tell
    tendelo::session::resetForTesting();
    Load load;
    EXPECT_TRUE(load.on()) << "stress-ng did not run: the machine is not busy";
    for (const bool seenFirst : {true, false}) {
        SCOPED_TRACE(seenFirst ? "seen answering first" : "hung before it was seen");
        const QString t = title(seenFirst ? "answered, then hung" : "hung before it was seen");
        const auto client = start({t});
        ASSERT_TRUE(client);
        // On the bus: another probe finds it answering.
        ASSERT_TRUE(becomesAnswered(*makeAtspiWindowProbe(ShortBoundMs), t));

        auto chain = tendelo::makeSessionProbe(ShortBoundMs);
        ASSERT_TRUE(chain->wayland());
        const tendelo::ProbeRequest request{t, tendelo::TitleMatch::Exact, executableOf(GetParam())};
        QStringList byProcess;
        chain->setProcessOnlyHandler([&](const QString& title) { byProcess << title; });
        if (seenFirst) {
            ASSERT_EQ(ProbeVerdict::Answered, chain->probe(request));
        }
        ASSERT_TRUE(desktop().command(client, QStringLiteral("block 600")));
        std::map<ProbeVerdict, int> verdicts;
        for (int check = 0; check < 10; ++check) {
            const ProbeVerdict v = chain->probe(request);
            ++verdicts[v];
            if (v == ProbeVerdict::Silent) {
                EXPECT_EQ(std::vector<pid_t>{client.pid}, chain->lastOwners().silent) << "check " << check;
            }
        }
        EXPECT_EQ(10, verdicts[ProbeVerdict::Silent])
            << "answered " << verdicts[ProbeVerdict::Answered] << ", not found " << verdicts[ProbeVerdict::NotFound];
        EXPECT_TRUE(byProcess.isEmpty()) << "the process rule answered for a hung window";
        programs_->stop(client);
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkits, ToolkitTest, testing::Values(Toolkit::Gtk3, Toolkit::Gtk4, Toolkit::Qt),
                         toolkitName);

class ProbeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop().ok()) << desktop().why().toStdString();
        desktop().enter();
    }
    QString title(const char* what) const
    {
        return QStringLiteral("%1 %2").arg(
            QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name()), QString::fromUtf8(what));
    }
};

TEST_F(ProbeTest, ProgramsWithTheirBridgeOffAreNotFoundWithoutDelay)
{
    Programs programs(desktop());
    const struct {
        Toolkit toolkit;
        QStringList env;
        const char* what;
    } cases[] = {
        {Toolkit::Gtk3, {QStringLiteral("NO_AT_BRIDGE=1")}, "GTK 3, NO_AT_BRIDGE=1"},
        {Toolkit::Gtk4, {QStringLiteral("GTK_A11Y=none")}, "GTK 4, GTK_A11Y=none"},
        {Toolkit::Qt, {}, "Qt, bridge not asked for"},
    };
    // A program with its bridge on beside them: the bus works, the others are simply not on it.
    const QString control = title("bridge on");
    programs.start(Toolkit::Gtk3, {control});
    std::vector<QString> titles;
    for (const auto& c : cases) {
        titles.push_back(title(c.what));
        ASSERT_TRUE(programs.start(c.toolkit, {titles.back()}, c.env)) << c.what;
    }
    auto probe = makeAtspiWindowProbe();
    ASSERT_TRUE(becomesAnswered(*probe, control));
    for (size_t i = 0; i < titles.size(); ++i) {
        const Timed r = timedProbe(*probe, titles[i]);
        EXPECT_EQ(ProbeVerdict::NotFound, r.verdict) << cases[i].what;
        EXPECT_LT(r.ms, 1000) << cases[i].what;
    }
}

TEST_F(ProbeTest, WithoutAnAccessibilityBusNotFoundAtOnce)
{
    // The probe reads the session's variables when it connects: each case gets a probe of its own.
    AtspiDesktop bare(AtspiDesktop::Accessibility::Absent);
    ASSERT_TRUE(bare.ok()) << bare.why().toStdString();
    AtspiDesktop unused; // the accessibility bus runs, no program has registered
    ASSERT_TRUE(unused.ok()) << unused.why().toStdString();
    auto session = QDBusConnection::connectToBus(unused.busAddress(), QStringLiteral("unused-session"));
    const auto address = session.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress")));
    ASSERT_EQ(QDBusMessage::ReplyMessage, address.type()) << address.errorMessage().toStdString();

    const QString t = title("window");
    Programs programs(bare);
    ASSERT_TRUE(programs.start(Toolkit::Gtk3, {t})); // its bridge finds no bus either

    const struct {
        const char* what;
        std::function<void()> setUp;
    } cases[] = {
        {"no session bus", [&] {
             bare.enter();
             setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tendelo-bus", 1);
         }},
        {"no session bus named at all (and none in the runtime directory)", [&] {
             bare.enter();
             unsetenv("DBUS_SESSION_BUS_ADDRESS");
         }},
        {"a session bus without accessibility services", [&] { bare.enter(); }},
        {"an accessibility bus with no registry", [&] { unused.enter(); }},
        {"a stale accessibility bus address", [&] {
             desktop().enter();
             setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/tendelo-a11y", 1);
         }},
    };
    for (const auto& c : cases) {
        c.setUp();
        auto probe = makeAtspiWindowProbe();
        for (int round = 0; round < 2; ++round) { // the second probe tries to connect again
            const Timed r = timedProbe(*probe, t);
            EXPECT_EQ(ProbeVerdict::NotFound, r.verdict) << c.what;
            EXPECT_LT(r.ms, 1000) << c.what;
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("unused-session"));
    desktop().enter();
}

TEST_F(ProbeTest, ARenamedWindowIsFoundByItsNewTitleOnly)
{
    Programs programs(desktop());
    const QString before = title("before");
    const QString after = title("after");
    const auto client = programs.start(Toolkit::Gtk3, {before});
    ASSERT_TRUE(client);
    auto probe = makeAtspiWindowProbe(ShortBoundMs);
    ASSERT_TRUE(becomesAnswered(*probe, before));

    ASSERT_TRUE(desktop().command(client, QStringLiteral("title ") + after));
    ASSERT_TRUE(becomesAnswered(*probe, after));
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(before));
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(after));
}

TEST_F(ProbeTest, ANewCopyAnswersForAHungOne)
{
    // What follows a restart: the hung copy is still there when the new one shows its window.
    Programs programs(desktop());
    const QString t = title("restarted");
    const auto old = programs.start(Toolkit::Gtk3, {t});
    ASSERT_TRUE(old);
    auto probe = makeAtspiWindowProbe(ShortBoundMs);
    ASSERT_TRUE(becomesAnswered(*probe, t));
    ASSERT_TRUE(desktop().command(old, QStringLiteral("block 600")));
    ASSERT_EQ(ProbeVerdict::Silent, probe->probe(t));

    const auto fresh = programs.start(Toolkit::Gtk3, {t});
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(becomesAnswered(*probe, t));
    const Timed next = timedProbe(*probe, t);
    EXPECT_EQ(ProbeVerdict::Answered, next.verdict);
    EXPECT_LT(next.ms, ShortBoundMs) << "the new copy is remembered, the hung one no longer asked";

    // The hung copy ends; the new one goes on answering. Then it quits too, and one more starts.
    programs.stop(old);
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(t));
    programs.stop(fresh);
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(t));
    ASSERT_TRUE(programs.start(Toolkit::Gtk3, {t}));
    EXPECT_TRUE(becomesAnswered(*probe, t));
}

TEST_F(ProbeTest, AQtWindowThatIsAPlainWidgetIsFound)
{
    // Its accessible has the role "filler", a QMainWindow's "frame".
    Programs programs(desktop());
    const QString t = title("plain widget");
    const auto client = programs.start(Toolkit::Qt, {t}, bridgeOn(Toolkit::Qt) << QStringLiteral("ATSPI_QT_WINDOW=widget"));
    ASSERT_TRUE(client);
    auto probe = makeAtspiWindowProbe(ShortBoundMs);
    EXPECT_TRUE(becomesAnswered(*probe, t));
    kill(client.pid, SIGSTOP);
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(t));
    kill(client.pid, SIGCONT);
}

TEST_F(ProbeTest, TellsTheOwnersOfTheWindowsItJudgedTheirTitlesAndMatchesPatterns)
{
    Programs programs(desktop());
    const QString main = title("main – ✓");
    const QString second = title("second");
    const auto client = programs.start(Toolkit::Gtk3, {main, second});
    const auto other = programs.start(Toolkit::Gtk3, {title("other")});
    ASSERT_TRUE(client);
    ASSERT_TRUE(other);
    auto probe = makeAtspiWindowProbe(ShortBoundMs);
    ASSERT_TRUE(becomesAnswered(*probe, main));
    EXPECT_EQ(std::vector<pid_t>{client.pid}, probe->lastOwners().answered);
    EXPECT_TRUE(probe->lastOwners().silent.empty());

    // The titles its program shows, and none of another program's (with the usual bound, which
    // all the calls of a listing share).
    auto lister = makeAtspiWindowProbe();
    QStringList titles = lister->titlesOf({client.pid});
    titles.sort();
    EXPECT_EQ((QStringList{main, second}), titles);
    EXPECT_EQ(QStringList{title("other")}, lister->titlesOf({other.pid}));
    EXPECT_TRUE(lister->titlesOf({1}).isEmpty());

    // A pattern: '*' and '?' stand for any text; the answer is for the window it matched.
    const auto pattern = [](const QString& t) { return tendelo::ProbeRequest{t, tendelo::TitleMatch::Pattern, {}}; };
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(pattern(title("sec?nd*"))));
    EXPECT_EQ(std::vector<pid_t>{client.pid}, probe->lastOwners().answered);
    EXPECT_EQ(ProbeVerdict::Answered, probe->probe(pattern(title("oth*"))));
    EXPECT_EQ(std::vector<pid_t>{other.pid}, probe->lastOwners().answered);
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(pattern(title("other?"))));
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(pattern(main.left(5)))) << "a pattern matches the whole name";
    EXPECT_EQ(ProbeVerdict::NotFound, probe->probe(title("oth*"))) << "exact again";

    // Hung: its pid is among the silent ones.
    ASSERT_EQ(ProbeVerdict::Answered, probe->probe(main));
    ASSERT_TRUE(desktop().command(client, QStringLiteral("block 600")));
    EXPECT_EQ(ProbeVerdict::Silent, probe->probe(main));
    EXPECT_EQ(std::vector<pid_t>{client.pid}, probe->lastOwners().silent);
    EXPECT_TRUE(probe->lastOwners().answered.empty());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
