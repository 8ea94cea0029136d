#include "XServer.h"

#include <QProcess>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tendelo::test {

namespace {

// Returns the child's pid, or -1 when the spawn fails. The child gets this process's environment
// with DISPLAY replaced; an empty `display` leaves the variable out altogether.
pid_t spawnWith(const QStringList& argv, const QString& display, int keepFd = -1)
{
    std::vector<QByteArray> args;
    for (const QString& a : argv)
        args.push_back(a.toLocal8Bit());
    // These pointers lead into the buffers of `args`, which must therefore stay alive and
    // unchanged until the spawn.
    std::vector<char*> cargv;
    for (QByteArray& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    }
    if (!display.isEmpty())
        env.push_back("DISPLAY=" + display.toLocal8Bit());
    std::vector<char*> cenv;
    for (QByteArray& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only descriptors 0 to 2 are replaced. Others without close-on-exec pass to the child, which
    // is how Xvfb gets its end of the pipe.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    (void)keepFd;
    pid_t pid = -1;
    if (posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

bool wmRunning(const QString& display)
{
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    // xcb_connect returns an object even when it fails, so the failed connection has to be
    // released as well.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, 5, "WM_S0"), nullptr); // 5: the name without its NUL
    bool owned = false;
    if (a) {
        auto* o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr);
        owned = o && o->owner != XCB_NONE;
        free(o);
        free(a);
    }
    xcb_disconnect(c);
    return owned;
}

// Openbox owns WM_S0 before it takes map requests, and a window mapped in between is never
// managed. Ready means: a window of ours, mapped now, gets WM_STATE within a short while.
bool wmManages(const QString& display, int waitMs)
{
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr);
    const xcb_atom_t wmState = a ? a->atom : XCB_NONE;
    free(a);
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char name[] = "window manager readiness check";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    xcb_map_window(c, w);
    bool managed = false;
    // Waiting for the first reply also sends the buffered create and map requests. A property that
    // is not set yet comes back with type None, so the type matches once the window manager has
    // set it.
    for (int waited = 0; !managed && waited < waitMs; waited += 5) {
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmState, wmState, 0, 1),
                                         nullptr);
        managed = r && r->type == wmState;
        free(r);
        if (!managed)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    xcb_destroy_window(c, w);
    // The server handles a connection's requests in order, so this reply proves the destroy was
    // carried out.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // destroyed for sure
    xcb_disconnect(c);
    return managed;
}

} // namespace

QString outputOf(const QProcessEnvironment& env, const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

pid_t spawnOn(const QString& display, const QStringList& argv)
{
    return spawnWith(argv, display);
}

void stopProcess(pid_t pid, int graceMs)
{
    // A failed spawn leaves -1 here, and kill() would take 0 or -1 as a whole group of processes.
    if (pid <= 0)
        return;
    // A stopped process would not act on SIGTERM until it is continued.
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    for (int waited = 0; waited < graceMs; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught or ignored, so the blocking wait that reaps the child comes to an
    // end.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

XServer::XServer(Wm wm, int width, int height, bool tcp)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // Xvfb writes the display number it picked to -displayfd; the fd must survive exec.
    const int writeFd = fcntl(fds[1], F_DUPFD, 3);
    close(fds[1]);
    const QString screen = QStringLiteral("%1x%2x24").arg(width).arg(height);
    xvfb_ = spawnWith({QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QString::number(writeFd),
                       QStringLiteral("-screen"), QStringLiteral("0"), screen,
                       tcp ? QStringLiteral("-listen") : QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("+extension"), QStringLiteral("Composite"),
                       QStringLiteral("-noreset")},
                      QString(), writeFd);
    close(writeFd);
    char buf[32] = {};
    size_t got = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (got < sizeof buf - 1 && poll(&p, 1, 10000) > 0) {
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (std::memchr(buf, '\n', got))
            break;
    }
    close(fds[0]);
    const int number = std::atoi(buf);
    if (got == 0) {
        stopProcess(xvfb_);
        xvfb_ = -1;
        return;
    }
    display_ = QStringLiteral(":%1").arg(number);
    if (wm == Wm::Openbox)
        startWindowManager();
}

XServer::~XServer()
{
    stopWindowManager();
    stopProcess(xvfb_);
}

void XServer::startWindowManager()
{
    if (wm_ > 0 || !ok())
        return;
    wm_ = spawnOn(display_, {QStringLiteral("openbox"), QStringLiteral("--sm-disable")});
    // Up to 500 tries with 10 ms between them, so about 5 s plus the time for connecting.
    for (int i = 0; i < 500 && !wmRunning(display_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each try maps a new window, because one mapped too early would stay unmanaged however long
    // it waited.
    for (int i = 0; i < 50 && !wmManages(display_, 200); ++i) {
    }
}

void XServer::stopWindowManager()
{
    stopProcess(wm_);
    // The reaped pid may be given to another process, so it is forgotten; startWindowManager can
    // then run again.
    wm_ = -1;
}

} // namespace tendelo::test
