// The accessibility-bus probe over QtDBus.
//
// Which calls tell about the GUI thread (measured on weston with the GUI thread asleep):
//   - GTK 3 (its bridge on libdbus, dispatched by the GUI main loop): nothing is answered, not
//     even org.freedesktop.DBus.Peer.Ping or Introspect;
//   - GTK 4 (GDBus): Peer.Ping and Introspect are answered by GDBus's own thread; property reads
//     and every org.a11y.atspi.Accessible method wait for the GUI thread;
//   - Qt 6: Peer.Ping is answered by QtDBus's thread; Introspect, property reads and the
//     Accessible methods wait for the GUI thread.
// So we ask with Properties.Get(Accessible, "Name"): it waits for the GUI thread in all three,
// and the same answer confirms the title. A window found by name is asked once more
// (GetRoleName, also a GUI-thread call) to know it is a top-level window kind.
// Never Properties.GetAll on an accessible: it crashed the Qt 6.4 program asked.
//
// Cost: the applications are asked all at once (asynchronous calls; each application goes on to
// its next step as soon as it answers), and the window that answered last is remembered: the
// next probe asks it alone, one call, and searches the bus only when it is gone, renamed or slow.
#include "platform/atspi/AtspiWindowProbe.h"

#include "platform/ProcessState.h"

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
// GTK 4 "window"; "application" is what some GTK 4 builds give their windows.
bool isWindowRole(const QString& role)
{
    static const QSet<QString> roles{
        QStringLiteral("frame"),  QStringLiteral("window"),       QStringLiteral("dialog"),
        QStringLiteral("alert"),  QStringLiteral("file chooser"), QStringLiteral("application"),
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

struct Remembered {
    ObjectRef window;
    QString title;
    pid_t pid = 0; // 0: not known
};

// One probe: every call sent from here, the answers handled as they come, until a window with
// the title answers, nothing is left to wait for, or the time is up.
class Search : public QObject {
public:
    Search(QDBusConnection bus, QString title, QDeadlineTimer deadline)
        : bus_(std::move(bus)), title_(std::move(title)), deadline_(deadline)
    {
    }

    ProbeVerdict run(const std::optional<Remembered>& last, int graceMs)
    {
        if (last && last->title == title_) {
            if (last->pid > 0 && processCannotAnswer(last->pid)) {
                // Stopped or dead: it cannot answer, and nothing is gained by waiting for it.
                silent_ = true;
                dropped_.insert(last->window.bus);
                searchAll();
            } else {
                askRemembered(*last);
                // Slow to answer: it may hang, and another copy with the title may be the one
                // that answers, so search the bus meanwhile.
                QTimer::singleShot(graceMs, this, [this] { searchAll(); });
            }
        } else {
            searchAll();
        }
        if (!finished()) {
            QTimer::singleShot(static_cast<int>(std::max<qint64>(0, deadline_.remainingTime())), Qt::PreciseTimer, &loop_,
                               &QEventLoop::quit);
            loop_.exec();
        }
        done_ = true;
        if (answered_)
            return ProbeVerdict::Answered;
        return silent_ || rememberedPending_ || !matchesWaiting_.isEmpty() ? ProbeVerdict::Silent
                                                                           : ProbeVerdict::NotFound;
    }

    const std::optional<Remembered>& answered() const { return answered_; }

private:
    // Every call carries the bus name of the program it asks, so that a program found stopped
    // is no longer waited for; "" for the registry and the bus itself.
    void call(const QString& owner, const QDBusMessage& message,
              std::function<void(const QDBusMessage&)> onReply)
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
                    if (done_)
                        return;
                    onReply(reply);
                    if (finished())
                        loop_.quit();
                });
    }

    bool finished()
    {
        if (answered_) {
            done_ = true;
            return true;
        }
        for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
            if (it.value() > 0 && !dropped_.contains(it.key()))
                return false;
        }
        if (!searched_ && rememberedPending_)
            return false; // the search starts when the grace time is over
        done_ = true;
        return true;
    }

    void askRemembered(const Remembered& last)
    {
        rememberedPending_ = true;
        call(last.window.bus, nameCall(last.window), [this, last](const QDBusMessage& reply) {
            rememberedPending_ = false;
            const auto name = stringProperty(reply);
            if (name && *name == title_) {
                answered_ = last;
                return;
            }
            if (unanswered(reply))
                silent_ = true;
            searchAll(); // gone or renamed: perhaps another window has the title now
        });
    }

    void drop(const QString& owner) { dropped_.insert(owner); }

    void searchAll()
    {
        if (searched_ || done_)
            return;
        searched_ = true;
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
                askOwner(app.bus);
                call(app.bus, accessibleCall(app, QStringLiteral("GetChildren")),
                     [this, app](const QDBusMessage& r) { askTopLevels(app, r); });
            }
        });
    }

    // Who runs the program, from the bus itself: ourselves (our own GUI thread is blocked while
    // we wait, were our bridge on) and stopped programs are not waited for.
    void askOwner(const QString& bus)
    {
        auto m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("GetConnectionUnixProcessID"));
        m << bus;
        call(QString(), m, [this, bus](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("u"))
                return;
            const auto pid = static_cast<pid_t>(reply.arguments().at(0).toUInt());
            pids_.insert(bus, pid);
            if (pid == ::getpid() || processCannotAnswer(pid))
                drop(bus);
        });
    }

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
            call(app.bus, nameCall(w), [this, app, w](const QDBusMessage& r) {
                const auto name = stringProperty(r);
                if (name && *name == title_)
                    askMatch(app, w);
            });
        }
    }

    // A window with the title: ask it once more, which also says what kind of accessible it is.
    void askMatch(const ObjectRef& app, const ObjectRef& w)
    {
        const QString key = w.bus + QLatin1Char(' ') + w.path;
        matchesWaiting_.insert(key);
        call(app.bus, accessibleCall(w, QStringLiteral("GetRoleName")), [this, app, w, key](const QDBusMessage& r) {
            if (unanswered(r))
                return; // stays waiting: found but silent
            matchesWaiting_.remove(key);
            const auto role = stringReply(r);
            if (role && isWindowRole(*role))
                answered_ = Remembered{w, title_, pids_.value(app.bus, 0)};
        });
    }

    QDBusConnection bus_;
    const QString title_;
    const QDeadlineTimer deadline_;
    QEventLoop loop_;
    QHash<QString, int> pending_;
    QSet<QString> dropped_;
    QSet<QString> asked_;
    QHash<QString, pid_t> pids_;
    QSet<QString> matchesWaiting_;
    std::optional<Remembered> answered_;
    bool rememberedPending_ = false;
    bool silent_ = false;
    bool searched_ = false;
    bool done_ = false;
};

// Lives on the probe's thread: the connections and what answered last.
class Engine : public QObject {
public:
    explicit Engine(int timeoutMs) : timeoutMs_(std::max(1, timeoutMs))
    {
        static std::atomic<int> serial{0};
        const int n = ++serial;
        sessionName_ = QStringLiteral("tendelo-atspi-session-%1").arg(n);
        a11yName_ = QStringLiteral("tendelo-atspi-%1").arg(n);
    }

    ~Engine() override
    {
        if (haveSession_)
            QDBusConnection::disconnectFromBus(sessionName_);
        if (haveA11y_)
            QDBusConnection::disconnectFromBus(a11yName_);
    }

    ProbeVerdict probe(const QString& title)
    {
        const QDeadlineTimer deadline(timeoutMs_, Qt::PreciseTimer);
        if (!connectA11y(deadline))
            return ProbeVerdict::NotFound;
        Search search(QDBusConnection(a11yName_), title, deadline);
        const ProbeVerdict verdict = search.run(last_, std::max(1, timeoutMs_ / 20));
        if (search.answered())
            last_ = search.answered();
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

    const int timeoutMs_;
    QString sessionName_;
    QString a11yName_;
    bool haveSession_ = false;
    bool haveA11y_ = false;
    std::optional<Remembered> last_;
};

class AtspiWindowProbe final : public WindowProbe {
public:
    explicit AtspiWindowProbe(int timeoutMs) : engine_(new Engine(timeoutMs))
    {
        thread_.setObjectName(QStringLiteral("tendelo-atspi"));
        engine_->moveToThread(&thread_);
        thread_.start();
    }

    ~AtspiWindowProbe() override
    {
        // The connections are closed on the thread that used them.
        QMetaObject::invokeMethod(engine_, [e = engine_] { delete e; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    ProbeVerdict probe(const QString& title) override
    {
        ProbeVerdict verdict = ProbeVerdict::NotFound;
        QMetaObject::invokeMethod(engine_, [&] { verdict = engine_->probe(title); }, Qt::BlockingQueuedConnection);
        return verdict;
    }

private:
    QThread thread_;
    Engine* engine_;
};

} // namespace

std::unique_ptr<WindowProbe> makeAtspiWindowProbe(int timeoutMs)
{
    return std::make_unique<AtspiWindowProbe>(timeoutMs);
}

} // namespace tendelo
