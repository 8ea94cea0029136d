#include "app/TrayHosts.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>

namespace tendelo {

namespace {
constexpr char Watcher[] = "org.kde.StatusNotifierWatcher";
} // namespace

TrayHosts::TrayHosts(QObject* parent) : QObject(parent)
{
    // Qt's X11 connection follows the tray selection's owner and says when it changes: a new
    // owner announced, or the old one's window destroyed.
    if (QObject* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface())) {
        if (native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
            connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SIGNAL(changed()));
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QString watcher = QString::fromLatin1(Watcher);
    auto* names = new QDBusServiceWatcher(watcher, bus,
                                          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
                                          this);
    connect(names, &QDBusServiceWatcher::serviceRegistered, this, &TrayHosts::changed);
    connect(names, &QDBusServiceWatcher::serviceUnregistered, this, &TrayHosts::changed);
    // Where the watcher outlives the host (KDE keeps it in a daemon of its own), the host's
    // restart shows only in the watcher's signals.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        bus.connect(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, QLatin1String(signal), this,
                    SLOT(busSaidSo()));
    }
}

} // namespace tendelo
