#pragma once

#include <QByteArray>
#include <QList>

namespace tendelo::session {

// A Wayland session: XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set. There a native
// Wayland window cannot be looked up or pinged by another program; XWayland windows can.
bool isWayland();

// Called first thing in main, before the application object exists: notes which of the X11
// variables the user set, and on a Wayland session sends our own windows through XWayland
// (QT_QPA_PLATFORM=xcb) unless a Qt platform was chosen (the variable or -platform) or there is
// no XWayland display. The strip's
// placement, opacity and taskbar hints are X11 properties.
void prepareOwnWindows(int argc, char** argv);

// The environment for a program we start, as NAME=VALUE entries: ours, and on a Wayland session
// the variables that send GTK, Qt, SDL, Firefox and Electron programs to X11, each one only when
// the user had not set it, so that the program's window can be found and pinged.
QList<QByteArray> environmentForStartedProgram();

// The variables and the values that choose X11, in the order they are added.
struct Preference {
    const char* name;
    const char* value;
};
const QList<Preference>& x11Preferences();

// For tests: forget what prepareOwnWindows noted, so that the environment as it is now counts
// as the user's.
void resetForTesting();

} // namespace tendelo::session
