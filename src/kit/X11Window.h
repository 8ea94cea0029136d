#pragma once

#include <QMargins>
#include <QRect>

#include <optional>

class QWidget;

namespace tendelo {

// Keeps a window out of the taskbar (EWMH skip state), and with `pagerToo` out of the pager.
// Window managers drop _NET_WM_STATE when a window is withdrawn, so this is needed at every
// showing: before the window is mapped the states are merged into its _NET_WM_STATE (the window
// manager reads them when it takes the window); once it is mapped the window manager is asked by
// a client message. Does nothing off X11.
void skipTaskbar(QWidget* window, bool pagerToo);
// Puts a window on the desktop the user is on now (EWMH _NET_WM_DESKTOP): a window shown from a
// menu comes where the menu was chosen, not to the desktop it was last seen on. Does nothing off
// X11 or without desktops.
void toCurrentDesktop(QWidget* window);

// The strip's old name for the same: taskbar and pager.
inline void skipTaskbarAndPager(QWidget* window);

// The frame around a window as the X server has it now. `measured` is what lies between the
// client and the outer edge of its top-level ancestor (the frame window a reparenting window
// manager made, or the client itself); `announced` is what the window manager announces on the
// client (_NET_FRAME_EXTENTS). Both are empty off X11 or at a scaled resolution.
// No side of the frame is negative: anything else was read from a frame not yet made.
inline bool noNegativeSide(const QMargins& m)
{
    return m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
}

struct FrameReading {
    bool onX11 = false;
    std::optional<QMargins> measured;
    std::optional<QMargins> announced;

    // The frame when the two agree and no side is negative. A window manager busy taking a window
    // can hold the client in a frame not yet sized (a frame of 1 x 1 pixels gives sides of minus
    // the client's size), and announce the extents only later; Qt takes whatever it reads first.
    std::optional<QMargins> settled() const;
};
FrameReading readFrame(QWidget* window);

// The window's client area as the X server has it now, in root coordinates; nothing off X11, at
// a scaled resolution, or when the window is not there. Qt reports the geometry it asked for as
// soon as it asks, and keeps it when the window manager never carries the request out.
std::optional<QRect> serverGeometry(QWidget* window);
// Asks the X server (and so the window manager) for that client area directly, past Qt, which
// does not ask again for a geometry it believes it has; false where serverGeometry has nothing.
bool requestGeometry(QWidget* window, const QRect& client);

// Sets the window's _NET_WM_WINDOW_OPACITY (0..255) on the X server at once, shown or hidden:
// compositors read it from there.
void setOpacityProperty(QWidget* window, int level);

inline void skipTaskbarAndPager(QWidget* window)
{
    skipTaskbar(window, true);
}

} // namespace tendelo
