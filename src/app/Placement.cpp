#include "app/Placement.h"

#include "app/X11Window.h"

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
// still on its way; the place is checked and asked for again, for a while only. Counted in tries
// rather than time: on a busy machine the window manager is late and so are our timers.
void settleAt(QPointer<QWidget> window, QPoint corner, QMargins frame, int triesLeft)
{
    if (!window || !window->isVisible() || window->frameGeometry().topLeft() == corner || triesLeft == 0)
        return;
    window->windowHandle()->setPosition(corner + QPoint(frame.left(), frame.top()));
    QTimer::singleShot(50, window, [=] { settleAt(window, corner, frame, triesLeft - 1); });
}

void awaitFrame(QPointer<QWidget> window, std::function<QPoint(QSize)> where,
                std::function<void(QMargins)> frameKnown, int triesLeft)
{
    if (!window || !window->isVisible())
        return;
    QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        frame = announcedFrame(window);
    if (frame.isNull() && triesLeft > 0) {
        QTimer::singleShot(20, window, [=] { awaitFrame(window, where, frameKnown, triesLeft - 1); });
        return;
    }
    if (frameKnown)
        frameKnown(frame);
    // The client's own position, from the margins the platform window knows already (the widget
    // may learn them later, and would take a frame position for the client's).
    settleAt(window, where(window->size().grownBy(frame)), frame, SettleTries);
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
