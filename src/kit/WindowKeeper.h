#pragma once

#include <QObject>
#include <QSet>

class QWidget;
class QWindow;

namespace tendelo {

// Keeps every window of the program reachable and out of the taskbar, whatever the window
// manager does to it:
// - at every showing (after a hide and show too, message boxes included) the window asks for
//   _NET_WM_STATE_SKIP_TASKBAR, and windows carrying the SkipPager property also for SKIP_PAGER;
// - a modal window minimised by the window manager (openbox draws a minimise button on every
//   window) comes back at once: minimised, it would leave the other windows disabled and nothing
//   on screen to close.
// One filter on the application object sees the events of all windows.
class WindowKeeper : public QObject {
    Q_OBJECT
public:
    // Set to true on a window that stays out of the pager as well.
    static constexpr char SkipPager[] = "tendeloSkipPager";

    // Installs the one keeper of the application; further calls do nothing.
    static void install();

    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void forget(QObject* window);

private:
    explicit WindowKeeper(QObject* parent) : QObject(parent) {}
    QSet<QWindow*> asked_; // mapped windows whose state was asked for since their last showing
};

// Shows a window and brings it to the front, restoring it first when the window manager has
// minimised it.
void showInFront(QWidget* window);

} // namespace tendelo
