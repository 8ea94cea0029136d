#include "app/Placement.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tendelo {

namespace {

void awaitFrame(QPointer<QWidget> window, std::function<QPoint(QSize)> where,
                std::function<void(QMargins)> frameKnown, int triesLeft)
{
    if (!window || !window->isVisible())
        return;
    const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (frame.isNull() && triesLeft > 0) {
        QTimer::singleShot(20, window, [=] { awaitFrame(window, where, frameKnown, triesLeft - 1); });
        return;
    }
    if (frameKnown)
        frameKnown(frame);
    // The client's own position, from the margins the platform window knows already (the widget
    // may learn them later, and would take a frame position for the client's).
    const QPoint corner = where(window->size().grownBy(frame));
    window->windowHandle()->setPosition(corner + QPoint(frame.left(), frame.top()));
}

} // namespace

void placeFramed(QWidget* window, std::function<QPoint(QSize)> where, std::function<void(QMargins)> frameKnown)
{
    window->move(where(window->size()));
    QTimer::singleShot(0, window, [w = QPointer<QWidget>(window), where, frameKnown] {
        awaitFrame(w, where, frameKnown, 50);
    });
}

} // namespace tendelo
