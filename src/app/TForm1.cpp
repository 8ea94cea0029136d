#include "app/TForm1.h"

#include "kit/AppIcon.h"
#include "kit/Form.h"
#include "app/Menus.h"
#include "kit/MessageBoxes.h"
#include "kit/Placement.h"
#include "app/TrayClicks.h"
#include "app/TrayHosts.h"
#include "kit/WindowKeeper.h"
#include "kit/X11Window.h"
#include "info/Links.h"
#include "platform/system/Product.h"
#include "platform/system/ShellOpen.h"
#include "records/Records.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSystemTrayIcon>

using namespace tendelo;

namespace {

constexpr int ClientWidth = 120;
constexpr int ClientHeight = 16;

// A shaded ball of 15 x 15 pixels at the top left of a 17 x 17 picture.
QPixmap ball(const QColor& colour)
{
    QPixmap pm(17, 17);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawLight(p, colour);
    return pm;
}

// The program's icon; in the tray it carries the light of the last check.
QIcon appIcon(bool running)
{
    return QIcon(QPixmap::fromImage(appIconImage(32, running)));
}

QLineEdit* counterField(QWidget* parent, const char* name, QRect geometry)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(geometry);
    e->setFrame(false);
    e->setFont(msSansSerif(8));
    e->setTextMargins(0, 0, 0, 0);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, clNavy);
    pal.setColor(QPalette::Text, QApplication::palette().color(QPalette::Base)); // the window colour
    e->setPalette(pal);
    return e;
}

} // namespace

TForm1::TForm1(WindowProbe& probe, ShellOpen& shell)
    : shell_(shell), watchdog_(probe, shell, *this)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(product::StripCaption));
    // Red until the first check finds the application answering, as the light itself.
    setWindowIcon(appIcon(false));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, clSkyBlue);
    setPalette(pal);
    setAutoFillBackground(true);
    // The hints of the light and the counters show also while another window is active.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setProperty(WindowKeeper::SkipPager, true);

    buildControls();
    buildHandlers();

    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("MainMenu1"));
    buildMenuBar(bar, mainMenuTree());
    setMenuBar(bar);

    buildTray();

    // A failed record of a check is shown in its own box and the check goes on; what the user is
    // told comes after the check, not from inside it.
    watchdog_.setErrorSink([](const std::exception& e) { MessageBoxes::error(QString::fromUtf8(e.what())); });
    watchdog_.setNoticeSink([this](const QString& text) {
        QMetaObject::invokeMethod(this, [text] { guarded([&] { MessageBoxes::notice(text); }); },
                                  Qt::QueuedConnection);
    });
    connect(&watchdog_.timer1(), &Timer::timeout, this, [this] { guarded([this] { watchdog_.timer1Timer(); }); });
    connect(&watchdog_.timer2(), &Timer::timeout, this, [this] { guarded([this] { watchdog_.timer2Timer(); }); });
    watchdog_.timer1().setObjectName(QStringLiteral("Timer1"));
    watchdog_.timer2().setObjectName(QStringLiteral("Timer2"));

    setWindowOpacity(opacity_ / 255.0);
    // The client area holds exactly the controls; the menu bar comes on top of it.
    setFixedSize(ClientWidth, ClientHeight + bar->heightForWidth(ClientWidth));
    skipTaskbarAndPager(this);

    guarded([this] { formCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::buildControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    einoffline_ = new QLabel(client);
    einoffline_->setObjectName(QStringLiteral("einoffline"));
    einoffline_->setGeometry(0, 0, 17, 17);
    einoffline_->setPixmap(ball(QColor(220, 0, 0)));
    einoffline_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    einoffline_->setToolTip(QStringLiteral("App is not running"));

    eins_ = new QLabel(client);
    eins_->setObjectName(QStringLiteral("eins"));
    eins_->setGeometry(0, 0, 17, 17);
    eins_->setPixmap(ball(QColor(0, 190, 0)));
    eins_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    eins_->setToolTip(QStringLiteral("App is running"));

    edit2_ = counterField(client, "Edit2", QRect(56, 0, 65, 17));
    edit2_->setReadOnly(true);
    edit2_->setToolTip(QStringLiteral("No. of restarts / No. of tests performed"));
    edit3_ = counterField(client, "Edit3", QRect(16, 0, 41, 17));
    edit3_->setText(QStringLiteral("Tests:"));
    // Edit3 was laid out before Edit2 but comes second in tab order.
    edit2_->raise();
    setTabOrder(edit2_, edit3_);
    edit2_->installEventFilter(this);
    edit3_->installEventFilter(this);
}

void TForm1::buildHandlers()
{
    const auto open = [](Form* FormSet::*which, bool modal) {
        return [which, modal](TForm1* self) {
            Form* f = self->forms_.*which;
            if (!f)
                return;
            modal ? f->showModal() : f->showModeless();
        };
    };
    const auto showLogFile = [](TForm1* s) {
        if (!s->shell_.open(records::eventLogPath()))
            MessageBoxes::notice(QStringLiteral("Error opening Log-File"));
    };
    const auto deleteLogFile = [](TForm1*) {
        MessageBoxes::notice(records::deleteEventLog() ? QStringLiteral("Log-File deleted")
                                                       : QStringLiteral("Error deleting Log-File"));
    };
    const std::pair<const char*, std::function<void(TForm1*)>> table[] = {
        {"ffnen1Click", open(&FormSet::form2, false)},
        {"Application1Click", open(&FormSet::form2, false)},
        {"Edit2DblClick", open(&FormSet::form2, false)},
        {"Edit3DblClick", open(&FormSet::form2, false)},
        {"high1Click", [](TForm1* s) { s->setOpacity(255); }},
        {"middel1Click", [](TForm1* s) { s->setOpacity(155); }},
        {"low1Click", [](TForm1* s) { s->setOpacity(100); }},
        {"extralow1Click", [](TForm1* s) { s->setOpacity(50); }},
        {"high2Click", [](TForm1* s) { s->setOpacity(255); }},
        {"middle1Click", [](TForm1* s) { s->setOpacity(155); }},
        {"low2Click", [](TForm1* s) { s->setOpacity(100); }},
        {"extralow2Click", [](TForm1* s) { s->setOpacity(50); }},
        {"minimize1Click", [](TForm1* s) { s->hideStrip(); }},
        {"minimize2Click", [](TForm1* s) { s->hideStrip(); }},
        {"maximize1Click", [](TForm1* s) { s->showStrip(); }},
        {"exit1Click", [](TForm1* s) { s->terminate(); }},
        {"Exit2Click", [](TForm1* s) { s->close(); }},
        {"RestartLog1Click", open(&FormSet::form11, true)},
        {"RestartLog2Click", open(&FormSet::form11, true)},
        {"UpdateCheck1Click", open(&FormSet::form9, true)},
        {"UpdateCheck2Click", open(&FormSet::form9, false)},
        {"Uptime1Click", open(&FormSet::form7, false)},
        {"WindowsUptime1Click", open(&FormSet::form7, false)},
        {"AnleitungManual1Click", open(&FormSet::form6, false)},
        {"FAQgermanonly1Click", open(&FormSet::form8, false)},
        {"Hilfe1Click", open(&FormSet::form3, false)},
        {"Helpenglishonly1Click", open(&FormSet::form5, false)},
        {"SendaBeer1Click", open(&FormSet::form12, false)},
        {"About1Click", open(&FormSet::form14, false)},
        {"PayPal1Click", [](TForm1* s) { openPayPal(s->shell_); }},
        {"TendeloHomepage1Click", [](TForm1* s) { openProductPage(s->shell_); }},
        {"ShowLogFile1Click", showLogFile},
        {"ShowLogFile2Click", showLogFile},
        {"DeleteLogFile1Click", deleteLogFile},
        {"DeleteLogFile2Click", deleteLogFile},
    };
    for (const auto& [name, fn] : table)
        handlers_.insert(QLatin1String(name), [this, fn = fn] { fn(this); });
}

void TForm1::buildTray()
{
    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("PopupMenu1"));
    buildMenu(popup_, popupMenuTree());

    // Every command action of both menus dispatches by its handler's name.
    const auto wire = [this](QWidget* root) {
        for (QAction* a : root->findChildren<QAction*>()) {
            const QString handler = a->property("handler").toString();
            if (!handler.isEmpty())
                connect(a, &QAction::triggered, this, [this, handler] { runHandler(handler); });
        }
    };
    wire(menuBar());
    wire(popup_);

    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setObjectName(QStringLiteral("abfTrayIcon1"));
    tray_->setToolTip(QString::fromLatin1(product::TrayHint));
    tray_->setContextMenu(popup_);
    // Clicks on an XEmbed icon never get here (TrayClicks takes them), so what arrives is a
    // StatusNotifier host's: its activation (a left click there) is the only way it offers to
    // hide and show the strip. Its menu the host draws itself from the exported one.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::DoubleClick:
            trayAction(TrayAction::Toggle);
            break;
        case QSystemTrayIcon::Context:
        case QSystemTrayIcon::MiddleClick:
            trayAction(TrayAction::Front);
            break;
        default:
            break;
        }
    });
    trayClicks_ = std::make_unique<TrayClicks>([this](TrayClicks::Click click, QPoint at) {
        switch (click) {
        case TrayClicks::Click::Left:
        case TrayClicks::Click::Middle:
            trayAction(TrayAction::Front);
            break;
        case TrayClicks::Click::Double:
            trayAction(TrayAction::Toggle);
            break;
        case TrayClicks::Click::Right:
            trayAction(TrayAction::Menu, at);
            break;
        }
    });
    tray_->show();

    // A tray host that restarts gets the icon again from the tray component, and the strip is
    // shown as after a desktop shell restart; a host that goes away for good leaves the icon
    // nowhere, and a hidden strip no way back but this.
    connect(new TrayHosts(this), &TrayHosts::changed, this, [this] { guarded([this] { showStrip(); }); });
}

void TForm1::trayAction(TrayAction action, QPoint at)
{
    guarded([&] {
        switch (action) {
        case TrayAction::Front:
            bringToFront();
            break;
        case TrayAction::Toggle:
            isVisible() ? hideStrip() : showStrip();
            break;
        case TrayAction::Menu:
            bringToFront();
            popup_->popup(at);
            break;
        }
    });
}

void TForm1::bringToFront()
{
    if (isVisible()) {
        raise();
        activateWindow();
    }
    // An open modal window stays above the strip it disables.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void TForm1::formCreate()
{
    watchdog_.formCreate();
}

void TForm1::formDestroy()
{
    guarded([this] { watchdog_.formDestroy(); });
}

void TForm1::setRunningLight(bool on)
{
    eins_->setVisible(on);
    // The title bar's icon and the tray's carry the light too: a user whose strip is hidden
    // still sees the state.
    const QIcon icon = appIcon(on);
    setWindowIcon(icon);
    if (tray_)
        tray_->setIcon(icon);
}

void TForm1::setCounterText(const QString& text)
{
    edit2_->setText(text);
    updateTrayToolTip();
}

void TForm1::updateTrayToolTip()
{
    // The fixed hint, and under it the counters once the first check has written them.
    if (!tray_)
        return;
    const QString counters = edit2_->text();
    QString tip = QString::fromLatin1(product::TrayHint);
    if (!counters.isEmpty())
        tip += QLatin1Char('\n') + counters;
    tray_->setToolTip(tip);
}

void TForm1::setOpacity(int level)
{
    if (level == opacity_)
        return;
    opacity_ = level;
    setWindowOpacity(level / 255.0);
    setOpacityProperty(this, level);
}

void TForm1::runHandler(const QString& name)
{
    if (spy_ && spy_(name))
        return;
    const auto it = handlers_.constFind(name);
    if (it != handlers_.constEnd())
        guarded(*it);
}

void TForm1::showStrip()
{
    showInFront(this);
    bringToFront();
}

void TForm1::hideStrip()
{
    hide();
}

void TForm1::terminate()
{
    // exit(), not quit(): quit() would first offer every window a close, and the strip's close
    // asks the question that "exit" and the end signals must not ask.
    ending_ = true;
    QCoreApplication::exit(0);
}

bool TForm1::formCloseQuery()
{
    return MessageBoxes::question(QStringLiteral("Do you really want to quit?"));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool yes = ending_;
    if (!yes)
        guarded([&] { yes = formCloseQuery(); });
    if (yes) {
        event->accept();
        terminate();
    } else {
        event->ignore();
    }
}

void TForm1::showEvent(QShowEvent* event)
{
    if (!placed_) {
        // Centred on the whole desktop once; after that the strip keeps its place.
        placed_ = true;
        placeFramed(this, [](QSize outer) { return centredCorner(outer); });
    }
    QMainWindow::showEvent(event);
}

void TForm1::changeEvent(QEvent* event)
{
    // Minimised as a whole, the program lives on in the tray only.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        QMetaObject::invokeMethod(this, &TForm1::hideStrip, Qt::QueuedConnection);
    }
    QMainWindow::changeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == edit2_)
            runHandler(QStringLiteral("Edit2DblClick"));
        else if (watched == edit3_)
            runHandler(QStringLiteral("Edit3DblClick"));
        return watched == edit2_ || watched == edit3_;
    }
    return QMainWindow::eventFilter(watched, event);
}
