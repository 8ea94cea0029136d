#include "platform/StartedCopies.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSocketNotifier>

#include <cerrno>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace tendelo::startedCopies {

namespace {

struct Copy {
    QString executable;
    pid_t pid = 0;
    int pidfd = -1;
    QElapsedTimer since;
    std::unique_ptr<QSocketNotifier> notifier;
};

struct Table {
    std::vector<std::unique_ptr<Copy>> copies;
    QHash<QString, Exit> lastExits;
};

Table& table()
{
    static Table t;
    return t;
}

// True when the copy has ended; it is then reaped and its end kept.
bool reap(Copy& c)
{
    siginfo_t info{};
    int r;
    do {
        r = c.pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(c.pidfd),
                                    &info, WEXITED | WNOHANG)
                         : ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid == 0)
        return false; // still running
    // A copy held by a stack capture (ptrace, from a thread of ours) reports its stops here too,
    // whatever the flags ask for: stopped is not ended.
    if (r == 0 && (info.si_code == CLD_TRAPPED || info.si_code == CLD_STOPPED || info.si_code == CLD_CONTINUED))
        return false;
    Exit e;
    e.pid = c.pid;
    e.ranMs = c.since.elapsed();
    if (r == 0) {
        if (info.si_code == CLD_EXITED)
            e.status = info.si_status;
        else
            e.signal = info.si_status;
    }
    // r < 0 (ECHILD): someone else reaped it; it has ended all the same.
    table().lastExits.insert(c.executable, e);
    return true;
}

void drop(Copy* gone)
{
    auto& v = table().copies;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->get() == gone) {
            if (gone->notifier)
                gone->notifier->setEnabled(false);
            if (gone->pidfd >= 0)
                ::close(gone->pidfd);
            // The notifier may be the sender of the signal being handled: deleted later.
            if (gone->notifier)
                gone->notifier.release()->deleteLater();
            v.erase(it);
            return;
        }
    }
}

} // namespace

void add(const QString& executable, pid_t pid, int pidfd)
{
    auto c = std::make_unique<Copy>();
    c->executable = executable;
    c->pid = pid;
    c->pidfd = pidfd;
    c->since.start();
    Copy* raw = c.get();
    if (pidfd >= 0) {
        // A pidfd turns readable when its process has ended.
        c->notifier = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
        QObject::connect(c->notifier.get(), &QSocketNotifier::activated, c->notifier.get(), [raw] {
            if (reap(*raw))
                drop(raw);
        });
    }
    // Without a pidfd (an old kernel) it is reaped by the next look at the table.
    table().copies.push_back(std::move(c));
}

std::vector<pid_t> running(const QString& executable)
{
    reapNow();
    std::vector<pid_t> out;
    for (const auto& c : table().copies) {
        if (c->executable == executable)
            out.push_back(c->pid);
    }
    return out;
}

std::optional<Exit> lastExit(const QString& executable)
{
    reapNow();
    const auto it = table().lastExits.constFind(executable);
    if (it == table().lastExits.constEnd())
        return std::nullopt;
    return *it;
}

void reapNow()
{
    auto& v = table().copies;
    for (size_t i = 0; i < v.size();) {
        if (reap(*v[i]))
            drop(v[i].get());
        else
            ++i;
    }
}

} // namespace tendelo::startedCopies
