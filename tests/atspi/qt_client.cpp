// A Qt window for the accessibility probe's tests, driven like the GTK client:
//   --title TEXT (repeatable), --ready FILE (written once shown), --control FILE (polled from the
//   GUI thread: "block SECONDS" makes the GUI thread sleep, "title TEXT" renames the first window).
//   ATSPI_QT_WINDOW=widget in the environment makes each window a plain QWidget, not a
//   QMainWindow (their accessibles differ in role).
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList titles;
    QString ready, control;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--title"))
            titles << args[i + 1];
        else if (args[i] == QLatin1String("--ready"))
            ready = args[i + 1];
        else if (args[i] == QLatin1String("--control"))
            control = args[i + 1];
    }
    // Qt names a window's accessible after the window title (a bare top-level label would be
    // named after its text).
    const bool plain = qEnvironmentVariable("ATSPI_QT_WINDOW") == QLatin1String("widget");
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const QString& t : titles) {
        if (plain) {
            windows.push_back(std::make_unique<QWidget>());
            new QLabel(QStringLiteral("watched"), windows.back().get());
        } else {
            auto main = std::make_unique<QMainWindow>();
            main->setCentralWidget(new QLabel(QStringLiteral("watched")));
            windows.push_back(std::move(main));
        }
        windows.back()->setWindowTitle(t);
        windows.back()->resize(200, 80);
        windows.back()->show();
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFile f(control);
        if (control.isEmpty() || !f.open(QIODevice::ReadOnly))
            return;
        const QString command = QString::fromUtf8(f.readAll());
        f.remove();
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        const QString rest = command.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("block"))
            QThread::msleep(static_cast<unsigned long>(rest.toDouble() * 1000));
        else if (verb == QLatin1String("title") && !windows.empty())
            windows.front()->setWindowTitle(rest.trimmed());
    });
    poll.start(100);
    QTimer::singleShot(100, [&] {
        QSaveFile f(ready);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(QCoreApplication::applicationPid()));
            f.commit();
        }
    });
    return app.exec();
}
