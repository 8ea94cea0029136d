#include "addons/TForm7.h"
#include "addons/TForm9.h"
#include "kit/MessageBoxes.h"
#include "app/SessionEnd.h"
#include "app/SignalHandler.h"
#include "app/TForm1.h"
#include "kit/WindowKeeper.h"
#include "info/TForm12.h"
#include "info/TForm14.h"
#include "info/TForm3.h"
#include "info/TForm5.h"
#include "info/TForm6.h"
#include "info/TForm8.h"
#include "platform/system/DisplayCheck.h"
#include "platform/system/FolderClaim.h"
#include "platform/system/ProgramDir.h"
#include "platform/system/ShellOpen.h"
#include "platform/system/Session.h"
#include "platform/probe/SessionProbe.h"
#include "platform/system/SystemdNotify.h"
#include "records/Report.h"
#include "records/TForm11.h"
#include "settings/TForm2.h"
#include "watchdog/CommandLine.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tendelo;

namespace {
// The strip while the program runs, and whether its shutdown step has been taken.
TForm1* liveStrip = nullptr;
bool shutdownDone = false;

void shutdownStep()
{
    if (!liveStrip || shutdownDone)
        return;
    shutdownDone = true;
    liveStrip->formDestroy();
}

// Tells the service manager that the program is ready once the strip is on the screen: at its
// first exposure, not when show() merely asked the window system for it.
class ReadyOnExpose : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            systemd::notifyReady();
        }
        return false;
    }
};

// When the X server goes away under the program (a log-out without a session manager, a crashed
// server), Qt's X connection ends the process with exit() from inside the event loop: the windows
// are never destroyed. The shutdown entry is written here instead, and there is no display left
// for a box, so a failure goes to standard error.
void onExitWithoutShutdown()
{
    if (!liveStrip || shutdownDone)
        return;
    MessageBoxes::setErrorDelivery(MessageBoxes::ErrorDelivery::Printed);
    shutdownStep();
}
} // namespace

int main(int argc, char** argv)
{
    if (const auto answer = commandLineAnswer(argc, argv)) {
        std::fputs(answer->text.toLocal8Bit().constData(), answer->exitStatus == 0 ? stdout : stderr);
        return answer->exitStatus;
    }

    // Before the application object picks its platform: XWayland on a Wayland session.
    session::prepareOwnWindows(argc, argv);
    // Without a display the toolkit would abort: say what is missing instead.
    if (const auto problem = displayProblem(argc, argv)) {
        std::fprintf(stderr, "%s\n", problem->toLocal8Bit().constData());
        return 1;
    }
    QApplication app(argc, argv);
    // What the user is told goes to the journal too.
    MessageBoxes::setWitness([](MessageBoxes::Kind kind, const QString& text) {
        kind == MessageBoxes::Kind::Error ? reportError(text) : reportNotice(text);
    });
    QApplication::setApplicationName(QStringLiteral("Tendelo"));
    // Only the strip's own close path ends the program, not the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    WindowKeeper::install();

    // One watchdog per folder of files. A second copy touches none of them: it says so and ends.
    // Started by the service manager, nobody may be there to answer a box; its log gets the line.
    const FolderClaim claim(programFilesDir());
    if (claim.result() == FolderClaim::Result::HeldElsewhere) {
        const QString text = alreadyRunningNotice(programFilesDir());
        if (systemd::underServiceManager())
            std::fprintf(stderr, "tendelo: %s\n", text.simplified().toLocal8Bit().constData());
        else
            MessageBoxes::notice(text);
        return AlreadyRunningStatus;
    }

    // Signals are taken from the start: one that comes while a start-up error box is open ends
    // that box, and the program then ends in order instead of entering its loop.
    bool endRequested = false;
    TForm1* strip = nullptr;
    SignalHandler endSignals;
    QObject::connect(&endSignals, &SignalHandler::terminationRequested, &app, [&] {
        endRequested = true;
        // An end asked by a signal (log-out, systemctl stop) has nobody to answer a box: a failure
        // on the way out is reported on standard error and the end goes on.
        MessageBoxes::setErrorDelivery(MessageBoxes::ErrorDelivery::Printed);
        if (strip)
            strip->terminate();
        else
            QCoreApplication::exit(0);
    });

    const std::unique_ptr<SessionProbe> probe = makeSessionProbe();
    // Told once per run, after the check that found it, not from inside the check.
    probe->setProcessOnlyHandler([](const QString& title) {
        QMetaObject::invokeMethod(
            qApp, [title] { guarded([&] { MessageBoxes::notice(processOnlyNotice(title)); }); },
            Qt::QueuedConnection);
    });
    const std::unique_ptr<ShellOpen> shell = makeDesktopShellOpen();

    // Every window is made once, in this order; the strip first, as the main window.
    auto form1 = std::make_unique<TForm1>(*probe, *shell);
    strip = form1.get();
    Form::setMainWindow(form1.get());
    FormSet forms;
    auto form2 = std::make_unique<TForm2>();
    auto form3 = std::make_unique<TForm3>();
    auto form5 = std::make_unique<TForm5>();
    auto form6 = std::make_unique<TForm6>();
    auto form7 = std::make_unique<TForm7>();
    auto form8 = std::make_unique<TForm8>();
    auto form9 = std::make_unique<TForm9>();
    auto form11 = std::make_unique<TForm11>();
    auto form12 = std::make_unique<TForm12>();
    auto form14 = std::make_unique<TForm14>(*shell);
    forms.form2 = form2.get();
    forms.form3 = form3.get();
    forms.form5 = form5.get();
    forms.form6 = form6.get();
    forms.form7 = form7.get();
    forms.form8 = form8.get();
    forms.form9 = form9.get();
    forms.form11 = form11.get();
    forms.form12 = form12.get();
    forms.form14 = form14.get();
    form1->setForms(forms);

    liveStrip = form1.get();
    std::atexit(onExitWithoutShutdown);

    // A log-off or shut-down passes through the close question; No refuses it.
    SessionEnd session([&form1] {
        bool yes = false;
        guarded([&] { yes = form1->formCloseQuery(); });
        return yes;
    }, [&] {
        // The session is ending: nobody is sure to be there to answer a box on the way out.
        endRequested = true;
        MessageBoxes::setErrorDelivery(MessageBoxes::ErrorDelivery::Printed);
        form1->terminate();
    });

    int rc = 0;
    if (!endRequested) {
        ReadyOnExpose ready;
        form1->winId(); // the window handle exists from here on
        form1->windowHandle()->installEventFilter(&ready);
        form1->show();
        // Alive while the GUI thread's loop turns.
        systemd::startKeepAlive(&app);
        rc = QApplication::exec();
    }
    systemd::notifyStopping();

    // No loop runs any more to show a box that does not wait; one that waits holds the end only
    // for a person who asked for it.
    MessageBoxes::setErrorDelivery(endRequested ? MessageBoxes::ErrorDelivery::Printed
                                                : MessageBoxes::ErrorDelivery::Waited);

    // The last-made window goes first, the strip last with the shutdown entry.
    form14.reset();
    form12.reset();
    form11.reset();
    form9.reset();
    form8.reset();
    form7.reset();
    form6.reset();
    form5.reset();
    form3.reset();
    form2.reset();
    shutdownStep();
    liveStrip = nullptr;
    form1.reset();
    return rc;
}
