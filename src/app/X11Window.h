#pragma once

class QWidget;

namespace tendelo {

// Keeps a window out of the taskbar and the pager (EWMH skip states). Before the first showing
// the states go into the window's _NET_WM_STATE; afterwards the window manager is asked.
// Does nothing off X11.
void skipTaskbarAndPager(QWidget* window);

// Sets the window's _NET_WM_WINDOW_OPACITY (0..255) on the X server at once, shown or hidden:
// compositors read it from there.
void setOpacityProperty(QWidget* window, int level);

} // namespace tendelo
