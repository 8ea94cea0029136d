#include "kit/X11Window.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tendelo {

namespace {
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}
} // namespace

void skipTaskbar(QWidget* window, bool pagerToo)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skips[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    const uint32_t count = pagerToo ? 2 : 1;

    // Merged into what the window holds, never appended twice: without a window manager nobody
    // clears the property between showings.
    std::vector<xcb_atom_t> held;
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        if (r->type == XCB_ATOM_ATOM && r->format == 32) {
            const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            held.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        free(r);
    }
    bool changed = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (std::find(held.begin(), held.end(), skips[i]) == held.end()) {
            held.push_back(skips[i]);
            changed = true;
        }
    }
    if (changed)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(held.size()), held.data());

    // A mapped window's state belongs to the window manager; it takes changes as requests. Sent
    // for a window that is about to be mapped, the request does no harm.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = id;
    ev.type = state;
    ev.data.data32[0] = 1; // _NET_WM_STATE_ADD
    ev.data.data32[1] = skips[0];
    ev.data.data32[2] = pagerToo ? skips[1] : 0;
    ev.data.data32[3] = 1; // from a normal application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

void toCurrentDesktop(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t current = atom(c, "_NET_CURRENT_DESKTOP");
    std::optional<uint32_t> desktop;
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, current, XCB_ATOM_CARDINAL, 0, 1), nullptr)) {
        if (r->type == XCB_ATOM_CARDINAL && r->format == 32 && xcb_get_property_value_length(r) == 4)
            desktop = *static_cast<const uint32_t*>(xcb_get_property_value(r));
        free(r);
    }
    if (!desktop)
        return; // no window manager with desktops
    const xcb_atom_t wmDesktop = atom(c, "_NET_WM_DESKTOP");
    // Read by the window manager when it takes the window at its mapping...
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, wmDesktop, XCB_ATOM_CARDINAL, 32, 1, &*desktop);
    // ...and asked for when it has it already.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = id;
    ev.type = wmDesktop;
    ev.data.data32[0] = *desktop;
    ev.data.data32[1] = 1; // from a normal application
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

namespace {
// Qt's connection and the window's id, where the X server's coordinates are Qt's.
xcb_connection_t* nativeConnection(QWidget* window, xcb_window_t* id)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !window->testAttribute(Qt::WA_WState_Created)
        || window->devicePixelRatioF() != 1.0)
        return nullptr;
    *id = static_cast<xcb_window_t>(window->winId());
    return x11->connection();
}
} // namespace

std::optional<QMargins> FrameReading::settled() const
{
    if (measured && announced && *measured == *announced && noNegativeSide(*measured))
        return measured;
    return std::nullopt;
}

FrameReading readFrame(QWidget* window)
{
    FrameReading reading;
    xcb_window_t id = XCB_NONE;
    xcb_connection_t* c = nativeConnection(window, &id);
    if (!c)
        return reading;
    reading.onX11 = true;
    const auto extentsCookie = xcb_get_property(c, 0, id, atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4);
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, extentsCookie, nullptr)) {
        if (r->type == XCB_ATOM_CARDINAL && r->format == 32 && xcb_get_property_value_length(r) == 16) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            // left, right, top, bottom
            reading.announced = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
        }
        free(r);
    }

    // The top-level ancestor: the window whose parent is the root.
    const std::optional<QRect> client = serverGeometry(window);
    if (!client)
        return reading;
    xcb_window_t top = id;
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree)
            return reading;
        const bool atRoot = tree->parent == tree->root || tree->parent == XCB_NONE;
        const xcb_window_t parent = tree->parent;
        free(tree);
        if (atRoot)
            break;
        top = parent;
    }
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
    if (!g)
        return reading;
    // A window's place is the outer corner of its border; its size excludes the border.
    const QRect outer(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    free(g);
    if (top == id) {
        reading.measured = QMargins();
        return reading;
    }
    reading.measured = QMargins(client->left() - outer.left(), client->top() - outer.top(),
                                outer.right() - client->right(), outer.bottom() - client->bottom());
    return reading;
}

std::optional<QRect> serverGeometry(QWidget* window)
{
    xcb_window_t id = XCB_NONE;
    xcb_connection_t* c = nativeConnection(window, &id);
    if (!c)
        return std::nullopt;
    const auto geometryCookie = xcb_get_geometry(c, id);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, geometryCookie, nullptr);
    if (!geometry)
        return std::nullopt;
    const auto placeCookie = xcb_translate_coordinates(c, id, geometry->root, 0, 0);
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(c, placeCookie, nullptr);
    std::optional<QRect> r;
    if (place)
        r = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    free(place);
    free(geometry);
    return r;
}

bool requestGeometry(QWidget* window, const QRect& client)
{
    xcb_window_t id = XCB_NONE;
    xcb_connection_t* c = nativeConnection(window, &id);
    if (!c || client.width() <= 0 || client.height() <= 0)
        return false;
    const uint32_t values[] = {static_cast<uint32_t>(client.x()), static_cast<uint32_t>(client.y()),
                               static_cast<uint32_t>(client.width()), static_cast<uint32_t>(client.height())};
    xcb_configure_window(c, id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                             | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
    return true;
}

void setOpacityProperty(QWidget* window, int level)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const uint32_t value = static_cast<uint32_t>(qRound64(qBound(0, level, 255) / 255.0 * 0xffffffffu));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(c);
}

} // namespace tendelo
