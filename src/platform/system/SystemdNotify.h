#pragma once

#include <QString>

class QObject;

// Tells the service manager (a systemd user unit of Type=notify) how the program is doing.
// Started any other way (no NOTIFY_SOCKET in the environment), every call does nothing.
namespace tendelo::systemd {

// Whether a service manager listens: then nobody may be there to answer a box.
bool underServiceManager();

// The program is up: its strip is shown.
void notifyReady();

// The program is ending (the shutdown entry is still to come).
void notifyStopping();

// When the manager asked for keep-alive messages (WatchdogSec=, seen as WATCHDOG_USEC), sends
// them at half that interval from the calling thread's event loop, which also runs inside modal
// windows and boxes: a hung GUI thread sends none, and the manager ends and restarts the program.
// The timer belongs to `owner`.
void startKeepAlive(QObject* owner);

} // namespace tendelo::systemd
