#pragma once

#include "platform/probe/WindowProbe.h"

#include <memory>

namespace tendelo {

// The accessibility-bus backend (AT-SPI): sees the windows of every program whose toolkit bridge
// is on (GTK 3 and GTK 4 by default, Qt when asked to), whatever display server they draw on, so
// native Wayland windows too. A window is found by its accessible name, which those toolkits set
// to the exact title, and asked with a call the program's GUI thread must answer.
//
// NotFound, at once, when there is no session bus, no accessibility bus or no registry on it;
// accessibility is never switched on for the session. Needs a QCoreApplication. The caller
// blocks while the probe waits, as with the X11 ping; the search's answers are handled on a
// thread of the probe's own, so nothing of the caller's runs meanwhile.
std::unique_ptr<WindowProbe> makeAtspiWindowProbe(int timeoutMs = WindowProbe::DefaultTimeoutMs);

} // namespace tendelo
