#include "app/SessionEnd.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

#include <X11/ICE/ICElib.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tendelo {

namespace {
// The session manager is gone. Its connection's descriptor now reads end-of-file for ever, which
// would wake the event loop without end; a pipe nobody writes to takes its place, so the dead
// connection stays quiet until the program ends.
void sessionManagerGone(IceConn connection)
{
    static bool told = false;
    if (!told) {
        told = true;
        std::fprintf(stderr, "tendelo: the session manager went away; running on without it\n");
    }
    const int fd = IceConnectionNumber(connection);
    int quiet[2];
    if (fd >= 0 && ::pipe2(quiet, O_CLOEXEC) == 0) {
        ::dup2(quiet[0], fd);
        ::close(quiet[0]); // the write end stays open, so the read end never reports an end
    }
}
} // namespace

SessionEnd::SessionEnd(std::function<bool()> ask, std::function<void()> end, QObject* parent)
    : QObject(parent), ask_(std::move(ask)), end_(std::move(end))
{
    IceSetIOErrorHandler(sessionManagerGone);

    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        if (!manager.allowsInteraction())
            return; // nobody may be asked: the session ends, and the program with it, in order
        // The session library ends the interaction itself; cancel() before that refuses the end.
        if (!ask_())
            manager.cancel();
    });
    // The session manager's "die" reaches the program as a quit event on the application object.
    qGuiApp->installEventFilter(this);
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qGuiApp && event->type() == QEvent::Quit) {
        // Left from inside the session library first; then the same end as "exit".
        QTimer::singleShot(0, this, [this] { end_(); });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tendelo
