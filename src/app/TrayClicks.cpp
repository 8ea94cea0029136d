#include "app/TrayClicks.h"

#include <QApplication>
#include <QPoint>
#include <QStyleHints>
#include <QWidget>

#include <xcb/xcb.h>

namespace tendelo {

namespace {
// The icon's own window: Qt's tray widget, made anew whenever a tray host announces itself.
bool isTrayIconWindow(xcb_window_t id)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->internalWinId() == id && w->inherits("QSystemTrayIconSys"))
            return true;
    }
    return false;
}
} // namespace

TrayClicks::TrayClicks(std::function<void(Click, QPoint)> handle) : handle_(std::move(handle))
{
    if (qApp)
        qApp->installNativeEventFilter(this);
}

TrayClicks::~TrayClicks()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

bool TrayClicks::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = ev->response_type & 0x7f;
    if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE)
        return false;
    // Press and release events share one layout.
    auto* button = reinterpret_cast<xcb_button_press_event_t*>(ev);
    if (button->detail < 1 || button->detail > 3 || !isTrayIconWindow(button->event))
        return false;

    const QPoint at(button->root_x, button->root_y);
    if (type == XCB_BUTTON_PRESS) {
        if (button->detail == 1) {
            const quint32 interval = static_cast<quint32>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
            if (leftPending_ && button->time - lastLeftPress_ <= interval) {
                leftPending_ = false;
                handle_(Click::Double, at);
            } else {
                leftPending_ = true;
                lastLeftPress_ = button->time;
                handle_(Click::Left, at);
            }
        } else if (button->detail == 2) {
            handle_(Click::Middle, at);
        }
    } else if (button->detail == 3) {
        // The menu opens when the right button is released.
        handle_(Click::Right, at);
    }
    return true;
}

} // namespace tendelo
