// The program on a real desktop (Xvfb, openbox, trayer as XEmbed tray): the tray icon and its
// menu during modal windows and message boxes, windows minimised by the window manager, the
// skip-taskbar state at every showing (read back from the X server), the strip's hints while
// another window is active, and the light in the tray icon.
#include "fakes/Fakes.h"
#include "ProgramSandbox.h"
#include "Shots.h"
#include "XServer.h"

#include "addons/TForm7.h"
#include "app/TForm1.h"
#include "kit/WindowKeeper.h"
#include "records/TForm11.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace tendelo;
using namespace tendelo::test;

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 30000)
{
    return QTest::qWaitFor(condition, ms);
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList& args)
{
    run(QStringLiteral("xdotool"), args);
}

QString xprop(WId id, const char* property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QLatin1String(property)});
}

// What the window manager says of a window: "Normal", "Iconic", or empty when withdrawn.
QString wmState(QWidget& w)
{
    const QString out = xprop(w.winId(), "WM_STATE");
    const qsizetype at = out.indexOf(QLatin1String("window state: "));
    return at < 0 ? QString() : out.mid(at + 14).section('\n', 0, 0).trimmed();
}

bool skipsTaskbar(QWidget& w, bool pagerToo)
{
    const QString state = xprop(w.winId(), "_NET_WM_STATE");
    return state.contains("_NET_WM_STATE_SKIP_TASKBAR") && (!pagerToo || state.contains("_NET_WM_STATE_SKIP_PAGER"));
}

QWidget* trayWindow()
{
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->inherits("QSystemTrayIconSys"))
            return w;
    }
    return nullptr;
}

bool docked()
{
    QWidget* w = trayWindow();
    if (!w || !w->isVisible())
        return false;
    const QString out = run("xwininfo", {"-children", "-id", QString::number(w->winId())});
    const qsizetype at = out.indexOf("Parent window id:");
    return at >= 0 && !out.mid(at, out.indexOf('\n', at) - at).contains("(the root window)");
}

pid_t startTrayHost()
{
    return spawnOn(qEnvironmentVariable("DISPLAY"),
                   {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                    "--SetDockType", "true", "--expand", "false"});
}

// Clicks on the docked icon, as a user would (the icon's window is looked up afresh: Qt makes a
// new one whenever the tray host announces itself).
void clickIcon(int button, int times = 1, int y = 4)
{
    // Docked, and the same window for a moment: a host may announce itself twice at its start.
    WId icon = 0;
    ASSERT_TRUE(waitFor([&] {
        if (!docked())
            return false;
        const WId now = trayWindow()->winId();
        if (now != icon) {
            icon = now;
            QTest::qWait(300);
            return false;
        }
        return true;
    }, 10000));
    xdotool({"mousemove", "--window", QString::number(trayWindow()->winId()), "4", QString::number(y), "click", "--repeat",
             QString::number(times), "--delay", "80", QString::number(button)});
}

// A real click on a command of an open menu.
void clickEntry(QMenu* menu, const char* name)
{
    for (QAction* a : menu->actions()) {
        if (a->objectName() == QLatin1String(name)) {
            const QPoint p = menu->mapToGlobal(menu->actionGeometry(a).center());
            xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
            return;
        }
    }
    ADD_FAILURE() << "no entry " << name;
}

// What openbox's minimise button does: WM_CHANGE_STATE to IconicState.
void minimiseByItsButton(QWidget& w)
{
    xdotool({"windowminimize", QString::number(w.winId())});
}

// Runs `script` inside the modal loop that the next statement starts.
void insideModalLoop(std::function<void()> script)
{
    QTimer::singleShot(0, qApp, std::move(script));
}

// Makes `w` the active window, asking again while the window manager has not done it yet.
bool activate(QWidget& w)
{
    return waitFor([&] {
        w.activateWindow();
        return waitFor([&] { return QApplication::activeWindow() == &w; }, 1000);
    }, 30000);
}

// Counts the times a window was minimised.
struct MinimiseCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::WindowStateChange) {
            auto* w = qobject_cast<QWidget*>(parent());
            if (w && (w->windowState() & Qt::WindowMinimized))
                ++count;
        }
        return false;
    }
    explicit MinimiseCounter(QWidget* w) : QObject(w) { w->installEventFilter(this); }
};

class DesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.ok());
        sandbox.answer = false;
        WindowKeeper::install();
    }
    void TearDown() override
    {
        if (host > 0)
            stopProcess(host);
    }
    void startTray()
    {
        host = startTrayHost();
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    }

    static void showWithRestartLog(TForm1& strip, TForm11& restartLog)
    {
        FormSet forms;
        forms.form11 = &restartLog;
        strip.setForms(forms);
        strip.show();
    }

    ProgramSandbox sandbox;
    FakeProbe probe;
    FakeShell shell;
    pid_t host = -1;
};

TEST_F(DesktopTest, TheTrayWorksWhileAModalWindowOrAMessageBoxIsOpen)
{
    startTray();
    TForm1 strip(probe, shell);
    TForm11 restartLog;
    showWithRestartLog(strip, restartLog);
    ASSERT_TRUE(waitFor(docked)) << "the icon did not dock";
    QMenu* menu = strip.popupMenu();

    // Last Restart, modal from the menu bar; from the tray menu meanwhile it is refused.
    bool menuOpened = false;
    bool refused = false;
    insideModalLoop([&] {
        if (waitFor([&] { return wmState(restartLog) == "Normal"; })) {
            clickIcon(3);
            menuOpened = waitFor([&] { return menu->isVisible(); });
            QTest::qWait(200);
            clickEntry(menu, "RestartLog2");
            refused = waitFor([&] { return sandbox.texts().contains("Cannot make a visible window modal."); });
        }
        restartLog.closeWindow();
    });
    strip.runHandler("RestartLog1Click");
    EXPECT_TRUE(menuOpened) << "no tray menu during the modal window";
    EXPECT_TRUE(refused);
    EXPECT_FALSE(restartLog.isVisible());

    // A message box: the double-click hides and shows the strip, the menu reaches "Exit".
    QMessageBox box(QMessageBox::NoIcon, "Ten.delo 1.8b", "A box");
    box.addButton("OK", QMessageBox::AcceptRole);
    bool hidden = false, shown = false, asked = false;
    menuOpened = false;
    insideModalLoop([&] {
        if (waitFor([&] { return wmState(box) == "Normal"; })) {
            clickIcon(1, 2);
            hidden = waitFor([&] { return !strip.isVisible(); });
            QTest::qWait(500); // two double-clicks are not one quadruple click
            clickIcon(1, 2);
            shown = waitFor([&] { return strip.isVisible(); });
            clickIcon(3);
            menuOpened = waitFor([&] { return menu->isVisible(); });
            QTest::qWait(200);
            clickEntry(menu, "Exit2");
            asked = waitFor([&] { return sandbox.texts().contains("Do you really want to quit?"); });
        }
        box.done(0);
    });
    box.exec();
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(menuOpened) << "no tray menu during the message box";
    EXPECT_TRUE(asked);
    EXPECT_TRUE(strip.isVisible()); // answered No
}

TEST_F(DesktopTest, TheRightButtonBringsTheStripToTheFrontThenOpensTheMenu)
{
    startTray();
    TForm1 strip(probe, shell);
    strip.show();
    QWidget other;
    other.resize(400, 300);
    other.show();
    ASSERT_TRUE(waitFor([&] { return wmState(other) == "Normal" && wmState(strip) == "Normal"; }));
    ASSERT_TRUE(activate(other));

    // After a check that found the application answering: the icon shows the green light.
    probe.answer = true;
    strip.watchdog().timer1Timer();

    clickIcon(3, 1, 18); // low on the icon, so that the menu leaves it in sight
    EXPECT_TRUE(waitFor([&] { return strip.popupMenu()->isVisible(); }));
    const auto activeOnX = [&] {
        return run("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).endsWith(QStringLiteral("0x%1").arg(strip.winId(), 0, 16));
    };
    EXPECT_TRUE(waitFor(activeOnX)) << run("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).toStdString();

    // For the gallery: the menu under the icon in the tray at the screen's top right.
    QTest::qWait(300);
    QProcess grab;
    grab.start("import", {"-window", "root", "png:-"});
    grab.waitForFinished(15000);
    const QImage shot = QImage::fromData(grab.readAllStandardOutput(), "PNG");
    const QRect menu = strip.popupMenu()->frameGeometry();
    const int right = strip.screen()->geometry().right();
    saveShot(shot.copy(QRect(QPoint(menu.left() - 10, 0), QPoint(right, menu.bottom() + 10))), "tray-menu.png");
    strip.popupMenu()->hide();
}

TEST_F(DesktopTest, AMinimisedModalWindowComesBackAtOnce)
{
    // Minimised, a modal window would leave the strip disabled and nothing on the screen.
    // (Openbox here minimises a modal message box; it refuses the request for the program's own
    // windows, which are transient for the program's group, so they cannot be lost that way.)
    QMessageBox box(QMessageBox::NoIcon, "Ten.delo 1.8b", "A box");
    box.addButton("OK", QMessageBox::AcceptRole);
    bool minimised = false, back = false;
    insideModalLoop([&] {
        MinimiseCounter counter(&box);
        if (waitFor([&] { return wmState(box) == "Normal"; })) {
            // Asked again while unanswered: a request that comes while the window manager is
            // still busy with the new window can go unheeded.
            for (int tries = 0; tries < 10 && !minimised; ++tries) {
                minimiseByItsButton(box);
                minimised = waitFor([&] { return counter.count > 0; }, 3000);
            }
            back = waitFor([&] { return wmState(box) == "Normal" && !box.isMinimized() && box.isVisible(); });
        }
        box.done(0);
    });
    box.exec();
    if (!minimised)
        GTEST_SKIP() << "the window manager did not minimise the box: nothing to judge";
    EXPECT_TRUE(back) << "the message box stayed minimised";
}

// Openbox draws a minimise button on the Last Restart window too. Pressed, it takes the window
// out of view and ends its modal run; the window's menu entry brings it back.
TEST_F(DesktopTest, TheLastRestartWindowMinimisesAndComesBackByItsEntry)
{
    TForm1 strip(probe, shell);
    TForm11 restartLog;
    showWithRestartLog(strip, restartLog);

    bool minimised = false;
    insideModalLoop([&] {
        if (waitFor([&] { return wmState(restartLog) == "Normal"; })) {
            for (int tries = 0; tries < 10 && !minimised; ++tries) {
                minimiseByItsButton(restartLog);
                minimised = waitFor([&] { return !restartLog.isVisible(); }, 3000);
            }
        }
        if (!minimised)
            restartLog.done(0);
    });
    strip.runHandler("RestartLog2Click"); // returns when the modal run ends
    EXPECT_TRUE(minimised) << "the minimise button did nothing";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    bool back = false;
    insideModalLoop([&] {
        back = waitFor([&] { return wmState(restartLog) == "Normal" && !restartLog.isMinimized(); });
        restartLog.done(0);
    });
    strip.runHandler("RestartLog1Click");
    EXPECT_TRUE(back) << "the window did not come back by its entry";
}

TEST_F(DesktopTest, EveryWindowStaysOffTheTaskbarAtEveryShowing)
{
    startTray();
    TForm1 strip(probe, shell);
    TForm7 uptime;
    FormSet forms;
    forms.form7 = &uptime;
    strip.setForms(forms);
    strip.show();
    ASSERT_TRUE(waitFor(docked));
    const auto stripSkips = [&] { return strip.isVisible() && wmState(strip) == "Normal" && skipsTaskbar(strip, true); };
    EXPECT_TRUE(waitFor(stripSkips)) << "first showing";

    // Hidden and shown from the menus.
    strip.runHandler("minimize1Click");
    ASSERT_TRUE(waitFor([&] { return wmState(strip).isEmpty(); }));
    strip.runHandler("maximize1Click");
    EXPECT_TRUE(waitFor(stripSkips)) << "after minimize and maximize";

    // Minimised by the window manager: the strip goes to the tray and comes back from there.
    // Asked again while it has not happened: openbox may drop a request that comes as it is busy
    // with the window.
    ASSERT_TRUE(waitFor([&] {
        minimiseByItsButton(strip);
        return waitFor([&] { return !strip.isVisible(); }, 1000);
    }, 30000));
    clickIcon(1, 2);
    EXPECT_TRUE(waitFor(stripSkips)) << "after the tray's double-click";

    // The tray host restarts: the strip is shown again.
    strip.runHandler("minimize2Click");
    stopProcess(host);
    ASSERT_TRUE(waitFor([] { return !docked(); }));
    host = startTrayHost();
    EXPECT_TRUE(waitFor(stripSkips, 10000)) << "after the tray host came back";

    // Another window, closed and opened again.
    strip.runHandler("Uptime1Click");
    EXPECT_TRUE(waitFor([&] { return wmState(uptime) == "Normal" && skipsTaskbar(uptime, false); }));
    uptime.close();
    ASSERT_TRUE(waitFor([&] { return wmState(uptime).isEmpty(); }));
    strip.runHandler("WindowsUptime1Click");
    EXPECT_TRUE(waitFor([&] { return wmState(uptime) == "Normal" && skipsTaskbar(uptime, false); })) << "uptime again";

    // A message box, twice.
    for (int i = 0; i < 2; ++i) {
        QMessageBox box(QMessageBox::NoIcon, "Ten.delo 1.8b", "A box");
        box.addButton("OK", QMessageBox::AcceptRole);
        bool skips = false;
        insideModalLoop([&] {
            skips = waitFor([&] { return wmState(box) == "Normal" && skipsTaskbar(box, false); });
            box.done(0);
        });
        box.exec();
        EXPECT_TRUE(skips) << "message box " << i;
    }
}

TEST_F(DesktopTest, TheStripsHintsShowWhileAnotherWindowIsActive)
{
    TForm1 strip(probe, shell);
    strip.show();
    QWidget other;
    other.setGeometry(0, 0, 300, 200);
    other.show();
    ASSERT_TRUE(waitFor([&] { return wmState(other) == "Normal" && wmState(strip) == "Normal"; }));
    ASSERT_TRUE(activate(other));

    struct Case {
        const char* control;
        const char* hint;
    } const cases[] = {{"Edit2", "No. of restarts / No. of tests performed"}, {"einoffline", "App is not running"}};
    for (const Case& c : cases) {
        QWidget* control = strip.findChild<QWidget*>(c.control);
        // Pointed at again while no hint shows: the strip may still be on its way to its place.
        EXPECT_TRUE(waitFor([&] {
            const QPoint p = control->mapToGlobal(QPoint(control->width() / 2, control->height() / 2));
            xdotool({"mousemove", QString::number(p.x()), QString::number(p.y() - 3)});
            xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
            return waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == c.hint; }, 3000);
        }, 30000)) << c.control << ": " << QToolTip::text().toStdString();
        EXPECT_EQ(QApplication::activeWindow(), &other);
    }
}

// The middle of the 32 x 32 icon the window manager draws in the strip's title bar, as the X
// server holds it (_NET_WM_ICON: width, height, then ARGB pixels).
QColor titleBarBall(QWidget& w)
{
    const QString out = run("xprop", {"-id", QString::number(w.winId()), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    const QStringList v = out.section('=', 1).split(',', Qt::SkipEmptyParts);
    if (v.size() < 2 + 32 * 32 || v[0].trimmed() != "32" || v[1].trimmed() != "32")
        return {};
    return QColor::fromRgba(v[2 + 15 * 32 + 15].trimmed().toUInt());
}

TEST_F(DesktopTest, TheTrayAndTitleBarIconsCarryTheLightAndTheTrayTheCounters)
{
    TForm1 strip(probe, shell);
    strip.show();
    const auto ball = [&] { return strip.trayIcon()->icon().pixmap(32, 32).toImage().pixelColor(15, 15); };
    const auto red = [](QColor c) { return c.red() > 150 && c.green() < 80; };
    const auto green = [](QColor c) { return c.green() > 120 && c.red() < 80; };
    EXPECT_TRUE(red(ball())) << "before the first check";
    EXPECT_TRUE(waitFor([&] { return red(titleBarBall(strip)); })) << "title bar before the first check";
    EXPECT_EQ(strip.trayIcon()->toolTip(), "Tendelo v1.8b - running -");

    struct Step {
        bool answers;
        bool greenAfter;
        const char* tip;
    } const steps[] = {{true, true, "Tendelo v1.8b - running -\n0/1"}, {false, false, "Tendelo v1.8b - running -\n1/1"}};
    strip.watchdog().setCountsForTesting(0, 0);
    for (const Step& s : steps) {
        probe.answer = s.answers;
        strip.watchdog().timer1Timer();
        EXPECT_EQ(green(ball()), s.greenAfter) << s.tip;
        EXPECT_EQ(red(ball()), !s.greenAfter) << s.tip;
        EXPECT_TRUE(waitFor([&] { return green(titleBarBall(strip)) == s.greenAfter && red(titleBarBall(strip)) != s.greenAfter; }))
            << "title bar: " << s.tip;
        EXPECT_EQ(strip.trayIcon()->toolTip(), s.tip);
    }
}

} // namespace
