/*
 * Builds a throwaway desktop session out of child processes: a D-Bus session bus, a headless
 * weston, and client programs started on the two. Construction runs in a fixed order, because
 * weston's environment needs the bus address and the clients need both; teardown goes the other
 * way. Child processes take their variables from environment(), which reads the member strings
 * filled in so far, so what a child sees depends on when it is spawned. Readiness is signalled
 * through files in the temporary directory, which are polled with a time limit.
 */
#include "AtspiDesktop.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tendelo::test {

namespace {

// Variables that would tie a program to the machine's own session or decide what a case tests.
bool ownedByDesktop(const char* entry)
{
    // These are dropped from the inherited environment, so a child gets one only if environment()
    // sets it or the caller passes it as an extra.
    static const char* const names[] = {
        "DISPLAY",          "WAYLAND_DISPLAY",     "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
        "XDG_RUNTIME_DIR",  "AT_SPI_BUS_ADDRESS",  "NO_AT_BRIDGE",   "GTK_A11Y",
        "GDK_BACKEND",      "QT_QPA_PLATFORM",     "XDG_SESSION_TYPE",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY",
    };
    for (const char* n : names) {
        const size_t len = std::strlen(n);
        // The '=' check demands the whole name: "DISPLAY=:0" matches DISPLAY, while "DISPLAY_X=1"
        // has '_' at index 7 and does not. Reading entry[len] stays inside the string because the
        // first len characters have just matched.
        if (std::strncmp(entry, n, len) == 0 && entry[len] == '=')
            return true;
    }
    return false;
}

// Output goes to `log` (appended) so that a failing case can be understood; stdin from `inFd`.
pid_t spawnProcess(const QStringList& argv, const QStringList& env, const QString& log, int inFd = -1)
{
    // cargv and cenv hold bare pointers into args and vars, so both vectors must stay alive and
    // unchanged until posix_spawnp returns.
    std::vector<QByteArray> args;
    for (const QString& a : argv)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> cargv;
    for (QByteArray& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<QByteArray> vars;
    for (const QString& e : env)
        vars.push_back(e.toLocal8Bit());
    std::vector<char*> cenv;
    for (QByteArray& e : vars)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    // The child carries these actions out in the order they are added: descriptor 1 has to be the
    // log before it is duplicated onto 2. Append mode lets several clients share one log without
    // overwriting each other.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (inFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray logPath = log.toLocal8Bit();
    posix_spawn_file_actions_addopen(&fa, 1, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own: the bus's activated services are ended with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawnp reports failure through its return value, an error number, so a result other
    // than 0 is turned into pid -1 for the callers.
    if (posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Ends the process group led by pid and reaps the leader. It relies on spawnProcess having made
// the child a session leader, which makes its pid the group id as well.
void endGroup(pid_t pid, int graceMs)
{
    // Without this guard a pid of 0 would signal our own group, and -1 would become kill(1, ...).
    if (pid <= 0)
        return;
    // A stopped process does not act on SIGTERM until it is continued, so a client left in SIGSTOP
    // would otherwise use up the whole grace period.
    kill(-pid, SIGCONT);
    kill(-pid, SIGTERM);
    // The polled waitpid also reaps the leader, so the blocking one below runs only when the grace
    // period has passed.
    if (!waitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, graceMs)) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    kill(-pid, SIGKILL); // whatever of the group outlived its leader
}

// A session bus whose configuration offers no activatable services.
const char* const BareBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

AtspiDesktop::AtspiDesktop(Accessibility accessibility)
    : dir_(QDir::tempPath() + QStringLiteral("/tendelo-atspi-XXXXXX"))
{
    if (!dir_.isValid()) {
        why_ = QStringLiteral("no temporary directory");
        return;
    }
    // The socket of weston is created here too; QTemporaryDir makes the directory accessible to
    // its owner only, as a runtime directory has to be.
    runtimeDir_ = dir_.path();
    ok_ = startBus(accessibility) && startWeston();
}

AtspiDesktop::~AtspiDesktop()
{
    // Clients go before the compositor and the bus they are connected to. The directory is removed
    // last, when dir_ is destroyed after this body.
    for (pid_t p : children_)
        endGroup(p, 1000);
    endGroup(weston_, 2000);
    if (busPipe_ >= 0)
        ::close(busPipe_); // dbus-run-session ends the bus when its child ends
    endGroup(bus_, 3000);
}

bool AtspiDesktop::startBus(Accessibility accessibility)
{
    // The shell writes the address to a ".tmp" name and renames it, so once this file exists its
    // content is complete and waiting for existence is enough.
    const QString addressFile = dir_.filePath(QStringLiteral("bus-address"));
    QStringList argv{QStringLiteral("dbus-run-session")};
    if (accessibility == Accessibility::Absent) {
        // The file object goes out of scope at the end of this block, which flushes and closes it
        // before dbus-run-session reads the configuration.
        QFile config(dir_.filePath(QStringLiteral("bare-bus.conf")));
        if (!config.open(QIODevice::WriteOnly) || config.write(BareBusConfig) < 0) {
            why_ = QStringLiteral("cannot write the bus configuration");
            return false;
        }
        argv << QStringLiteral("--config-file=") + config.fileName();
    }
    // The child says where the bus is and then lives as long as our end of the pipe is open.
    argv << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
         << QStringLiteral("printf %s \"$DBUS_SESSION_BUS_ADDRESS\" >\"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec cat >/dev/null")
         << QStringLiteral("sh") << addressFile;
    int fds[2];
    // Close-on-exec keeps the write end out of the programs spawned later, and out of the bus
    // itself. A copy held there would keep cat from seeing end of file after busPipe_ is closed.
    // The read end still reaches the child, because dup2 onto descriptor 0 clears the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why_ = QStringLiteral("no pipe");
        return false;
    }
    bus_ = spawnProcess(argv, environment({}), dir_.filePath(QStringLiteral("bus.log")), fds[0]);
    ::close(fds[0]);
    busPipe_ = fds[1];
    // bus_ and busPipe_ are already stored, so the destructor cleans up after a failed or
    // timed-out start as well.
    if (bus_ <= 0 || !waitUntil([&] { return QFile::exists(addressFile); }, 30000)) {
        why_ = QStringLiteral("dbus-run-session did not start a bus");
        return false;
    }
    QFile f(addressFile);
    if (f.open(QIODevice::ReadOnly))
        busAddress_ = QString::fromLocal8Bit(f.readAll());
    if (busAddress_.isEmpty())
        why_ = QStringLiteral("the session bus has no address");
    return !busAddress_.isEmpty();
}

bool AtspiDesktop::startWeston()
{
    waylandName_ = QStringLiteral("tendelo-wayland");
    weston_ = spawnProcess({QStringLiteral("weston"), QStringLiteral("--backend=headless-backend.so"),
                            QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"),
                            QStringLiteral("--socket=") + waylandName_},
                           environment({}), dir_.filePath(QStringLiteral("weston.log")));
    // weston creates its socket in XDG_RUNTIME_DIR under the name given with --socket; its
    // appearance is taken as the sign that clients can connect.
    const QString socket = runtimeDir_ + QLatin1Char('/') + waylandName_;
    if (weston_ <= 0 || !waitUntil([&] { return QFile::exists(socket); }, 30000)) {
        why_ = QStringLiteral("weston did not start (see %1)").arg(dir_.filePath(QStringLiteral("weston.log")));
        return false;
    }
    return true;
}

QStringList AtspiDesktop::environment(const QStringList& extra) const
{
    QStringList env;
    for (char** e = environ; *e; ++e) {
        if (!ownedByDesktop(*e))
            env << QString::fromLocal8Bit(*e);
    }
    env << QStringLiteral("XDG_RUNTIME_DIR=") + runtimeDir_ << QStringLiteral("XDG_SESSION_TYPE=wayland")
        << QStringLiteral("GDK_BACKEND=wayland") << QStringLiteral("QT_QPA_PLATFORM=wayland")
        // GTK keeps its settings in memory rather than starting dconf on our bus.
        << QStringLiteral("GSETTINGS_BACKEND=memory");
    // Both names are empty until their server is being started, so the bus is launched with
    // neither variable.
    if (!waylandName_.isEmpty())
        env << QStringLiteral("WAYLAND_DISPLAY=") + waylandName_;
    if (!busAddress_.isEmpty())
        env << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + busAddress_;
    for (const QString& e : extra) {
        // The name keeps its '=' so that only the same variable is replaced: "GDK_BACKEND=x11"
        // removes "GDK_BACKEND=wayland" and is then appended. If extra names a variable twice, the
        // later entry wins.
        const QString name = e.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        env.erase(std::remove_if(env.begin(), env.end(), [&](const QString& v) { return v.startsWith(name); }),
                  env.end());
        env << e;
    }
    return env;
}

// Changes this process's own environment, and a later call on another desktop switches over.
// Children are unaffected, since environment() filters out these inherited names and sets its own.
void AtspiDesktop::enter() const
{
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir_.toLocal8Bit().constData(), 1);
    setenv("WAYLAND_DISPLAY", waylandName_.toLocal8Bit().constData(), 1);
    // An address left from before would point to an accessibility bus that does not belong to this
    // session.
    unsetenv("AT_SPI_BUS_ADDRESS");
}

pid_t AtspiDesktop::spawn(const QStringList& argv, const QStringList& env)
{
    const pid_t pid = spawnProcess(argv, environment(env), dir_.filePath(QStringLiteral("clients.log")));
    // Only a started process is recorded, so the destructor ends just those that stop() has not
    // already ended.
    if (pid > 0)
        children_.push_back(pid);
    return pid;
}

AtspiDesktop::Client AtspiDesktop::start(Toolkit toolkit, const QStringList& titles, const QStringList& env)
{
    Client client = launch(toolkit, titles, env);
    waitReady(client);
    return client;
}

AtspiDesktop::Client AtspiDesktop::launch(Toolkit toolkit, const QStringList& titles, const QStringList& env)
{
    // The serial number gives each client its own files; a ready file shared with an earlier
    // client would make waitReady succeed too soon.
    const int n = ++serial_;
    Client client;
    client.ready = dir_.filePath(QStringLiteral("ready%1").arg(n));
    client.control = dir_.filePath(QStringLiteral("control%1").arg(n));
    QStringList argv;
    if (toolkit == Toolkit::Qt)
        argv << QStringLiteral(TENDELO_ATSPI_QT_CLIENT);
    else
        argv << QStringLiteral(TENDELO_ATSPI_GTK_CLIENT) << QStringLiteral("--gtk")
             << (toolkit == Toolkit::Gtk3 ? QStringLiteral("3") : QStringLiteral("4"));
    for (const QString& t : titles)
        argv << QStringLiteral("--title") << t;
    argv << QStringLiteral("--ready") << client.ready << QStringLiteral("--control") << client.control;
    client.pid = spawn(argv, env);
    return client;
}

bool AtspiDesktop::waitReady(Client& client)
{
    // A toolkit program needs real seconds to start on a busy machine.
    if (client.pid > 0 && waitUntil([&] { return QFile::exists(client.ready); }, 90000))
        return true;
    // stop() needs the real pid to end the group and to drop it from children_, so the pid is
    // reset only afterwards. That reset makes the Client test false for the caller.
    stop(client);
    client.pid = -1;
    return false;
}

bool AtspiDesktop::command(const Client& client, const QString& text) const
{
    // QSaveFile puts the finished file in place on commit, so the client cannot read half a
    // command. The client acknowledges by removing the file; if it is still there after 30
    // seconds, the result is false.
    QSaveFile f(client.control);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
        return false;
    return waitUntil([&] { return !QFile::exists(client.control); }, 30000);
}

void AtspiDesktop::stop(const Client& client)
{
    endGroup(client.pid, 2000);
    // The pid has been reaped and the system may hand it out again, so the destructor must not
    // signal it later.
    children_.erase(std::remove(children_.begin(), children_.end(), client.pid), children_.end());
}

} // namespace tendelo::test
