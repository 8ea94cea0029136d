#include "kit/Placement.h"

#include "kit/X11Window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tendelo {

namespace {

// How long a window waits for the window manager's frame (20 ms a try) and then for its place
// (50 ms a try). Both end at once when there; a loaded machine's window manager can take many
// seconds to frame a new window, and giving up early leaves the window misplaced and mis-sized.
constexpr int FrameTries = 1500;  // 30 s
constexpr int SettleTries = 600;  // 30 s

// A request to the window manager can be overtaken by the window's first, frameless placement
// still on its way, or dropped by a window manager busy taking the window; the client's place and
// size are checked on the X server itself and asked for again, for a while only. Counted in tries
// rather than time: on a busy machine the window manager is late and so are our timers. Qt's own
// figures cannot tell: its frame can still be the null one of a window not framed yet, and its
// geometry is the one it asked for.
void settleAt(QPointer<QWidget> window, QRect client, int triesLeft)
{
    if (!window || !window->isVisible() || triesLeft == 0)
        return;
    if (serverGeometry(window).value_or(window->geometry()) == client)
        return;
    // Through Qt while it knows the window elsewhere, so that its own figures follow; past it
    // when it believes the window is there already and would not ask.
    QWindow* handle = window->windowHandle();
    if (handle->geometry() != client || !requestGeometry(window, client))
        handle->setGeometry(client);
    QTimer::singleShot(50, window, [=] { settleAt(window, client, triesLeft - 1); });
}

// The frame to place the window by, once it can be trusted. On X11 that is when the frame on the
// X server agrees with the window manager's announcement: Qt's own figure can be the null one of
// a window not framed yet, or one read from a frame not yet sized (sides of minus the client's
// size, which doubled the update window). Elsewhere Qt's figure, unless a side is negative.
std::optional<QMargins> trustedFrame(QWidget* window)
{
    const FrameReading reading = readFrame(window);
    if (reading.onX11)
        return reading.settled();
    const QMargins qt = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (qt.isNull() || !noNegativeSide(qt))
        return std::nullopt;
    return qt;
}

// What to go by when no frame was trusted in time (no window manager, or one that never
// announces its frame): what the X server shows, when it makes sense, else none.
QMargins lastResortFrame(QWidget* window)
{
    const FrameReading reading = readFrame(window);
    for (const std::optional<QMargins>& m : {reading.announced, reading.measured}) {
        if (m && noNegativeSide(*m))
            return *m;
    }
    return {};
}

void awaitFrame(QPointer<QWidget> window, std::function<QPoint(QSize)> where,
                std::function<void(QMargins)> frameKnown, int triesLeft)
{
    if (!window || !window->isVisible())
        return;
    const std::optional<QMargins> trusted = trustedFrame(window);
    if (!trusted && triesLeft > 0) {
        QTimer::singleShot(20, window, [=] { awaitFrame(window, where, frameKnown, triesLeft - 1); });
        return;
    }
    const QMargins frame = trusted.value_or(lastResortFrame(window));
    if (frameKnown)
        frameKnown(frame);
    // The client's own place, from the frame just learnt (Qt's widget may learn it later, and
    // would take a frame position for the client's).
    const QPoint corner = where(window->size().grownBy(frame));
    settleAt(window, QRect(corner + QPoint(frame.left(), frame.top()), window->size()), SettleTries);
}

} // namespace

QPoint centredCorner(QSize outer, std::optional<QPoint> centre)
{
    if (!centre) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        centre = screen ? screen->virtualGeometry().center() : QPoint(512, 384);
    }
    QRect r(QPoint(0, 0), outer);
    r.moveCenter(*centre);
    return r.topLeft();
}

void placeFramed(QWidget* window, std::function<QPoint(QSize)> where, std::function<void(QMargins)> frameKnown)
{
    window->move(where(window->size()));
    QTimer::singleShot(0, window, [w = QPointer<QWidget>(window), where, frameKnown] {
        awaitFrame(w, where, frameKnown, FrameTries);
    });
}

} // namespace tendelo
