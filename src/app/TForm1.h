#pragma once

#include "watchdog/Watchdog.h"

#include <QHash>
#include <QMainWindow>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;

namespace tendelo {
class Form;
class TrayClicks;
class ShellOpen;
class WindowProbe;
} // namespace tendelo

// The windows the strip's commands open; all exist from start-up on.
struct FormSet {
    tendelo::Form* form2 = nullptr;  // settings
    tendelo::Form* form3 = nullptr;  // German help
    tendelo::Form* form5 = nullptr;  // English help
    tendelo::Form* form6 = nullptr;  // German manual
    tendelo::Form* form7 = nullptr;  // uptime
    tendelo::Form* form8 = nullptr;  // FAQ
    tendelo::Form* form9 = nullptr;  // update check
    tendelo::Form* form11 = nullptr; // last restart
    tendelo::Form* form12 = nullptr; // donation
    tendelo::Form* form14 = nullptr; // about
};

// The status strip: the main window with the light, the counters, the menu bar and the tray icon.
class TForm1 : public QMainWindow, public tendelo::StripView {
    Q_OBJECT
public:
    TForm1(tendelo::WindowProbe& probe, tendelo::ShellOpen& shell);
    ~TForm1() override;

    void setForms(const FormSet& forms) { forms_ = forms; }
    tendelo::Watchdog& watchdog() { return watchdog_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    QMenu* popupMenu() const { return popup_; }

    // StripView
    void setRunningLight(bool on) override;
    void setCounterText(const QString& text) override;
    void setOpacity(int level) override;
    int opacity() const { return opacity_; }

    // Runs a menu command by its handler's name, through the error guard.
    void runHandler(const QString& name);
    // Tests see which handler a command reaches; returning true swallows the call.
    void setHandlerSpyForTesting(std::function<bool(const QString&)> spy) { spy_ = std::move(spy); }

    // The end of the program: the close question (true = may close), and the shutdown step.
    bool formCloseQuery();
    void formDestroy();
    // Ends the program at once, without the question.
    void terminate();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // The tray icon's actions. An XEmbed tray reports clicks (taken from the X events, so they
    // work during modal loops too); a StatusNotifier host reports activations and has no
    // double-click, so there an activation toggles the strip.
    enum class TrayAction { Front, Toggle, Menu };
    void trayAction(TrayAction action, QPoint at = {});

private:
    void formCreate();
    void buildControls();
    void buildHandlers();
    void buildTray();
    void showStrip();
    void hideStrip();
    void bringToFront();
    void updateTrayToolTip();

    tendelo::ShellOpen& shell_;
    tendelo::Watchdog watchdog_;
    FormSet forms_;
    QLabel* einoffline_ = nullptr;
    QLabel* eins_ = nullptr;
    QLineEdit* edit2_ = nullptr;
    QLineEdit* edit3_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<tendelo::TrayClicks> trayClicks_;
    QMenu* popup_ = nullptr;
    QHash<QString, std::function<void()>> handlers_;
    std::function<bool(const QString&)> spy_;
    int opacity_ = 125;
    bool placed_ = false;
    bool ending_ = false;
};
