/*
 * Sends state lines to the service manager through libsystemd, once each for start and end, and
 * repeatedly from a timer for the keep-alive.
 */
#include "platform/system/SystemdNotify.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tendelo::systemd {

bool underServiceManager()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

void notifyReady()
{
    sd_notify(0, "READY=1\nSTATUS=Watching");
}

void notifyStopping()
{
    sd_notify(0, "STOPPING=1\nSTATUS=Shutting down");
}

void startKeepAlive(QObject* owner)
{
    std::uint64_t usec = 0;
    // Only when the message is meant for this process (WATCHDOG_PID, when set, names it).
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    auto* timer = new QTimer(owner);
    timer->setTimerType(Qt::CoarseTimer);
    // Microseconds to milliseconds, halved: 30,000,000 gives 15,000 ms. Below 2000 the division
    // yields 0, which would fire on every pass of the event loop, hence the lower bound of 1.
    timer->setInterval(int(std::max<std::uint64_t>(1, usec / 2000)));
    QObject::connect(timer, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    timer->start();
    sd_notify(0, "WATCHDOG=1");
}

} // namespace tendelo::systemd
