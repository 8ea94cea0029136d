// A window manager that frames a window the way a busy one can: the client is reparented at once
// into a frame window of 1 x 1 pixels, the frame gets its real size only later, and the frame's
// extents (_NET_FRAME_EXTENTS) are announced later still. Between those steps the tree on the X
// server and the announcement disagree, and a frame read from the tree is nonsense.
// Usage: late_wm [frame delay ms] [announcement delay ms]
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

namespace {

constexpr int Left = 3, Right = 3, Top = 22, Bottom = 4;

xcb_connection_t* c;
xcb_window_t root;

// Each call is a round trip to the server. The name is created if it doesn't exist yet, and a
// failed reply gives XCB_NONE.
xcb_atom_t atom(const char* name)
{
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_NONE);
    free(r);
    return a;
}

// The steady clock keeps the delays right when the system time is changed.
long long now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A client goes through three stages: frame of 1 x 1, frame at real size, extents announced. The
// two flags record the stage and the two times say when the next one is due; announced is set only
// after sized.
struct Client {
    xcb_window_t frame = XCB_NONE;
    int x = 0, y = 0, width = 1, height = 1; // the client's place on the root and its size
    long long sizeAt = 0, announceAt = 0;    // when the frame gets its size, its extents announced
    bool sized = false, announced = false;
};
std::map<xcb_window_t, Client> clients;

// A client inside a frame isn't told by the server when the frame moves, as its place within the
// parent stays the same. ICCCM has the window manager send this event instead, with the place
// given relative to the root.
void sendConfigureNotify(xcb_window_t w, const Client& k)
{
    xcb_configure_notify_event_t e{};
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = w;
    e.window = w;
    e.x = int16_t(k.x);
    e.y = int16_t(k.y);
    e.width = uint16_t(k.width);
    e.height = uint16_t(k.height);
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
}

// Turns the client's place and size into the frame's. A client of 200 x 100 at 103,122 gets a
// frame at 100,100, which measures 206 x 126 once sized and 1 x 1 before that.
void placeFrame(xcb_window_t w, Client& k)
{
    // The values must stand in the order of the mask bits: x, y, width, height. A negative place
    // survives the cast, since the server reads the low 16 bits as signed.
    const uint32_t v[] = {uint32_t(k.x - Left), uint32_t(k.y - Top), uint32_t(k.sized ? k.width + Left + Right : 1),
                          uint32_t(k.sized ? k.height + Top + Bottom : 1)};
    xcb_configure_window(c, k.frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
    const uint32_t s[] = {uint32_t(k.width), uint32_t(k.height)};
    // The client gets its full size even while the frame is still 1 x 1; the frame merely clips
    // it.
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, s);
    sendConfigureNotify(w, k);
}

// A client's requested place is its frame's corner unless it asks for static gravity (ICCCM).
bool staticGravity(xcb_window_t w)
{
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
    bool result = false;
    // The length is in bytes, so all 18 words have to be there (72 bytes). A missing or shorter
    // property counts as not static.
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 18 * 4) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
        // The last word holds the gravity, and it is valid only if its flag in the first word is
        // set.
        result = (v[0] & (1u << 9)) && v[17] == XCB_GRAVITY_STATIC;
    }
    free(r);
    return result;
}

void manage(xcb_window_t w, int frameDelay, int announceDelay)
{
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    // No geometry means the window vanished between its request and this call, so no entry is made
    // for it.
    if (!g)
        return;
    Client& k = clients[w];
    const bool fixed = staticGravity(w);
    // A request for 100,100 puts the frame's corner there and the client at 103,122. With static
    // gravity the client itself stays at 100,100 and the frame goes to 97,78.
    k.x = g->x + (fixed ? 0 : Left);
    k.y = g->y + (fixed ? 0 : Top);
    k.width = g->width;
    k.height = g->height;
    free(g);
    if (k.frame == XCB_NONE) {
        k.frame = xcb_generate_id(c);
        // Once reparented, the client's requests are redirected through its parent, no longer
        // through the root. Without this mask the server would carry out its configure requests
        // directly, past the frame.
        const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, k.frame, root, int16_t(k.x - Left), int16_t(k.y - Top), 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
        // Should this process end, the server hands the client back to the root instead of
        // destroying it along with the frame.
        xcb_change_save_set(c, XCB_SET_MODE_INSERT, w);
        xcb_reparent_window(c, w, k.frame, Left, Top);
    }
    k.sized = k.announced = false;
    // The second delay starts where the first ends: with the defaults, the frame is sized 1500 ms
    // after the map request and announced after 3000 ms.
    k.sizeAt = now() + frameDelay;
    k.announceAt = k.sizeAt + announceDelay;
    // Extents left from an earlier mapping would look like an announcement already made.
    xcb_delete_property(c, w, atom("_NET_FRAME_EXTENTS"));
    const uint32_t state[] = {1, XCB_NONE}; // NormalState
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("WM_STATE"), atom("WM_STATE"), 32, 2, state);
    xcb_map_window(c, w);
    xcb_map_window(c, k.frame);
    placeFrame(w, k);
}

void unmanage(xcb_window_t w, bool destroyed)
{
    const auto it = clients.find(w);
    // A window that is destroyed while mapped is reported twice, first as unmapped and then as
    // destroyed. The second call finds no entry and ends here.
    if (it == clients.end())
        return;
    if (!destroyed) {
        // The client must leave the frame before the frame is destroyed, since destroying a window
        // destroys its children too.
        xcb_reparent_window(c, w, root, int16_t(it->second.x), int16_t(it->second.y));
        xcb_delete_property(c, w, atom("WM_STATE"));
        xcb_delete_property(c, w, atom("_NET_FRAME_EXTENTS"));
    }
    xcb_destroy_window(c, it->second.frame);
    clients.erase(it);
}

} // namespace

int main(int argc, char** argv)
{
    const int frameDelay = argc > 1 ? std::atoi(argv[1]) : 1500;
    const int announceDelay = argc > 2 ? std::atoi(argv[2]) : 1500;
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root = screen->root;
    // The server lets only one client select substructure redirection on the root. The checked
    // request waits for the answer, so a refusal is known before anything else is set up.
    const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    if (xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, mask)))
        return 1; // another window manager runs

    // Announced as an EWMH window manager that tells frame extents, as the usual ones do.
    const xcb_window_t check = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, check, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // EWMH wants the property on both windows, each naming the check window, so that a client can
    // tell a live window manager from a leftover property on the root.
    for (xcb_window_t w : {root, check})
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32, 1, &check);
    const char name[] = "late_wm";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, check, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, sizeof name - 1, name);
    const xcb_atom_t supported[] = {atom("_NET_SUPPORTED"), atom("_NET_FRAME_EXTENTS"), atom("_NET_SUPPORTING_WM_CHECK"),
                                    atom("_NET_WM_NAME")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 4, supported);
    xcb_set_selection_owner(c, check, atom("WM_S0"), XCB_CURRENT_TIME);
    // EWMH fixes this order: left, right, top, bottom.
    const uint32_t extents[] = {Left, Right, Top, Bottom};
    xcb_flush(c);

    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        // Each turn does what is due, finds the nearest deadline still ahead, then handles one
        // event or sleeps. With no deadline left, next stays -1 and poll waits for the server
        // alone.
        long long next = -1;
        for (auto& [w, k] : clients) {
            if (!k.sized && now() >= k.sizeAt) {
                k.sized = true;
                placeFrame(w, k);
            }
            // Tested after the sizing above, so an announcement delay of 0 has both steps done in
            // the same turn.
            if (k.sized && !k.announced && now() >= k.announceAt) {
                k.announced = true;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, 4, extents);
            }
            const long long due = !k.sized ? k.sizeAt : !k.announced ? k.announceAt : -1;
            if (due >= 0 && (next < 0 || due < next))
                next = due;
        }
        // Requests wait in xcb's buffer until flushed; without this they could sit there while
        // poll sleeps.
        xcb_flush(c);
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        // Sleeping is allowed only when xcb has no event left: one already read into its queue
        // would not wake poll.
        if (!e) {
            if (xcb_connection_has_error(c))
                return 0;
            // A deadline that has passed since the loop above gives 0, because a negative timeout
            // would make poll wait without end.
            poll(&p, 1, next < 0 ? -1 : int(std::max(0LL, next - now())));
            continue;
        }
        // The top bit marks events sent by other clients and is masked off. Errors arrive with
        // type 0 and fall to the default, so a request on a window that has just vanished doesn't
        // end the program.
        switch (e->response_type & ~0x80) {
        case XCB_MAP_REQUEST:
            manage(reinterpret_cast<xcb_map_request_event_t*>(e)->window, frameDelay, announceDelay);
            break;
        case XCB_CONFIGURE_REQUEST: {
            auto* r = reinterpret_cast<xcb_configure_request_event_t*>(e);
            const auto it = clients.find(r->window);
            if (it == clients.end()) {
                // Not ours (yet): as asked.
                std::vector<uint32_t> v;
                uint16_t m = 0;
                const std::pair<uint16_t, int> fields[] = {{XCB_CONFIG_WINDOW_X, r->x}, {XCB_CONFIG_WINDOW_Y, r->y},
                                                           {XCB_CONFIG_WINDOW_WIDTH, r->width}, {XCB_CONFIG_WINDOW_HEIGHT, r->height}};
                for (const auto& [bit, value] : fields) {
                    // Only the requested fields are passed on, in the order of their bits. A
                    // request for width and height alone gives two values and a mask of 12.
                    if (r->value_mask & bit) {
                        m |= bit;
                        v.push_back(uint32_t(value));
                    }
                }
                xcb_configure_window(c, r->window, m, v.data());
                break;
            }
            // Fields the client didn't ask for keep their stored values. The stage isn't touched
            // either, so a client that moves before its frame is sized gets a moved frame of 1 x
            // 1.
            Client& k = it->second;
            const bool fixed = staticGravity(r->window);
            if (r->value_mask & XCB_CONFIG_WINDOW_X)
                k.x = r->x + (fixed ? 0 : Left);
            if (r->value_mask & XCB_CONFIG_WINDOW_Y)
                k.y = r->y + (fixed ? 0 : Top);
            if (r->value_mask & XCB_CONFIG_WINDOW_WIDTH)
                k.width = r->width;
            if (r->value_mask & XCB_CONFIG_WINDOW_HEIGHT)
                k.height = r->height;
            placeFrame(r->window, k);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
            // An unmapping is reported through the root as well as through the frame, and only the
            // frame's report counts. The count comes before the index operator, which would
            // otherwise add an entry for an unknown window.
            if (u->event != root && clients.count(u->window) && u->event == clients[u->window].frame)
                unmanage(u->window, false);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            unmanage(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window, true);
            break;
        default:
            break;
        }
        free(e);
    }
}
