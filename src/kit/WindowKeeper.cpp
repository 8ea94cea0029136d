#include "kit/WindowKeeper.h"

#include "kit/X11Window.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tendelo {

namespace {
// The program's own top-level windows: not menus, tooltips or the tray icon's docked window.
bool isProgramWindow(const QWidget* w)
{
    if (!w || !w->isWindow() || w->testAttribute(Qt::WA_DontShowOnScreen))
        return false;
    if (w->windowFlags() & Qt::BypassWindowManagerHint)
        return false; // the tray icon, which its host embeds
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
}

QWidget* widgetOf(const QWindow* window)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowHandle() == window)
            return w;
    }
    return nullptr;
}

bool isModal(const QWidget* w)
{
    return w->isModal() || w->windowModality() != Qt::NonModal;
}
} // namespace

void WindowKeeper::install()
{
    static QPointer<WindowKeeper> keeper;
    if (keeper || !qApp)
        return;
    keeper = new WindowKeeper(qApp);
    qApp->installEventFilter(keeper);
}

bool WindowKeeper::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        // Sent before the window is mapped: the states go into its property, where the window
        // manager reads them when it takes the window.
        if (watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (isProgramWindow(w)) {
                skipTaskbar(w, w->property(SkipPager).toBool());
                toCurrentDesktop(w);
            }
        }
        break;
    case QEvent::Expose:
        // Mapped and managed now: ask once more, in case the window manager's clean-up after the
        // last withdrawal came after the property was written.
        if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed() && !asked_.contains(window)) {
            QWidget* w = widgetOf(window);
            if (isProgramWindow(w)) {
                asked_.insert(window);
                connect(window, &QObject::destroyed, this, &WindowKeeper::forget, Qt::UniqueConnection);
                skipTaskbar(w, w->property(SkipPager).toBool());
            }
        }
        break;
    case QEvent::Hide:
        if (watched->isWidgetType()) {
            if (auto* w = static_cast<QWidget*>(watched); w->isWindow())
                asked_.remove(w->windowHandle());
        }
        break;
    case QEvent::WindowStateChange:
        if (watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (isProgramWindow(w) && isModal(w) && (w->windowState() & Qt::WindowMinimized)) {
                // Not from inside the state change itself.
                QTimer::singleShot(0, w, [w] {
                    if (w->isVisible() && (w->windowState() & Qt::WindowMinimized))
                        showInFront(w);
                });
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WindowKeeper::forget(QObject* window)
{
    asked_.remove(static_cast<QWindow*>(window));
}

void showInFront(QWidget* window)
{
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace tendelo
