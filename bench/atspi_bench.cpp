// The accessibility-bus probe on a crowded bus: a private weston and session bus with 30 other
// applications registered on the accessibility bus (20 GTK 3 and 10 GTK 4 programs, two windows
// each; one of them is the second watched program) beside the watched GTK 3 program.
//
//   FirstLook   a new probe asked once: it connects to the session and accessibility buses,
//               searches every application and has the window answer
//   Search      a probe that keeps its connections, asked for the two watched titles in turn, so
//               that what it remembers never fits and every probe searches the whole bus
//   Remembered  the same title again and again: the window that answered last is asked alone;
//               against one bare call (Properties.Get of the window's name on a connection set
//               up beforehand) made just before each probe: bare_median_ms, and x_bare, the
//               ratio of the two medians
//
// Each reports median_ms, p90_ms and max_ms of its single probes (Google Benchmark's own figure
// is the mean of the manual times).
#include "AtspiDesktop.h"
#include "CallTimes.h"
#include "Wait.h"
#include "platform/probe/atspi/AtspiWindowProbe.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using tendelo::ProbeVerdict;
using tendelo::test::AtspiDesktop;
using tendelo::bench::Clock;
using tendelo::bench::msSince;

namespace {

constexpr int kGtk3Others = 20;
constexpr int kGtk4Others = 10;
const QString kTitle = QStringLiteral("Watched application");
const QString kSecondTitle = QStringLiteral("Second watched application");

void report(benchmark::State& state, const std::vector<double>& ms)
{
    tendelo::bench::reportCallTimes(state, ms);
    state.counters["applications"] = kGtk3Others + kGtk4Others + 1;
}

QDBusMessage call(const QString& connection, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args = {})
{
    auto m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    return QDBusConnection(connection).call(m, QDBus::Block, 5000);
}

struct Ref {
    QString bus;
    QString path;
};

std::vector<Ref> refs(const QDBusMessage& reply)
{
    std::vector<Ref> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a(so)"))
        return out;
    const auto arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        Ref r;
        QDBusObjectPath p;
        arg.beginStructure();
        arg >> r.bus >> p;
        arg.endStructure();
        r.path = p.path();
        out.push_back(r);
    }
    arg.endArray();
    return out;
}

const QString kA11y = QStringLiteral("bench-a11y");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

QDBusMessage nameOf(const Ref& w)
{
    return call(kA11y, w.bus, w.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                {kAccessible, QStringLiteral("Name")});
}

// The desktop, its programs registered, and where the watched window sits on the bus.
class Crowd {
public:
    Crowd()
    {
        if (!desktop_.ok()) {
            why_ = desktop_.why().toStdString();
            return;
        }
        desktop_.enter();
        // The accessibility bus runs before the programs start, as on a desktop session.
        auto session = QDBusConnection::connectToBus(desktop_.busAddress(), QStringLiteral("bench-session"));
        const QDBusMessage address = call(QStringLiteral("bench-session"), QStringLiteral("org.a11y.Bus"),
                                          QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                                          QStringLiteral("GetAddress"));
        if (address.type() != QDBusMessage::ReplyMessage || !QDBusConnection::connectToBus(
                address.arguments().value(0).toString(), kA11y).isConnected()) {
            why_ = "no accessibility bus";
            return;
        }
        std::vector<AtspiDesktop::Client> clients;
        clients.push_back(desktop_.launch(AtspiDesktop::Toolkit::Gtk3, {kTitle}));
        clients.push_back(desktop_.launch(AtspiDesktop::Toolkit::Gtk3, {kSecondTitle}));
        for (int i = 1; i < kGtk3Others + kGtk4Others; ++i) {
            const auto toolkit = i < kGtk3Others ? AtspiDesktop::Toolkit::Gtk3 : AtspiDesktop::Toolkit::Gtk4;
            clients.push_back(desktop_.launch(toolkit, {QStringLiteral("Other application %1").arg(i),
                                                        QStringLiteral("Other application %1 tools").arg(i)}));
        }
        for (auto& c : clients) {
            if (!desktop_.waitReady(c)) {
                why_ = "a program did not start";
                return;
            }
        }
        const int expected = kGtk3Others + kGtk4Others + 1;
        std::vector<Ref> apps;
        tendelo::test::waitUntil([&] {
            apps = refs(call(kA11y, QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
                             kAccessible, QStringLiteral("GetChildren")));
            return static_cast<int>(apps.size()) >= expected;
        }, 120000);
        if (static_cast<int>(apps.size()) < expected) {
            why_ = "not every program registered on the accessibility bus";
            return;
        }
        for (const Ref& app : apps) {
            for (const Ref& w : refs(call(kA11y, app.bus, app.path, kAccessible, QStringLiteral("GetChildren")))) {
                const QDBusMessage name = nameOf(w);
                if (name.type() == QDBusMessage::ReplyMessage
                    && name.arguments().at(0).value<QDBusVariant>().variant().toString() == kTitle)
                    window_ = w;
            }
        }
        if (window_.bus.isEmpty())
            why_ = "the watched window is not on the bus";
    }

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const Ref& window() const { return window_; }

private:
    AtspiDesktop desktop_;
    Ref window_;
    std::string why_;
};

Crowd& crowd()
{
    static Crowd c;
    return c;
}

bool ready(benchmark::State& state)
{
    if (!crowd().ok()) {
        state.SkipWithError(crowd().why().c_str());
        return false;
    }
    return true;
}

// A check comes once a minute: the answers of the previous search (to every application) are in
// long before. Searches back to back would queue behind those of the one before.
void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void BM_FirstLook(benchmark::State& state)
{
    if (!ready(state))
        return;
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        state.ResumeTiming();
        const auto start = Clock::now();
        auto probe = tendelo::makeAtspiWindowProbe();
        const ProbeVerdict v = probe->probe(kTitle);
        const double t = msSince(start); // its thread's end is not part of the look
        if (v != ProbeVerdict::Answered) {
            state.SkipWithError("the watched window did not answer");
            break;
        }
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    report(state, ms);
}

void BM_Search(benchmark::State& state)
{
    if (!ready(state))
        return;
    auto probe = tendelo::makeAtspiWindowProbe();
    probe->probe(kTitle); // connected
    std::vector<double> ms;
    bool second = true;
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        state.ResumeTiming();
        const QString& title = second ? kSecondTitle : kTitle;
        second = !second;
        const auto start = Clock::now();
        const ProbeVerdict v = probe->probe(title);
        const double t = msSince(start);
        if (v != ProbeVerdict::Answered) {
            state.SkipWithError("a watched window did not answer");
            break;
        }
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    report(state, ms);
}

// Each probe follows a bare call to the same window, so that both see the same moment of a
// machine that others share; the manual time is the probe's.
void BM_Remembered(benchmark::State& state)
{
    if (!ready(state))
        return;
    auto probe = tendelo::makeAtspiWindowProbe();
    probe->probe(kTitle);
    std::vector<double> ms, bare;
    for (auto _ : state) {
        auto start = Clock::now();
        const QDBusMessage reply = nameOf(crowd().window());
        bare.push_back(msSince(start));
        start = Clock::now();
        const ProbeVerdict v = probe->probe(kTitle);
        const double t = msSince(start);
        if (v != ProbeVerdict::Answered || reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError("the watched window did not answer");
            break;
        }
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    if (ms.empty())
        return;
    std::sort(bare.begin(), bare.end());
    const double bareMedian = tendelo::bench::percentile(bare, 50);
    report(state, ms);
    state.counters["bare_median_ms"] = bareMedian;
    state.counters["bare_p90_ms"] = tendelo::bench::percentile(bare, 90);
    state.counters["x_bare"] = state.counters["median_ms"] / bareMedian;
}

} // namespace

BENCHMARK(BM_FirstLook)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remembered)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // QtDBus wants one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
