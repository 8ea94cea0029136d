#pragma once

#include <QObject>

namespace tendelo {

// Tells when a tray host comes or goes: the XEmbed tray of the screen (trayer, the panels' system
// trays) announcing itself or its window going away, and the StatusNotifier watcher on the session
// bus (xfce4-panel's status tray, waybar) or a host registering with it (KDE Plasma) appearing or
// leaving. After any of these the tray icon may have nowhere to live, or live anew in a host that
// does not know what was hidden.
class TrayHosts : public QObject {
    Q_OBJECT
public:
    explicit TrayHosts(QObject* parent = nullptr);

signals:
    void changed();

private slots:
    void busSaidSo() { emit changed(); }
};

} // namespace tendelo
