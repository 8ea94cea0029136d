#include "app/TrayClicks.h"

#include <QApplication>
#include <QPoint>
#include <QStyleHints>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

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
// The major opcode of XInput, through which Qt takes the pointer (XI2): its button events come as
// generic events of that extension, not as core ones.
int xinputOpcode()
{
    static int opcode = [] {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return -1;
        const char name[] = "XInputExtension";
        xcb_query_extension_reply_t* r = xcb_query_extension_reply(
            x11->connection(), xcb_query_extension(x11->connection(), sizeof name - 1, name), nullptr);
        const int found = r && r->present ? r->major_opcode : -1;
        std::free(r);
        return found;
    }();
    return opcode;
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
    bool press = false;
    uint32_t number = 0;
    uint32_t time = 0;
    xcb_window_t window = 0;
    QPoint at;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        // Press and release events share one layout.
        auto* button = reinterpret_cast<xcb_button_press_event_t*>(ev);
        press = type == XCB_BUTTON_PRESS;
        number = button->detail;
        time = button->time;
        window = button->event;
        at = QPoint(button->root_x, button->root_y);
    } else if (type == XCB_GE_GENERIC) {
        auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
        if (generic->extension != xinputOpcode()
            || (generic->event_type != XCB_INPUT_BUTTON_PRESS && generic->event_type != XCB_INPUT_BUTTON_RELEASE))
            return false;
        auto* button = reinterpret_cast<xcb_input_button_press_event_t*>(ev);
        press = generic->event_type == XCB_INPUT_BUTTON_PRESS;
        number = button->detail;
        time = button->time;
        window = button->event;
        at = QPoint(button->root_x >> 16, button->root_y >> 16); // 16.16 fixed point
    } else {
        return false;
    }
    if (number < 1 || number > 3 || !isTrayIconWindow(window))
        return false;
    // Qt listens to the pointer both as the master device and as its physical source, so each
    // button event comes twice, with the same time (a press's twin may follow its release).
    const Seen seen{number, time};
    Seen& last = press ? lastPress_ : lastRelease_;
    if (seen == last)
        return true;
    last = seen;

    if (press) {
        if (number == 1) {
            const quint32 interval = static_cast<quint32>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
            if (leftPending_ && time - lastLeftPress_ <= interval) {
                leftPending_ = false;
                handle_(Click::Double, at);
            } else {
                leftPending_ = true;
                lastLeftPress_ = time;
                handle_(Click::Left, at);
            }
        } else if (number == 2) {
            handle_(Click::Middle, at);
        }
    } else if (number == 3) {
        // The menu opens when the right button is released.
        handle_(Click::Right, at);
    }
    return true;
}

} // namespace tendelo
