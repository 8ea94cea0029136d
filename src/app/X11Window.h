#pragma once

#include <QMargins>

class QWidget;

namespace tendelo {

// Keeps a window out of the taskbar (EWMH skip state), and with `pagerToo` out of the pager.
// Window managers drop _NET_WM_STATE when a window is withdrawn, so this is needed at every
// showing: before the window is mapped the states are merged into its _NET_WM_STATE (the window
// manager reads them when it takes the window); once it is mapped the window manager is asked by
// a client message. Does nothing off X11.
void skipTaskbar(QWidget* window, bool pagerToo);
// The strip's old name for the same: taskbar and pager.
inline void skipTaskbarAndPager(QWidget* window);

// The frame the window manager drew around the window, as it announces it on the window
// (_NET_FRAME_EXTENTS), read from the X server now; null when none is announced (yet) or off X11.
// Qt keeps the first answer it got, which can be the null one of a window not framed yet.
QMargins announcedFrame(QWidget* window);

// Sets the window's _NET_WM_WINDOW_OPACITY (0..255) on the X server at once, shown or hidden:
// compositors read it from there.
void setOpacityProperty(QWidget* window, int level);

inline void skipTaskbarAndPager(QWidget* window)
{
    skipTaskbar(window, true);
}

} // namespace tendelo
