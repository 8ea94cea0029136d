#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <vector>

namespace tendelo::test {

// A private Wayland desktop for the accessibility probe: a runtime directory of its own, a
// session bus made by dbus-run-session (which activates the accessibility bus and its registry
// when the first program asks for them) and a headless weston. Programs started here draw
// natively on weston; nothing of it is seen by X11. Everything it started ends with it.
class AtspiDesktop {
public:
    enum class Accessibility {
        Available, // at-spi2-core's services can be activated on the session bus
        Absent,    // a session bus that has no accessibility services, as on a desktop without them
    };

    explicit AtspiDesktop(Accessibility accessibility = Accessibility::Available);
    ~AtspiDesktop();
    AtspiDesktop(const AtspiDesktop&) = delete;
    AtspiDesktop& operator=(const AtspiDesktop&) = delete;

    bool ok() const { return ok_; }
    QString why() const { return why_; } // what failed when not ok
    QString busAddress() const { return busAddress_; }

    // This process joins the desktop's session (the probe reads the usual variables).
    void enter() const;

    // A program on the desktop, with the desktop's variables and `env` ("NAME=value") on top.
    pid_t spawn(const QStringList& argv, const QStringList& env = {});

    struct Client {
        pid_t pid = -1;
        QString control; // the client's command file
        QString ready;   // written by the client once its windows are shown
        explicit operator bool() const { return pid > 0; }
    };
    enum class Toolkit { Gtk3, Gtk4, Qt };
    // A native window per title; returns once the program says its windows are shown.
    Client start(Toolkit toolkit, const QStringList& titles, const QStringList& env = {});
    // The same in two steps, for starting many programs at once; a client that does not get
    // ready is stopped.
    Client launch(Toolkit toolkit, const QStringList& titles, const QStringList& env = {});
    bool waitReady(Client& client);
    // Hands a command to a client ("block SECONDS", "title TEXT") and returns once it took it.
    bool command(const Client& client, const QString& text) const;
    void stop(const Client& client);

private:
    bool startBus(Accessibility accessibility);
    bool startWeston();
    QStringList environment(const QStringList& extra) const;

    QTemporaryDir dir_;
    QString runtimeDir_;
    QString busAddress_;
    QString waylandName_;
    int busPipe_ = -1; // the session bus lives while this stays open
    pid_t bus_ = -1;
    pid_t weston_ = -1;
    std::vector<pid_t> children_;
    int serial_ = 0;
    bool ok_ = false;
    QString why_;
};

} // namespace tendelo::test
