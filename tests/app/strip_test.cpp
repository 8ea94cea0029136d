// The status strip under a real X server with openbox: its menus as data, the handlers they reach,
// its look on screen, opacity and skip-taskbar state, the tray icon with a real tray host, and the
// ways to end.
#include "fakes/Fakes.h"
#include "ProgramSandbox.h"
#include "Shots.h"
#include "XServer.h"

#include "kit/Form.h"
#include "app/Menus.h"
#include "kit/MessageBoxes.h"
#include "app/TForm1.h"
#include "info/Links.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace tendelo;
using namespace tendelo::test;

namespace {

QString xprop(WId id, const char* property)
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QLatin1String(property)});
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QImage screenshot()
{
    QProcess p;
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    p.waitForFinished(15000);
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

// Conditions are waited for; the limit is only how long a busy machine may take to get there.
bool waitFor(const std::function<bool()>& condition, int ms = 30000)
{
    return QTest::qWaitFor(condition, ms);
}

// "caption|name|handler" lines of a menu tree in list order; submenus nest with " > ".
void flatten(const QList<QAction*>& actions, const QString& path, QStringList& out)
{
    for (QAction* a : actions) {
        const QString caption = a->property("caption").toString();
        const QString here = path.isEmpty() ? caption : path + " > " + caption;
        if (a->menu()) {
            out << here + "|" + a->objectName() + "|" + a->menu()->objectName();
            flatten(a->menu()->actions(), here, out);
        } else {
            out << here + "|" + a->objectName() + "|" + (a->isSeparator() ? QStringLiteral("-") : a->property("handler").toString());
        }
    }
}

class StripTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.ok());
        sandbox.answer = false;
    }

    ProgramSandbox sandbox;
    FakeProbe probe;
    FakeShell shell;
};

TEST_F(StripTest, MenusMatchTheCommandTables)
{
    TForm1 strip(probe, shell);
    QStringList bar;
    flatten(strip.menuBar()->actions(), {}, bar);
    const QStringList expectedBar = {
        "&File|Progr1|Progr1",
        "&File > Settings|Settings1|Settings1",
        "&File > Settings > Application|ffnen1|ffnen1Click",
        "&File > Settings > -|N3|-",
        "&File > Settings > Alpha|Alpha1|Alpha1",
        "&File > Settings > Alpha > high|high1|high1Click",
        "&File > Settings > Alpha > middel|middel1|middel1Click",
        "&File > Settings > Alpha > low|low1|low1Click",
        "&File > Settings > Alpha > extra-low|extralow1|extralow1Click",
        "&File > -|N15|-",
        "&File > -|N7|-",
        "&File > minimize|minimize1|minimize1Click",
        "&File > -|N2|-",
        "&File > exit|exit1|exit1Click",
        "Add-On|AddOn1|AddOn1",
        "Add-On > Last Restart|RestartLog1|RestartLog1Click",
        "Add-On > -|N16|-",
        "Add-On > Log-File|LogFile1|LogFile1",
        "Add-On > Log-File > Show Log-File|ShowLogFile1|ShowLogFile1Click",
        "Add-On > Log-File > -|N13|-",
        "Add-On > Log-File > Delete Log-File|DeleteLogFile1|DeleteLogFile1Click",
        "Add-On > -|N11|-",
        "Add-On > Update-Check|UpdateCheck1|UpdateCheck1Click",
        "Add-On > -|N17|-",
        "Add-On > Windows-Uptime|Uptime1|Uptime1Click",
        "?|Donate1|Donate1",
        "? > Help!|Help1|Help1",
        "? > Help! > Anleitung (german only)|AnleitungManual1|AnleitungManual1Click",
        "? > Help! > -|N4|-",
        "? > Help! > F.A.Q. (german only)|FAQgermanonly1|FAQgermanonly1Click",
        "? > Help! > -|N5|-",
        "? > Help! > Help! (german)|Hilfe1|Hilfe1Click",
        "? > Help! > Help! (english)|Helpenglishonly1|Helpenglishonly1Click",
        "? > Help! > -|N6|-",
        "? > DONATE!|DONATE2|DONATE2",
        "? > DONATE! > PayPal|PayPal1|PayPal1Click",
        "? > DONATE! > Send a Beer!|SendaBeer1|SendaBeer1Click",
        "? > -|N1|-",
        "? > Tendelo-Homepage|TendeloHomepage1|TendeloHomepage1Click",
        "? > -|N12|-",
        "? > About|About1|About1Click",
    };
    EXPECT_EQ(bar, expectedBar);

    QStringList popup;
    flatten(strip.popupMenu()->actions(), {}, popup);
    const QStringList expectedPopup = {
        "Settings|Settings2|Settings2",
        "Settings > Alpha|Alpha2|Alpha2",
        "Settings > Alpha > high|high2|high2Click",
        "Settings > Alpha > middel|middel2|middle1Click",
        "Settings > Alpha > low|low2|low2Click",
        "Settings > Alpha > extra-low|extralow2|extralow2Click",
        "Settings > -|N8|-",
        "Settings > Application|Application1|Application1Click",
        "Add-On|AddOn2|AddOn2",
        "Add-On > Windows-Uptime|WindowsUptime1|WindowsUptime1Click",
        "Add-On > -|N10|-",
        "Add-On > Update-Check|UpdateCheck2|UpdateCheck2Click",
        "Window|Window1|Window1",
        "Window > maximize|maximize1|maximize1Click",
        "Window > minimize|minimize2|minimize2Click",
        "Log-File|LogFile2|LogFile2",
        "Log-File > Show Log-File|ShowLogFile2|ShowLogFile2Click",
        "Log-File > -|N14|-",
        "Log-File > Delete Log-File|DeleteLogFile2|DeleteLogFile2Click",
        "Last Restart|RestartLog2|RestartLog2Click",
        "-|N9|-",
        "Exit|Exit2|Exit2Click",
    };
    EXPECT_EQ(popup, expectedPopup);
    EXPECT_EQ(strip.trayIcon()->contextMenu(), strip.popupMenu());
}

TEST_F(StripTest, EveryCommandReachesItsOwnHandler)
{
    TForm1 strip(probe, shell);
    QString reached;
    strip.setHandlerSpyForTesting([&](const QString& h) {
        reached = h;
        return true;
    });
    int commands = 0;
    for (QWidget* root : {static_cast<QWidget*>(strip.menuBar()), static_cast<QWidget*>(strip.popupMenu())}) {
        for (QAction* a : root->findChildren<QAction*>()) {
            const QString handler = a->property("handler").toString();
            if (handler.isEmpty())
                continue;
            reached.clear();
            a->trigger();
            EXPECT_EQ(reached, handler) << a->objectName().toStdString();
            ++commands;
        }
    }
    EXPECT_EQ(commands, 20 + 13);

    // Double-clicks on both fields; none on the light.
    for (const char* name : {"Edit2", "Edit3"}) {
        reached.clear();
        QTest::mouseDClick(strip.findChild<QWidget*>(name), Qt::LeftButton);
        EXPECT_EQ(reached, QString(name) + "DblClick");
    }
    reached.clear();
    QTest::mouseDClick(strip.findChild<QWidget*>("eins"), Qt::LeftButton);
    EXPECT_TRUE(reached.isEmpty());
}

TEST_F(StripTest, AcceleratorsAreDistinctWithinAList)
{
    struct Case {
        std::vector<QString> captions, shown;
    } const cases[] = {
        {{"&File", "Add-On", "?"}, {"&File", "&Add-On", "?"}},
        {{"Anleitung (german only)", "-", "F.A.Q. (german only)", "-", "Help! (german)", "Help! (english)", "-"},
         {"&Anleitung (german only)", "-", "&F.A.Q. (german only)", "-", "&Help! (german)", "H&elp! (english)", "-"}},
        {{"high", "middel", "low", "extra-low"}, {"&high", "&middel", "&low", "&extra-low"}},
        {{"Show Log-File", "-", "Delete Log-File"}, {"&Show Log-File", "-", "&Delete Log-File"}},
        {{"Settings", "File", "Fi"}, {"&Settings", "&File", "F&i"}},
        {{"ab", "ba", "ab"}, {"&ab", "&ba", "ab"}}, // no letter left: no accelerator
    };
    for (const Case& c : cases)
        EXPECT_EQ(withAccelerators(c.captions), c.shown);
}

TEST_F(StripTest, SeparatorsFirstLastOrDoubledAreNotDrawn)
{
    TForm1 strip(probe, shell);
    strip.show();
    QMenu* file = strip.menuBar()->findChild<QMenu*>("Progr1");
    QMenu* help = strip.menuBar()->findChild<QMenu*>("Help1");
    ASSERT_TRUE(file && help);
    const auto drawn = [](QMenu* m, const char* name) {
        return !m->actionGeometry(m->findChild<QAction*>(name)).isEmpty();
    };
    file->popup(QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return file->isVisible() && drawn(file, "N2"); }));
    EXPECT_NE(drawn(file, "N15"), drawn(file, "N7")); // one line between Settings and minimize
    EXPECT_TRUE(drawn(file, "N2"));
    file->hide();
    help->popup(QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] {
        return help->isVisible() && !help->actions().isEmpty()
               && !help->actionGeometry(help->actions().first()).isEmpty();
    }));
    EXPECT_FALSE(drawn(help, "N6")); // the list ends with "Help! (english)"
    help->hide();
}

TEST_F(StripTest, LooksAsDesignedOnScreen)
{
    TForm1 strip(probe, shell);
    strip.runHandler("high1Click"); // opaque, so the pixels are the strip's own
    strip.show();
    QWidget* client = strip.centralWidget();
    EXPECT_EQ(client->size(), QSize(120, 16));
    EXPECT_EQ(strip.windowTitle(), "Tendelo 1.8b");
    EXPECT_FALSE(strip.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(strip.findChild<QWidget*>("eins")->isVisible()); // red until the first answering check
    EXPECT_TRUE(strip.findChild<QLineEdit*>("Edit2")->text().isEmpty());
    EXPECT_TRUE(strip.findChild<QLineEdit*>("Edit2")->isReadOnly());
    EXPECT_FALSE(strip.findChild<QLineEdit*>("Edit3")->isReadOnly());
    EXPECT_EQ(strip.findChild<QLineEdit*>("Edit3")->text(), "Tests:");
    EXPECT_EQ(strip.findChild<QWidget*>("Edit2")->nextInFocusChain(), strip.findChild<QWidget*>("Edit3"));

    // Centred on the desktop at the first showing.
    const QRect screen = strip.screen()->virtualGeometry();
    const auto centred = [&] {
        const QPoint c = strip.frameGeometry().center();
        return std::abs(c.x() - screen.center().x()) <= 1 && std::abs(c.y() - screen.center().y()) <= 1;
    };
    EXPECT_TRUE(waitFor(centred)) << strip.frameGeometry().x() << "," << strip.frameGeometry().y();

    // The window may still be moved to its place after it is shown: its corner is asked each time.
    QImage shot;
    const auto at = [&](int x, int y) {
        const QPoint o = client->mapToGlobal(QPoint(0, 0));
        return QColor(shot.pixel(o.x() + x, o.y() + y));
    };
    // Shown is not yet painted, nor perhaps in its place: the screen is asked until the strip's
    // blue, its fields and its light are there.
    const auto redLight = [&] { return at(7, 7).red() > 150 && at(7, 7).green() < 60; };
    ASSERT_TRUE(waitFor([&] {
        return !(shot = screenshot()).isNull() && at(15, 1) == clSkyBlue && at(118, 14) == clNavy && redLight();
    })) << "the strip was never painted";
    EXPECT_EQ(at(15, 1), clSkyBlue);                   // the client area beside the ball
    EXPECT_GT(at(7, 7).red(), 150);                    // the red light
    EXPECT_LT(at(7, 7).green(), 60);
    EXPECT_EQ(at(20, 14), clNavy);                     // Edit3's background
    EXPECT_EQ(at(118, 14), clNavy);                    // Edit2's background

    strip.watchdog().setCountsForTesting(0, 0);
    probe.answer = true;
    strip.watchdog().timer1Timer();
    EXPECT_TRUE(waitFor([&] { shot = screenshot(); return at(7, 7).green() > 150 && at(7, 7).red() < 60; }));
    EXPECT_GT(at(7, 7).green(), 150);                  // the green light over the red one
    EXPECT_LT(at(7, 7).red(), 60);
    EXPECT_EQ(strip.findChild<QLineEdit*>("Edit2")->text(), "0/1");
    saveShot(shot.copy(strip.frameGeometry().adjusted(-4, -4, 4, 4)), "strip.png");
}

TEST_F(StripTest, OpacityLevelsReachTheWindowAndSkipStatesAreSet)
{
    TForm1 strip(probe, shell);
    strip.show();
    const WId id = strip.winId();
    // The window manager sets the state once it manages the window.
    QString state;
    waitFor([&] { return (state = xprop(id, "_NET_WM_STATE")).contains("_NET_WM_STATE_SKIP_PAGER"); });
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_TASKBAR")) << state.toStdString();
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_PAGER")) << state.toStdString();

    const auto opacityProperty = [&] {
        const QString out = xprop(id, "_NET_WM_WINDOW_OPACITY");
        const qsizetype eq = out.indexOf('=');
        return eq < 0 ? -1.0 : out.mid(eq + 1).trimmed().toDouble() / 4294967295.0 * 255.0;
    };
    waitFor([&] { return std::abs(opacityProperty() - 125) <= 0.6; });
    EXPECT_NEAR(opacityProperty(), 125, 0.6); // as created
    struct Case {
        const char* handler;
        int level;
    } const cases[] = {{"middel1Click", 155}, {"low2Click", 100}, {"extralow1Click", 50},
                       {"middle1Click", 155}, {"extralow2Click", 50}, {"low1Click", 100}};
    for (const Case& c : cases) {
        strip.runHandler(c.handler);
        waitFor([&] { return std::abs(opacityProperty() - c.level) <= 0.6; });
        EXPECT_EQ(strip.opacity(), c.level) << c.handler;
        EXPECT_NEAR(opacityProperty(), c.level, 0.6) << c.handler << xprop(id, "_NET_WM_WINDOW_OPACITY").toStdString() << " " << strip.windowOpacity();
    }
    // A level chosen while hidden is in force when shown again.
    strip.runHandler("minimize1Click");
    EXPECT_FALSE(strip.isVisible());
    strip.runHandler("high2Click");
    strip.runHandler("maximize1Click");
    EXPECT_TRUE(strip.isVisible());
    EXPECT_EQ(strip.opacity(), 255);
    EXPECT_EQ(strip.windowOpacity(), 1.0);
}

TEST_F(StripTest, TheBlendShowsOnACompositedScreen)
{
    const pid_t compositor = spawnOn(qEnvironmentVariable("DISPLAY"), {"xcompmgr"});
    QWidget white;
    white.setWindowFlags(Qt::FramelessWindowHint);
    white.setStyleSheet("background: white;");
    white.setAutoFillBackground(true);
    // Smaller than the screen: an undecorated screen-sized window would be raised as full-screen.
    QRect behind(0, 0, 600, 400);
    behind.moveCenter(QGuiApplication::primaryScreen()->geometry().center());
    white.setGeometry(behind);
    white.show();
    ASSERT_TRUE(waitFor([&] { return white.windowHandle() && white.windowHandle()->isExposed(); }));
    TForm1 strip(probe, shell);
    strip.runHandler("extralow1Click");
    strip.show();
    // 50 of 255 of sky blue over white, once the compositor runs and the strip is painted.
    const double a = 50 / 255.0;
    const auto blended = [&](const QColor& c) {
        return std::abs(c.red() - (166 * a + 255 * (1 - a))) <= 8 && std::abs(c.green() - (202 * a + 255 * (1 - a))) <= 8
               && std::abs(c.blue() - (240 * a + 255 * (1 - a))) <= 8;
    };
    QImage shot;
    QColor c;
    waitFor([&] {
        shot = screenshot();
        c = shot.isNull() ? QColor() : QColor(shot.pixel(strip.centralWidget()->mapToGlobal(QPoint(15, 1))));
        return blended(c);
    });
    saveShot(shot.copy(strip.frameGeometry().adjusted(-20, -20, 20, 20)), "strip-extra-low.png");
    stopProcess(compositor);
    EXPECT_NEAR(c.red(), 166 * a + 255 * (1 - a), 8);
    EXPECT_NEAR(c.green(), 202 * a + 255 * (1 - a), 8);
    EXPECT_NEAR(c.blue(), 240 * a + 255 * (1 - a), 8);
}


// The tray icon's own X window, docked into the tray host when its parent is not the root.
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
    QProcess p;
    p.start("xwininfo", {"-children", "-id", QString::number(w->winId())});
    p.waitForFinished(5000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const qsizetype at = out.indexOf("Parent window id:");
    return at >= 0 && !out.mid(at, out.indexOf('\n', at) - at).contains("(the root window)");
}

pid_t startTrayHost()
{
    return spawnOn(qEnvironmentVariable("DISPLAY"),
                   {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                    "--SetDockType", "true", "--expand", "false"});
}

TEST_F(StripTest, TrayIconDocksTogglesTheStripAndComesBackWithItsHost)
{
    pid_t host = startTrayHost();
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    TForm1 strip(probe, shell);
    strip.show();
    ASSERT_TRUE(waitFor(docked)) << "the icon did not dock";
    EXPECT_EQ(strip.trayIcon()->toolTip(), "Tendelo v1.8b - running -");

    // A real double-click on the docked icon hides the strip; another shows it again.
    // Positions are asked of the X server: Qt does not follow a window that another client
    // reparents. The icon's window is looked up afresh each time: Qt makes a new one whenever the
    // tray host announces itself, which may happen once more just after start.
    // The two clicks get their times from the X server as it handles them; on a busy machine
    // xdotool may be held between them longer than the usual 400 ms of a double-click.
    const int usualInterval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(3000);
    const auto toggles = [&](bool visibleAfter) {
        // A double-click that lands on a window being replaced is lost; three lost in a row is
        // a double-click that does nothing.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!waitFor(docked))
                return false;
            const WId icon = trayWindow()->winId();
            QProcess::execute("xdotool", {"mousemove", "--window", QString::number(icon), "4", "4",
                                          "click", "--repeat", "2", "--delay", "80", "1"});
            if (waitFor([&] { return strip.isVisible() == visibleAfter; }, 10000))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(toggles(false));
    EXPECT_TRUE(toggles(true));
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(usualInterval);

    // The host goes away and comes back: the icon is added again and the hidden strip shown.
    strip.runHandler("minimize2Click");
    stopProcess(host);
    EXPECT_TRUE(waitFor([] { return !docked(); }));
    host = startTrayHost();
    EXPECT_TRUE(waitFor(docked)) << "the icon did not come back";
    EXPECT_TRUE(waitFor([&] { return strip.isVisible(); }));

    // The host goes away for good: the icon has nowhere to live, so the strip shows.
    ASSERT_TRUE(waitFor(docked));
    strip.runHandler("minimize2Click");
    ASSERT_FALSE(strip.isVisible());
    stopProcess(host);
    EXPECT_TRUE(waitFor([&] { return strip.isVisible(); })) << "hidden with no tray to bring it back";
}

TEST_F(StripTest, MinimisingTheApplicationHidesTheStrip)
{
    TForm1 strip(probe, shell);
    strip.show();
    ASSERT_TRUE(waitFor([&] { return strip.windowHandle() && strip.windowHandle()->isExposed(); }));
    strip.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(waitFor([&] { return !strip.isVisible(); }));
    strip.runHandler("maximize1Click");
    EXPECT_TRUE(waitFor([&] { return strip.isVisible() && !strip.isMinimized(); }));
}

TEST_F(StripTest, ModalOpeningOfAVisibleWindowIsRefused)
{
    TForm1 strip(probe, shell);
    Form restartLog;
    FormSet forms;
    forms.form11 = &restartLog;
    strip.setForms(forms);
    restartLog.showModeless();
    strip.runHandler("RestartLog2Click");
    EXPECT_EQ(sandbox.texts(), QStringList{"Cannot make a visible window modal."});
    EXPECT_TRUE(restartLog.isVisible());
    EXPECT_FALSE(restartLog.isModal());
}

TEST_F(StripTest, ExitEndsAtOnceWhileTheOtherWaysAsk)
{
    // Whether the program's loop ends after a command, within a grace time.
    const auto ends = [&](TForm1& strip, const char* handler) {
        bool timedOut = false;
        QTimer::singleShot(0, &strip, [&] { strip.runHandler(handler); });
        QTimer grace; // dies with this call, so it cannot end a later loop
        grace.setSingleShot(true);
        QObject::connect(&grace, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(0);
        });
        grace.start(1500);
        QApplication::exec();
        return !timedOut;
    };
    {
        TForm1 strip(probe, shell);
        strip.show();
        EXPECT_TRUE(ends(strip, "exit1Click"));
        EXPECT_TRUE(sandbox.boxes.empty());
    }
    {
        TForm1 strip(probe, shell);
        strip.show();
        sandbox.answer = false;
        EXPECT_FALSE(ends(strip, "Exit2Click"));
        EXPECT_EQ(sandbox.texts(), QStringList{"Do you really want to quit?"});
        EXPECT_TRUE(strip.isVisible());

        sandbox.answer = true;
        EXPECT_TRUE(ends(strip, "Exit2Click"));
        EXPECT_EQ(sandbox.boxes.size(), 2u);
    }
    {
        // The strip's own close button asks the same question; No leaves a hidden strip hidden.
        TForm1 strip(probe, shell);
        sandbox.boxes.clear();
        sandbox.answer = false;
        strip.show();
        strip.close();
        EXPECT_EQ(sandbox.texts(), QStringList{"Do you really want to quit?"});
        EXPECT_TRUE(strip.isVisible());
        strip.hide();
        strip.runHandler("Exit2Click");
        EXPECT_EQ(sandbox.boxes.size(), 2u);
        EXPECT_FALSE(strip.isVisible());
    }
}

TEST_F(StripTest, WebLinksGoToTheShell)
{
    TForm1 strip(probe, shell);
    strip.runHandler("TendeloHomepage1Click");
    strip.runHandler("PayPal1Click");
    EXPECT_EQ(shell.opened, (QStringList{productPageUrl(), payPalUrl()}));
    EXPECT_TRUE(sandbox.boxes.empty());
}

TEST_F(StripTest, LogCommandsReportWhatHappened)
{
    TForm1 strip(probe, shell);
    shell.result = false;
    strip.runHandler("ShowLogFile1Click");
    strip.runHandler("DeleteLogFile2Click");
    EXPECT_EQ(sandbox.texts(), (QStringList{"Error opening Log-File", "Error deleting Log-File"}));
    EXPECT_EQ(shell.opened, QStringList{sandbox.filePath("Tendelo.log")});

    QFile log(sandbox.filePath("Tendelo.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    QFile record(sandbox.filePath("Td.log"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.close();
    sandbox.boxes.clear();
    shell.result = true;
    strip.runHandler("ShowLogFile2Click");
    strip.runHandler("DeleteLogFile1Click");
    EXPECT_EQ(sandbox.texts(), QStringList{"Log-File deleted"});
    EXPECT_FALSE(log.exists());
    EXPECT_TRUE(record.exists()); // the restart record stays
}

} // namespace
