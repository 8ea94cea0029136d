// The accessibility-bus probe over QtDBus.
//
// Which calls tell about the GUI thread (measured on weston with the GUI thread asleep):
//   - GTK 3 (its bridge on libdbus, dispatched by the GUI main loop): nothing is answered, not
//     even org.freedesktop.DBus.Peer.Ping or Introspect;
//   - GTK 4 (GDBus): Peer.Ping and Introspect are answered by GDBus's own thread; property reads
//     and every org.a11y.atspi.Accessible method wait for the GUI thread;
//   - Qt 6: Peer.Ping is answered by QtDBus's thread; Introspect, property reads and the
//     Accessible methods wait for the GUI thread.
// So a window is asked with Properties.Get(Accessible, "Name"), which waits for the GUI thread in
// all three and confirms the title with the same answer; in a search, GetRoleName (also a
// GUI-thread call) goes with it to tell a top-level window from other accessibles.
// Never Properties.GetAll on an accessible: it crashed the Qt 6.4 program asked.
//
// Cost: the window that answered last is remembered and asked alone, with one plain call from
// the caller's thread; the bus is searched only when it is gone, renamed or slow. A search asks
// all applications at once (asynchronous calls; each goes on to its next step as soon as it
// answers) and ends when a window with the title answers or nothing is left to wait for.
//
// A window is found through its program's answers, so a program that hangs before it was ever
// seen answering shows no windows. One that answered before and hangs is remembered: Silent. One
// never seen that does not answer at all is Silent when it is a process of the watched program
// (the bus names its process): else the process rule, which only sees that it runs, would answer
// for a hung window. Any other program that does not answer is none of ours: NotFound.
#include "platform/probe/atspi/AtspiWindowProbe.h"

#include "platform/process/ProcessState.h"
#include "platform/process/ProgramControl.h"
#include "platform/process/ProgramProcesses.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

namespace tendelo {

namespace {

const QString RegistryService = QStringLiteral("org.a11y.atspi.Registry");
const QString RootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString NullPath = QStringLiteral("/org/a11y/atspi/null");
const QString AccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// What a misbehaving program may send is bounded: a list beyond these is cut.
constexpr int MaxApplications = 2000;
constexpr int MaxTopLevels = 500;

struct ObjectRef {
    QString bus;
    QString path;
};

// A reply of signature a(so): references to accessibles. Anything else is no answer.
std::optional<std::vector<ObjectRef>> references(const QDBusMessage& reply, int max)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a(so)")
        || reply.arguments().size() != 1)
        return std::nullopt;
    const auto arg = reply.arguments().at(0).value<QDBusArgument>();
    std::vector<ObjectRef> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        ObjectRef r;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> r.bus >> path;
        arg.endStructure();
        r.path = path.path();
        if (static_cast<int>(out.size()) < max)
            out.push_back(std::move(r));
    }
    arg.endArray();
    return out;
}

std::optional<QString> stringReply(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("s"))
        return std::nullopt;
    return reply.arguments().at(0).toString();
}

// A Properties.Get reply holding a string.
std::optional<QString> stringProperty(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("v"))
        return std::nullopt;
    const QVariant v = reply.arguments().at(0).value<QDBusVariant>().variant();
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

// No answer within the time given, as opposed to an answer that the object or program is gone.
bool unanswered(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"));
}

// Top-level window kinds as the toolkits name them: GTK 3 and Qt say "frame" for a main window,
// GTK 4 "window"; "application" is what some GTK 4 builds give their windows; a Qt window that
// is a plain QWidget is a "filler".
bool isWindowRole(const QString& role)
{
    static const QSet<QString> roles{
        QStringLiteral("frame"),  QStringLiteral("window"),       QStringLiteral("dialog"),
        QStringLiteral("alert"),  QStringLiteral("file chooser"), QStringLiteral("application"),
        QStringLiteral("filler"),
    };
    return roles.contains(role);
}

QDBusMessage accessibleCall(const ObjectRef& ref, const QString& method)
{
    return QDBusMessage::createMethodCall(ref.bus, ref.path, AccessibleInterface, method);
}

QDBusMessage nameCall(const ObjectRef& ref)
{
    auto m = QDBusMessage::createMethodCall(ref.bus, ref.path, PropertiesInterface, QStringLiteral("Get"));
    m << AccessibleInterface << QStringLiteral("Name");
    return m;
}

// The session bus's address without libdbus's fallback, which may start a bus of its own
// (X11 autolaunch): the variable, else the per-user bus of systemd-style sessions.
QString sessionBusAddress()
{
    const QString fromEnv = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    return {};
}

QDBusMessage ownerCall(const QString& bus)
{
    auto m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"),
                                            QStringLiteral("GetConnectionUnixProcessID"));
    m << bus;
    return m;
}

std::optional<pid_t> ownerReply(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("u"))
        return std::nullopt;
    return static_cast<pid_t>(reply.arguments().at(0).toUInt());
}

struct Remembered {
    ObjectRef window;
    QString title;
    TitleMatch how = TitleMatch::Exact;
    pid_t pid = 0; // 0: not known
    // The question for its process, sent when it was found and not waited for.
    std::optional<QDBusPendingCall> owner;

    pid_t processId()
    {
        if (pid == 0 && owner && owner->isFinished()) {
            pid = ownerReply(owner->reply()).value_or(0);
            owner.reset();
        }
        return pid;
    }
};

// What became of the window that answered last, when a probe asked for its title again.
enum class LastWindow {
    None,    // nothing remembered for this title
    Gone,    // an answer, but not the title: closed, renamed, or its program ended
    Slow,    // no answer yet
    Stopped, // its process is stopped or dead
};

// One search of the bus: every call sent from here, the answers handled as they come, until a
// window with the title answers, nothing is left to wait for, or the time is up.
class Search : public QObject {
public:
    Search(QDBusConnection bus, QString title, TitleMatch how, QDeadlineTimer deadline, int graceMs)
        : bus_(std::move(bus)), title_(std::move(title)), how_(how), deadline_(deadline), graceMs_(graceMs)
    {
    }

    // `last` did not confirm the title in the caller's short wait: `why` says how.
    ProbeVerdict run(const std::optional<Remembered>& last, LastWindow why)
    {
        if (why == LastWindow::Stopped) {
            // It cannot answer, and nothing is gained by waiting for it.
            silent_ = true;
            dropped_.insert(last->window.bus);
        } else if (why == LastWindow::Slow) {
            // It may hang, or only be busy; another copy with the title may be the one that
            // answers: wait for it up to the bound while the bus is searched.
            askRemembered(*last);
        }
        searchAll();
        if (!finished()) {
            QTimer::singleShot(static_cast<int>(std::max<qint64>(0, deadline_.remainingTime())), Qt::PreciseTimer,
                               &loop_, &QEventLoop::quit);
            loop_.exec();
        }
        done_ = true;
        if (answered_)
            return ProbeVerdict::Answered;
        return silent_ || rememberedPending_ || !matchesWaiting_.isEmpty() ? ProbeVerdict::Silent
                                                                           : ProbeVerdict::NotFound;
    }

    std::optional<Remembered> answered() const { return answered_; }

    // The programs asked that gave no answer within the bound (or were found stopped): they may
    // hold the window with the title, hung before it could be seen.
    QStringList quietPrograms() const
    {
        QStringList out;
        for (const QString& bus : asked_) {
            if (pending_.value(bus) > 0 || quiet_.contains(bus) || dropped_.contains(bus))
                out << bus;
        }
        return out;
    }

    // The programs (bus names) of the windows with the title that did not answer in time.
    QStringList silentPrograms(const std::optional<Remembered>& last) const
    {
        QStringList out;
        if (last && (silent_ || rememberedPending_))
            out << last->window.bus;
        for (const QString& key : matchesWaiting_) {
            const QString bus = key.section(QLatin1Char(' '), 0, 0);
            if (!out.contains(bus))
                out << bus;
        }
        return out;
    }

private:
    // Every call carries the bus name of the program it asks, so that a program found stopped
    // is no longer waited for; "" for the registry and the bus itself.
    void call(const QString& owner, const QDBusMessage& message, std::function<void(const QDBusMessage&)> onReply)
    {
        if (done_)
            return;
        const int ms = static_cast<int>(std::max<qint64>(1, deadline_.remainingTime()));
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, ms), this);
        ++pending_[owner];
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, owner, onReply = std::move(onReply)](QDBusPendingCallWatcher* w) {
                    --pending_[owner];
                    const QDBusMessage reply = w->reply();
                    w->deleteLater();
                    if (!owner.isEmpty() && unanswered(reply))
                        quiet_.insert(owner);
                    if (done_)
                        return;
                    onReply(reply);
                    if (finished())
                        loop_.quit();
                });
    }

    bool finished()
    {
        if (!answered_) {
            for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
                if (it.value() > 0 && !dropped_.contains(it.key()))
                    return false;
            }
        }
        done_ = true;
        return true;
    }

    void askRemembered(const Remembered& last)
    {
        rememberedPending_ = true;
        call(last.window.bus, nameCall(last.window), [this, last](const QDBusMessage& reply) {
            rememberedPending_ = false;
            const auto name = stringProperty(reply);
            if (name && titleMatches(*name, title_, how_))
                answered_ = last;
            else if (unanswered(reply))
                silent_ = true;
        });
    }

    void searchAll()
    {
        auto registry = QDBusMessage::createMethodCall(RegistryService, RootPath, AccessibleInterface,
                                                       QStringLiteral("GetChildren"));
        // No registry means no program registered: nothing to start for that.
        registry.setAutoStartService(false);
        call(QString(), registry, [this](const QDBusMessage& reply) {
            const auto apps = references(reply, MaxApplications);
            if (!apps)
                return;
            for (const ObjectRef& app : *apps) {
                if (app.bus.isEmpty() || dropped_.contains(app.bus) || asked_.contains(app.bus))
                    continue;
                asked_.insert(app.bus);
                call(app.bus, accessibleCall(app, QStringLiteral("GetChildren")),
                     [this, app](const QDBusMessage& r) { askTopLevels(app, r); });
            }
            QTimer::singleShot(graceMs_, this, [this] { askSlowOwners(); });
        });
    }

    // Programs that have not answered in the time a healthy one needs: find out whether waiting
    // for them makes sense. Ourselves (our GUI thread is blocked while we wait, were our bridge
    // on) and stopped programs are dropped.
    void askSlowOwners()
    {
        for (const QString& bus : std::as_const(asked_)) {
            if (pending_.value(bus) == 0 || dropped_.contains(bus))
                continue;
            call(QString(), ownerCall(bus), [this, bus](const QDBusMessage& reply) {
                const auto pid = ownerReply(reply);
                if (pid && (*pid == ::getpid() || processCannotAnswer(*pid)))
                    dropped_.insert(bus);
            });
        }
    }

    // Each top-level accessible is asked its name and its kind at once: two calls that its GUI
    // thread answers together, instead of one more round trip for the match.
    void askTopLevels(const ObjectRef& app, const QDBusMessage& reply)
    {
        const auto windows = references(reply, MaxTopLevels);
        if (!windows)
            return;
        for (ObjectRef w : *windows) {
            if (w.path == NullPath || w.path.isEmpty())
                continue;
            if (w.bus.isEmpty())
                w.bus = app.bus;
            const QString key = w.bus + QLatin1Char(' ') + w.path;
            call(app.bus, nameCall(w), [this, w, key](const QDBusMessage& r) {
                const auto name = stringProperty(r);
                if (!name)
                    return;
                names_.insert(key, *name);
                decide(w, key);
            });
            call(app.bus, accessibleCall(w, QStringLiteral("GetRoleName")), [this, w, key](const QDBusMessage& r) {
                if (unanswered(r))
                    return; // with the title, that is a window found that does not answer
                roles_.insert(key, stringReply(r).value_or(QString()));
                decide(w, key);
            });
        }
    }

    void decide(const ObjectRef& w, const QString& key)
    {
        if (!names_.contains(key) || !titleMatches(names_.value(key), title_, how_))
            return;
        if (!roles_.contains(key)) {
            matchesWaiting_.insert(key);
            return;
        }
        matchesWaiting_.remove(key);
        if (!isWindowRole(roles_.value(key)))
            return;
        answered_ = Remembered{w, title_, how_, 0, std::nullopt};
        // Its process, for the next probes' stopped check: not waited for now.
        answered_->owner = bus_.asyncCall(ownerCall(w.bus), WindowProbe::DefaultTimeoutMs);
    }

    QDBusConnection bus_;
    const QString title_;
    const TitleMatch how_;
    const QDeadlineTimer deadline_;
    const int graceMs_;
    QEventLoop loop_;
    QHash<QString, int> pending_;
    QSet<QString> dropped_;
    QSet<QString> asked_;
    QSet<QString> quiet_;
    QHash<QString, QString> names_;
    QHash<QString, QString> roles_;
    QSet<QString> matchesWaiting_;
    std::optional<Remembered> answered_;
    bool rememberedPending_ = false;
    bool silent_ = false;
    bool done_ = false;
};

// The connections (used from both threads, never at once) and what answered last.
class AtspiWindowProbe final : public WindowProbe {
public:
    explicit AtspiWindowProbe(int timeoutMs) : timeoutMs_(std::max(1, timeoutMs)), context_(new QObject)
    {
        static std::atomic<int> serial{0};
        const int n = ++serial;
        sessionName_ = QStringLiteral("tendelo-atspi-session-%1").arg(n);
        a11yName_ = QStringLiteral("tendelo-atspi-%1").arg(n);
        thread_.setObjectName(QStringLiteral("tendelo-atspi"));
        context_->moveToThread(&thread_);
        thread_.start();
    }

    ~AtspiWindowProbe() override
    {
        QMetaObject::invokeMethod(context_, [c = context_] { delete c; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
        if (haveSession_)
            QDBusConnection::disconnectFromBus(sessionName_);
        if (haveA11y_)
            QDBusConnection::disconnectFromBus(a11yName_);
    }

    using WindowProbe::probe;
    void useProgramControl(ProgramControl* programs) override { programs_ = programs; }

    // Resolved here, not in the probe: a caller that does not ask pays nothing. The bus itself
    // answers, whatever the programs do.
    ProbeOwners lastOwners() const override
    {
        ProbeOwners out;
        if (const pid_t pid = answeredBus_.isEmpty() ? 0 : pidOf(answeredBus_))
            out.answered.push_back(pid);
        for (const QString& bus : silentBuses_) {
            if (const pid_t pid = pidOf(bus); pid != 0 && std::find(out.silent.begin(), out.silent.end(), pid) == out.silent.end())
                out.silent.push_back(pid);
        }
        return out;
    }

    // The names of the top-level windows of the programs that run as these processes. Rare (a
    // restart that failed): plain calls, within one bound for all.
    // The bus lists the top-level windows a program has, not whether they are mapped: all count
    // as visible.
    WindowTitles windowTitlesOf(const std::vector<pid_t>& pids) override
    {
        return {titlesOnBus(pids), {}};
    }

    QStringList titlesOnBus(const std::vector<pid_t>& pids)
    {
        QStringList out;
        const QDeadlineTimer deadline(timeoutMs_, Qt::PreciseTimer);
        if (pids.empty() || !connectA11y(deadline))
            return out;
        const QDBusConnection bus(a11yName_);
        auto call = [&](const QDBusMessage& m) {
            const int ms = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
            return bus.call(m, QDBus::Block, ms);
        };
        auto registry = QDBusMessage::createMethodCall(RegistryService, RootPath, AccessibleInterface,
                                                       QStringLiteral("GetChildren"));
        registry.setAutoStartService(false);
        const auto apps = references(call(registry), MaxApplications);
        if (!apps)
            return out;
        for (const ObjectRef& app : *apps) {
            if (deadline.hasExpired())
                break;
            const pid_t pid = app.bus.isEmpty() ? 0 : pidOf(app.bus);
            if (pid == 0 || std::find(pids.begin(), pids.end(), pid) == pids.end() || processCannotAnswer(pid))
                continue;
            const auto windows = references(call(accessibleCall(app, QStringLiteral("GetChildren"))), MaxTopLevels);
            for (ObjectRef w : windows.value_or(std::vector<ObjectRef>{})) {
                if (w.path == NullPath || w.path.isEmpty())
                    continue;
                if (w.bus.isEmpty())
                    w.bus = app.bus;
                const auto name = stringProperty(call(nameCall(w)));
                const auto role = stringReply(call(accessibleCall(w, QStringLiteral("GetRoleName"))));
                if (name && !name->isEmpty() && role && isWindowRole(*role) && !out.contains(*name))
                    out << *name;
            }
        }
        return out;
    }

    ProbeVerdict probe(const ProbeRequest& request) override
    {
        how_ = request.match;
        executable_ = request.executable;
        const QString& title = request.title;
        answeredBus_.clear();
        silentBuses_.clear();
        const QDeadlineTimer deadline(timeoutMs_, Qt::PreciseTimer);
        if (!connectA11y(deadline))
            return ProbeVerdict::NotFound;
        const QDBusConnection bus(a11yName_);

        // The window that answered last, asked from this thread with one plain call: the usual
        // case costs what a bare call costs.
        // A twentieth of the bound: what a healthy program needs at most, on a busy machine.
        const int graceMs = std::max(1, timeoutMs_ / 20);
        LastWindow why = LastWindow::None;
        if (last_ && last_->title == title && last_->how == how_) {
            if (processCannotAnswer(last_->processId())) {
                why = LastWindow::Stopped;
            } else {
                const int ms = static_cast<int>(std::max<qint64>(1, std::min<qint64>(deadline.remainingTime(), graceMs)));
                const QDBusMessage reply = bus.call(nameCall(last_->window), QDBus::Block, ms);
                const auto name = stringProperty(reply);
                if (name && titleMatches(*name, title, how_)) {
                    answeredBus_ = last_->window.bus;
                    return ProbeVerdict::Answered;
                }
                why = unanswered(reply) ? LastWindow::Slow : LastWindow::Gone;
            }
        }

        // The search answers arrive as events: they are handled on the probe's own thread, so
        // that nothing else of the caller's runs meanwhile.
        ProbeVerdict verdict = ProbeVerdict::NotFound;
        QStringList quiet;
        QMetaObject::invokeMethod(
            context_,
            [&] {
                Search search(bus, title, how_, deadline, graceMs);
                const std::optional<Remembered> asked = why == LastWindow::None ? std::nullopt : last_;
                verdict = search.run(asked, why);
                if (search.answered()) {
                    last_ = search.answered();
                    answeredBus_ = last_->window.bus;
                } else {
                    silentBuses_ = search.silentPrograms(asked);
                    quiet = search.quietPrograms();
                    if (why == LastWindow::Gone)
                        last_.reset(); // not worth a call each time; a hung or stopped one is kept
                }
            },
            Qt::BlockingQueuedConnection);
        if (verdict == ProbeVerdict::NotFound) {
            for (const QString& program : quiet) {
                if (isWatchedProgram(pidOf(program)))
                    silentBuses_ << program;
            }
            if (!silentBuses_.isEmpty())
                verdict = ProbeVerdict::Silent;
        }
        return verdict;
    }

private:
    bool connectA11y(const QDeadlineTimer& deadline)
    {
        if (haveA11y_) {
            if (QDBusConnection(a11yName_).isConnected())
                return true;
            // The bus went away (session restarted): its names mean nothing any more.
            QDBusConnection::disconnectFromBus(a11yName_);
            haveA11y_ = false;
            last_.reset();
            pids_.clear();
        }
        // The toolkits' own override comes first, as in their bridges.
        QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
        if (address.isEmpty())
            address = askBusAddress(deadline);
        if (address.isEmpty())
            return false;
        haveA11y_ = true;
        return QDBusConnection::connectToBus(address, a11yName_).isConnected();
    }

    // org.a11y.Bus on the session bus, only when it already runs: starting it is not ours to do,
    // and without it no program has published a window.
    QString askBusAddress(const QDeadlineTimer& deadline)
    {
        if (haveSession_ && !QDBusConnection(sessionName_).isConnected()) {
            QDBusConnection::disconnectFromBus(sessionName_);
            haveSession_ = false;
        }
        if (!haveSession_) {
            const QString address = sessionBusAddress();
            if (address.isEmpty())
                return {};
            haveSession_ = true;
            if (!QDBusConnection::connectToBus(address, sessionName_).isConnected())
                return {};
        }
        auto m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        m.setAutoStartService(false);
        const int ms = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        const auto address = stringReply(QDBusConnection(sessionName_).call(m, QDBus::Block, ms));
        return address.value_or(QString());
    }

    // Whether a process is one of the watched program's that counts (this desktop's, this user's).
    bool isWatchedProgram(pid_t pid) const
    {
        if (pid <= 0 || executable_.isEmpty())
            return false;
        if (!programs_)
            return ProgramProcesses(executable_).owns(pid);
        for (const ProgramProcess& p : programs_->snapshot(executable_).processes) {
            if (p.pid == pid)
                return p.counts() && p.alive();
        }
        return false;
    }

    // The pid behind a program's bus name (unique names are never handed on while the bus runs).
    pid_t pidOf(const QString& busName) const
    {
        if (const auto it = pids_.constFind(busName); it != pids_.constEnd())
            return it.value();
        if (!haveA11y_)
            return 0;
        const auto pid = ownerReply(QDBusConnection(a11yName_).call(ownerCall(busName), QDBus::Block, timeoutMs_));
        if (pid) {
            if (pids_.size() > 256)
                pids_.clear();
            pids_.insert(busName, *pid);
        }
        return pid.value_or(0);
    }

    const int timeoutMs_;
    TitleMatch how_ = TitleMatch::Exact;
    QString executable_;
    ProgramControl* programs_ = nullptr;
    QString answeredBus_;
    QStringList silentBuses_;
    mutable QHash<QString, pid_t> pids_;
    QString sessionName_;
    QString a11yName_;
    bool haveSession_ = false;
    bool haveA11y_ = false;
    std::optional<Remembered> last_;
    QThread thread_;
    QObject* context_;
};

} // namespace

std::unique_ptr<WindowProbe> makeAtspiWindowProbe(int timeoutMs)
{
    return std::make_unique<AtspiWindowProbe>(timeoutMs);
}

} // namespace tendelo
