#include "addons/TForm7.h"
#include "addons/TForm9.h"
#include "app/MessageBoxes.h"
#include "app/SignalHandler.h"
#include "app/TForm1.h"
#include "info/TForm12.h"
#include "info/TForm14.h"
#include "info/TForm3.h"
#include "info/TForm5.h"
#include "info/TForm6.h"
#include "info/TForm8.h"
#include "platform/ShellOpen.h"
#include "platform/Session.h"
#include "platform/SessionProbe.h"
#include "records/TForm11.h"
#include "settings/TForm2.h"

#include <QApplication>
#include <QSessionManager>

#include <memory>

using namespace tendelo;

int main(int argc, char** argv)
{
    // Before the application object picks its platform: XWayland on a Wayland session.
    session::prepareOwnWindows(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tendelo"));
    // Only the strip's own close path ends the program, not the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);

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

    SignalHandler endSignals;
    QObject::connect(&endSignals, &SignalHandler::terminationRequested, form1.get(), &TForm1::terminate);

    // A log-off or shut-down passes through the close question; No refuses it.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&form1](QSessionManager& manager) {
        if (!manager.allowsInteraction())
            return;
        bool yes = false;
        guarded([&] { yes = form1->formCloseQuery(); });
        manager.release();
        if (!yes)
            manager.cancel();
    });

    form1->show();
    const int rc = QApplication::exec();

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
    form1->formDestroy();
    form1.reset();
    return rc;
}
