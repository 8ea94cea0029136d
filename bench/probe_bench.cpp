// The window probe on a crowded desktop: a private Xvfb (bare, and with openbox) holding 500
// other top-level windows plus our test client.
//
//   AppResponds  a whole appResponds() for the answering client, as every check after the first
//                makes it: the window that answered last confirmed and pinged
//   FullWalk     a whole appResponds() that walks the tree every time, as the first check after
//                a restart does: lookup of all windows (their titles known from earlier walks on
//                the same connection), owner check, ping, pong
//   ColdWalk     a whole appResponds() of a new probe, as the first check after Tendelo starts:
//                connection, lookup reading the title of every window, owner check, ping, pong
//   BarePing     only the ping round trip to the same window, on a connection set up beforehand
//   Stopped      appResponds() at the real 5000 ms limit for a client stopped with SIGSTOP
//   Busy         appResponds() at the real 5000 ms limit for a client whose event thread spins
//
// Each reports median_ms, p90_ms and max_ms of its single calls (Google Benchmark's own figure is
// the mean of the manual times).
#include "CallTimes.h"
#include "XServer.h"
#include "platform/probe/WindowProbe.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

using tendelo::test::XServer;
using tendelo::bench::Clock;
using tendelo::bench::msSince;

namespace {

constexpr int kOtherWindows = 500;
const char* const kTitle = "Watched application";

xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    auto* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

std::string statField(pid_t pid, int field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(s.substr(close + 2));
    std::string v;
    for (int i = 3; i <= field && rest >> v; ++i) {
    }
    return v;
}

char processState(pid_t pid)
{
    const std::string s = statField(pid, 3);
    return s.empty() ? '?' : s[0];
}

// CPU ticks a process has used so far.
long cpuTicks(pid_t pid)
{
    return std::atol(statField(pid, 14).c_str()) + std::atol(statField(pid, 15).c_str());
}

bool waitFor(const std::function<bool()>& condition, int ms)
{
    return tendelo::test::waitUntil(condition, ms);
}

// A desktop with 500 windows of another client, titled, pingable, like real application windows.
class Desktop {
public:
    explicit Desktop(XServer::Wm wm) : x_(wm)
    {
        if (!x_.ok())
            return;
        c_ = xcb_connect(x_.display().toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_atom_t netWmName = intern(c_, "_NET_WM_NAME");
        const xcb_atom_t utf8 = intern(c_, "UTF8_STRING");
        const xcb_atom_t protocols[] = {intern(c_, "WM_DELETE_WINDOW"), intern(c_, "_NET_WM_PING")};
        const xcb_atom_t wmProtocols = intern(c_, "WM_PROTOCOLS");
        for (int i = 0; i < kOtherWindows; ++i) {
            const xcb_window_t w = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, (i * 7) % 1000,
                              (i * 13) % 800, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, 0, nullptr);
            const std::string name = "Other application window " + std::to_string(i);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, netWmName, utf8, 8,
                                static_cast<uint32_t>(name.size()), name.data());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(name.size()), name.data());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, wmProtocols, XCB_ATOM_ATOM, 32, 2,
                                protocols);
            xcb_map_window(c_, w);
        }
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        if (x_.hasWindowManager()) {
            // Wait until openbox has framed them all.
            const xcb_atom_t list = intern(c_, "_NET_CLIENT_LIST");
            waitFor([&] {
                auto* r = xcb_get_property_reply(
                    c_, xcb_get_property(c_, 0, screen->root, list, XCB_ATOM_WINDOW, 0, 4096),
                    nullptr);
                const int n = r ? xcb_get_property_value_length(r) / 4 : 0;
                std::free(r);
                return n >= kOtherWindows;
            }, 60000);
            // Listing them is not the end of its work: it places and stacks them for many
            // seconds more, on a core the probe would share. Measure once it is idle.
            const pid_t wm = x_.windowManagerPid();
            long last = -1;
            int idleRounds = 0;
            waitFor([&] {
                const long now = cpuTicks(wm);
                idleRounds = now == last ? idleRounds + 1 : 0;
                last = now;
                return idleRounds >= 20; // about 0.2 s without a tick
            }, 180000);
        }
        ok_ = true;
    }
    ~Desktop()
    {
        for (pid_t p : clients_)
            tendelo::test::stopProcess(p, 500);
        if (c_)
            xcb_disconnect(c_);
    }

    bool ok() const { return ok_; }
    QString display() const { return x_.display(); }

    // A round trip of our own: the server has also taken in what other clients did before.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    pid_t startClient(const QString& title)
    {
        const QString ready = dir_.filePath(QStringLiteral("ready%1").arg(++started_));
        const pid_t pid = tendelo::test::spawnOn(
            x_.display(), {QStringLiteral(TENDELO_TESTCLIENT), QStringLiteral("--net-name"), title,
                           QStringLiteral("--ready"), ready});
        if (pid <= 0)
            return -1;
        clients_.push_back(pid);
        return waitFor([&] { return QFile::exists(ready); }, 60000) ? pid : -1;
    }

    void stopClient(pid_t pid)
    {
        tendelo::test::stopProcess(pid, 500);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), pid), clients_.end());
    }

private:
    XServer x_;
    xcb_connection_t* c_ = nullptr;
    QTemporaryDir dir_;
    std::vector<pid_t> clients_;
    int started_ = 0;
    bool ok_ = false;
};

Desktop& desktop(int wm)
{
    static std::map<int, std::unique_ptr<Desktop>> desktops;
    auto& d = desktops[wm];
    if (!d)
        d = std::make_unique<Desktop>(wm ? XServer::Wm::Openbox : XServer::Wm::None);
    setenv("DISPLAY", d->display().toLocal8Bit().constData(), 1);
    return *d;
}

void report(benchmark::State& state, const std::vector<double>& ms)
{
    tendelo::bench::reportCallTimes(state, ms);
    state.counters["windows"] = kOtherWindows + 1;
}

void label(benchmark::State& state)
{
    state.SetLabel(state.range(0) ? "openbox" : "no window manager");
}

// The answering client is shared by AppResponds and BarePing, so both see the same window.
pid_t answeringClient(Desktop& d)
{
    static std::map<Desktop*, pid_t> clients;
    auto& pid = clients[&d];
    if (pid <= 0)
        pid = d.startClient(QString::fromUtf8(kTitle));
    return pid;
}

void appResponds(benchmark::State& state, bool remember)
{
    Desktop& d = desktop(static_cast<int>(state.range(0)));
    if (!d.ok() || answeringClient(d) <= 0) {
        state.SkipWithError("desktop or client did not start");
        return;
    }
    label(state);
    auto probe = tendelo::makeX11WindowProbe(tendelo::WindowProbe::DefaultTimeoutMs, remember);
    if (!probe->appResponds(QString::fromUtf8(kTitle))) { // also opens the connection
        state.SkipWithError("the client does not answer");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool r = probe->appResponds(QString::fromUtf8(kTitle));
        const double t = msSince(start);
        if (!r) {
            state.SkipWithError("the client stopped answering");
            return;
        }
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    report(state, ms);
}

void BM_AppResponds(benchmark::State& state)
{
    appResponds(state, true);
}

void BM_FullWalk(benchmark::State& state)
{
    appResponds(state, false);
}

void BM_ColdWalk(benchmark::State& state)
{
    Desktop& d = desktop(static_cast<int>(state.range(0)));
    if (!d.ok() || answeringClient(d) <= 0) {
        state.SkipWithError("desktop or client did not start");
        return;
    }
    label(state);
    std::vector<double> ms;
    for (auto _ : state) {
        auto probe = tendelo::makeX11WindowProbe(tendelo::WindowProbe::DefaultTimeoutMs, false);
        const auto start = Clock::now();
        const bool r = probe->appResponds(QString::fromUtf8(kTitle));
        const double t = msSince(start);
        if (!r) {
            state.SkipWithError("the client stopped answering");
            return;
        }
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
        // The server frees what the last connection selected before the next one is timed.
        probe.reset();
        d.sync();
    }
    report(state, ms);
}

void BM_BarePing(benchmark::State& state)
{
    Desktop& d = desktop(static_cast<int>(state.range(0)));
    if (!d.ok() || answeringClient(d) <= 0) {
        state.SkipWithError("desktop or client did not start");
        return;
    }
    label(state);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t wmProtocols = intern(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = intern(c, "_NET_WM_PING");
    const xcb_atom_t netWmName = intern(c, "_NET_WM_NAME");

    // Find the client's window once, outside the timing: top-level, or inside a frame.
    xcb_window_t target = XCB_NONE;
    std::vector<xcb_window_t> look{root};
    for (int depth = 0; depth < 3 && target == XCB_NONE; ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : look) {
            auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
            if (!t)
                continue;
            const xcb_window_t* ch = xcb_query_tree_children(t);
            for (int i = 0; i < xcb_query_tree_children_length(t); ++i) {
                auto* p = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, ch[i], netWmName, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                    nullptr);
                if (p && xcb_get_property_value_length(p) == static_cast<int>(std::strlen(kTitle))
                    && std::memcmp(xcb_get_property_value(p), kTitle, std::strlen(kTitle)) == 0)
                    target = ch[i];
                std::free(p);
                next.push_back(ch[i]);
            }
            std::free(t);
        }
        look.swap(next);
    }
    if (target == XCB_NONE) {
        xcb_disconnect(c);
        state.SkipWithError("client window not found");
        return;
    }
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    std::vector<double> ms;
    uint32_t stamp = 1;
    for (auto _ : state) {
        ++stamp;
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = target;
        ev.type = wmProtocols;
        ev.data.data32[0] = ping;
        ev.data.data32[1] = stamp;
        ev.data.data32[2] = target;
        const auto start = Clock::now();
        xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(c);
        bool pong = false;
        while (!pong && !xcb_connection_has_error(c)) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                pong = pong
                    || ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->data.data32[1] == stamp);
                std::free(e);
            }
            if (!pong) {
                pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
                if (poll(&p, 1, 5000) <= 0)
                    break;
            }
        }
        const double t = msSince(start);
        if (!pong) {
            state.SkipWithError("no pong");
            break;
        }
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    xcb_disconnect(c);
    report(state, ms);
}

// A client of its own, held in a state where it cannot answer; appResponds at the real limit.
void hungClient(benchmark::State& state, int signal, char expectedState)
{
    Desktop& d = desktop(static_cast<int>(state.range(0)));
    const QString title = QStringLiteral("Hung application %1").arg(signal);
    const pid_t pid = d.ok() ? d.startClient(title) : -1;
    if (pid <= 0) {
        state.SkipWithError("desktop or client did not start");
        return;
    }
    label(state);
    auto probe = tendelo::makeX11WindowProbe();
    if (!probe->appResponds(title)) {
        d.stopClient(pid);
        state.SkipWithError("the client does not answer before it is hung");
        return;
    }
    kill(pid, signal);
    if (!waitFor([&] { return processState(pid) == expectedState; }, 5000)) {
        d.stopClient(pid);
        state.SkipWithError("the client did not change state");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool r = probe->appResponds(title);
        const double t = msSince(start);
        if (r) {
            state.SkipWithError("a hung client was taken for answering");
            break;
        }
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    d.stopClient(pid);
    report(state, ms);
}

void BM_Stopped(benchmark::State& state)
{
    hungClient(state, SIGSTOP, 'T');
}

void BM_Busy(benchmark::State& state)
{
    hungClient(state, SIGUSR1, 'R');
}

} // namespace

BENCHMARK(BM_AppResponds)->Arg(0)->Arg(1)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullWalk)->Arg(0)->Arg(1)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdWalk)->Arg(0)->Arg(1)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePing)->Arg(0)->Arg(1)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stopped)->Arg(0)->Arg(1)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Busy)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
