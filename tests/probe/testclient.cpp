// A small X client in plain xcb whose behaviour the probe tests choose.
//
//   --net-name T       _NET_WM_NAME (UTF-8) T
//   --wm-name T        WM_NAME (STRING, Latin-1) T, given in UTF-8
//   --no-ping          WM_PROTOCOLS without _NET_WM_PING; like an Xt client, any WM_PROTOCOLS
//                      message then ends the program (exit code 3)
//   --no-pid           no _NET_WM_PID (the owner is then known only to the X server)
//   --pong-mask M      "substructure" (GTK's choice, default) or "structure" (Qt's)
//   --pong-delay MS    answer each ping MS later, the event loop staying live meanwhile
//   --pong-on-next-ping  answer each ping only when the next one arrives: every pong is one probe
//                      late, whatever the machine's speed
//   --destroy-on-ping  destroy the window when pinged instead of answering, and keep running
//   --helper T         also create a never-mapped window named T that lists _NET_WM_PING
//   --helper-no-ping T also create a never-mapped window named T without _NET_WM_PING
//   --never-shown      never map the main window (ready at once)
//   --iconify          minimise the window once it is shown
//   --ready FILE       create FILE once the window is shown (and managed, when a window manager
//                      runs; minimised, when asked)
//   --lock FILE        one copy at a time, as single-instance programs are: a copy that finds
//                      FILE locked by another says so and exits with 1 at once
//   --claim-pid PID    _NET_WM_PID says PID, whoever runs the window (as any client may claim)
//   --leader-exits     the event loop runs in a second thread and the main thread ends
//                      (pthread_exit): /proc shows the leader a zombie while the process answers
//   --term-in-loop     SIGTERM is handled by the event loop (exit 0 there), so a copy whose loop
//                      is caught spinning outlives it
//   --stall-on-ping    the first ping blocks the event thread for good inside
//                      tendelo_test_stall_here(), a function the hang report must name
//   --threads N        run N threads in all: the event thread and N-1 that wait inside
//                      tendelo_test::Pool::wait(int), called from tendelo_test_worker_waits()
// SIGUSR1 makes the event thread spin for ever, like a GUI thread caught in a loop.
// SIGUSR2 hides the window to the tray (withdraws it, as toolkits do) or shows it again; once the
// change has settled (the window manager let go of it, or took it back), FILE.hidden or
// FILE.shown is created (the other one removed).
#include <xcb/xcb.h>

#include <pthread.h>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>
#include <optional>
#include <poll.h>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Out of line and with C names, so that a stack shows them as they are written here.
extern "C" __attribute__((noinline)) void tendelo_test_stall_here()
{
    for (;;)
        pause();
}

namespace tendelo_test {
// A C++ name, which a stack shows demangled.
struct Pool {
    __attribute__((noipa)) static void wait(int)
    {
        for (;;)
            pause();
    }
};
} // namespace tendelo_test

extern "C" __attribute__((noinline)) void tendelo_test_worker_waits()
{
    tendelo_test::Pool::wait(1);
    asm volatile(""); // keeps the call a call, not a jump
}

namespace {

xcb_connection_t* c;
xcb_window_t root;

xcb_atom_t atom(const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!r) {
        std::fprintf(stderr, "testclient: cannot intern %s\n", name);
        std::exit(2);
    }
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}

std::string utf8ToLatin1(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if ((b & 0xe0) == 0xc0 && i + 1 < s.size()) {
            out += static_cast<char>(((b & 0x1f) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3f));
        } else {
            std::fprintf(stderr, "testclient: WM_NAME must be Latin-1\n");
            std::exit(2);
        }
    }
    return out;
}

int64_t nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

volatile std::sig_atomic_t toggleRequested = 0;
volatile std::sig_atomic_t termRequested = 0;

void requestTerm(int)
{
    termRequested = 1;
}

void requestToggle(int)
{
    toggleRequested = 1;
}

void spin(int)
{
    volatile unsigned long n = 0;
    for (;;)
        n = n + 1;
}

uint32_t wmState(xcb_window_t w, xcb_atom_t wmStateAtom)
{
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, wmStateAtom, wmStateAtom, 0, 1), nullptr);
    uint32_t s = 0xffffffff; // none yet
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        std::memcpy(&s, xcb_get_property_value(r), 4);
    std::free(r);
    return s;
}

} // namespace

__attribute__((noinline)) int run(int argc, char** argv)
{
    const char* netName = nullptr;
    const char* wmName = nullptr;
    const char* helper = nullptr;
    const char* helperNoPing = nullptr;
    bool neverShown = false;
    const char* ready = nullptr;
    bool ping = true, pid = true, destroyOnPing = false, iconify = false;
    bool structureMask = false;
    int pongDelay = 0;
    bool pongOnNextPing = false;
    const char* lock = nullptr;
    bool termInLoop = false;
    uint32_t claimedPid = 0;
    bool stallOnPing = false;
    int threads = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "testclient: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--net-name") netName = next();
        else if (a == "--wm-name") wmName = next();
        else if (a == "--no-ping") ping = false;
        else if (a == "--no-pid") pid = false;
        else if (a == "--pong-mask") structureMask = std::string(next()) == "structure";
        else if (a == "--pong-delay") pongDelay = std::atoi(next());
        else if (a == "--pong-on-next-ping") pongOnNextPing = true;
        else if (a == "--destroy-on-ping") destroyOnPing = true;
        else if (a == "--helper") helper = next();
        else if (a == "--helper-no-ping") helperNoPing = next();
        else if (a == "--never-shown") neverShown = true;
        else if (a == "--iconify") iconify = true;
        else if (a == "--ready") ready = next();
        else if (a == "--lock") lock = next();
        else if (a == "--term-in-loop") termInLoop = true;
        else if (a == "--claim-pid") claimedPid = static_cast<uint32_t>(std::atol(next()));
        else if (a == "--leader-exits") {}
        else if (a == "--stall-on-ping") stallOnPing = true;
        else if (a == "--threads") threads = std::atoi(next());
        else {
            std::fprintf(stderr, "testclient: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    for (int i = 1; i < threads; ++i)
        std::thread(tendelo_test_worker_waits).detach();
    std::signal(SIGUSR1, spin);
    std::signal(SIGUSR2, requestToggle);
    if (termInLoop)
        std::signal(SIGTERM, requestTerm);
    if (lock) {
        // Held until the process ends, whatever ends it.
        const int fd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "testclient: another copy is already running\n");
            return 1;
        }
    }

    int screenNumber = 0;
    c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        return 2;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    root = screen->root;

    const xcb_atom_t wmProtocols = atom("WM_PROTOCOLS");
    const xcb_atom_t wmDelete = atom("WM_DELETE_WINDOW");
    const xcb_atom_t netWmPing = atom("_NET_WM_PING");
    const xcb_atom_t netWmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_atom_t netWmPid = atom("_NET_WM_PID");
    const xcb_atom_t wmStateAtom = atom("WM_STATE");
    const xcb_atom_t wmChangeState = atom("WM_CHANGE_STATE");

    auto makeWindow = [&](const char* net, const char* legacy, bool pingable) {
        const xcb_window_t w = xcb_generate_id(c);
        const uint32_t values[] = {screen->white_pixel,
                                   XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        if (net)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmName, utf8, 8,
                                static_cast<uint32_t>(std::strlen(net)), net);
        if (legacy) {
            const std::string l = utf8ToLatin1(legacy);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(l.size()), l.data());
        }
        const xcb_atom_t protocols[] = {wmDelete, netWmPing};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wmProtocols, XCB_ATOM_ATOM, 32,
                            pingable ? 2 : 1, protocols);
        if (pid) {
            const uint32_t p = claimedPid ? claimedPid : static_cast<uint32_t>(getpid());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &p);
            char host[256] = {};
            gethostname(host, sizeof host - 1);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE,
                                XCB_ATOM_STRING, 8, static_cast<uint32_t>(std::strlen(host)), host);
        }
        return w;
    };

    xcb_window_t window = makeWindow(netName, wmName, ping);
    if (helper)
        makeWindow(helper, nullptr, true); // never mapped
    if (helperNoPing)
        makeWindow(helperNoPing, nullptr, false);
    if (!neverShown)
        xcb_map_window(c, window);
    xcb_flush(c);

    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, atom(("WM_S" + std::to_string(screenNumber)).c_str())),
        nullptr);
    const bool managed = owner && owner->owner != XCB_NONE;
    std::free(owner);

    enum class Phase { Showing, Iconifying, Ready, Hiding, Hidden } phase = Phase::Showing;
    bool destroyed = false;
    bool shownAgain = false;
    std::deque<std::pair<int64_t, xcb_client_message_event_t>> pongs;
    std::optional<xcb_client_message_event_t> held; // --pong-on-next-ping

    auto mark = [&](const char* now, const char* gone) {
        if (!ready)
            return;
        std::remove((std::string(ready) + gone).c_str());
        if (FILE* f = std::fopen((std::string(ready) + now).c_str(), "w"))
            std::fclose(f);
    };
    auto becomeReady = [&] {
        if (iconify && managed && phase == Phase::Showing) {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = window;
            ev.type = wmChangeState;
            ev.data.data32[0] = 3; // IconicState
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&ev));
            xcb_flush(c);
            phase = Phase::Iconifying;
            return;
        }
        phase = Phase::Ready;
        if (shownAgain) {
            shownAgain = false;
            mark(".shown", ".hidden");
        }
        if (ready) {
            if (FILE* f = std::fopen(ready, "w"))
                std::fclose(f);
        }
    };
    auto toggle = [&] {
        if (phase == Phase::Ready) {
            // ICCCM withdrawal: unmap, and a synthetic UnmapNotify to the root for the manager.
            xcb_unmap_window(c, window);
            xcb_unmap_notify_event_t ev{};
            ev.response_type = XCB_UNMAP_NOTIFY;
            ev.event = root;
            ev.window = window;
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&ev));
            xcb_flush(c);
            phase = Phase::Hiding;
        } else if (phase == Phase::Hidden) {
            xcb_map_window(c, window);
            xcb_flush(c);
            phase = Phase::Showing;
            shownAgain = true;
        }
    };
    auto settledHidden = [&] {
        phase = Phase::Hidden;
        mark(".hidden", ".shown");
    };
    auto sendPong = [&](xcb_client_message_event_t ev) {
        ev.window = root;
        const uint32_t mask = (structureMask ? XCB_EVENT_MASK_STRUCTURE_NOTIFY
                                             : XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY)
            | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_send_event(c, 0, root, mask, reinterpret_cast<const char*>(&ev));
        xcb_flush(c);
    };

    if (neverShown) {
        phase = Phase::Hidden;
        if (ready) {
            if (FILE* f = std::fopen(ready, "w"))
                std::fclose(f);
        }
    }

    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && !managed && phase == Phase::Showing) {
                becomeReady();
            } else if (type == XCB_UNMAP_NOTIFY && !managed && phase == Phase::Hiding) {
                settledHidden();
            } else if (type == XCB_PROPERTY_NOTIFY && managed) {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (p->atom == wmStateAtom && p->window == window) {
                    const uint32_t s = wmState(window, wmStateAtom);
                    if ((phase == Phase::Showing && s == 1) || (phase == Phase::Iconifying && s == 3))
                        becomeReady();
                    else if (phase == Phase::Hiding && (s == 0 || s == 0xffffffff))
                        settledHidden();
                }
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == wmProtocols) {
                    if (!ping)
                        return 3; // the Xt reading: a protocol message means "close"
                    if (m->data.data32[0] == netWmPing && m->window != root) {
                        if (stallOnPing)
                            tendelo_test_stall_here();
                        if (destroyOnPing && !destroyed) {
                            xcb_destroy_window(c, window);
                            xcb_flush(c);
                            destroyed = true;
                        } else if (!destroyOnPing) {
                            if (pongOnNextPing) {
                                if (held)
                                    sendPong(*held);
                                held = *m;
                            } else if (pongDelay > 0)
                                pongs.emplace_back(nowMs() + pongDelay, *m);
                            else
                                sendPong(*m);
                        }
                    }
                }
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c))
            return 0;
        if (termRequested)
            return 0;
        if (toggleRequested) {
            toggleRequested = 0;
            toggle();
        }
        while (!pongs.empty() && pongs.front().first <= nowMs()) {
            sendPong(pongs.front().second);
            pongs.pop_front();
        }
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&p, 1, 10);
    }
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--leader-exits") {
            std::thread([argc, argv] { std::exit(run(argc, argv)); }).detach();
            pthread_exit(nullptr);
        }
    }
    // Not a tail call: the hang report's stacks run down to main.
    const int rc = run(argc, argv);
    std::fflush(stdout);
    return rc;
}
