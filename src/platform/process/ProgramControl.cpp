#include "platform/process/ProgramControl.h"

#include "platform/process/Launcher.h"
#include "platform/process/ProcessEnder.h"
#include "platform/process/ProgramProcesses.h"
#include "platform/system/Session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tendelo {

namespace {

// How many ended processes we remember as ended by us: their exits tell nothing of the program.
constexpr size_t KeptEnded = 64;

using Member = std::pair<pid_t, quint64>; // pid and start: one process for good

// A copy we started: our child, the leader of a session of its own. Its session is ours while its
// leader runs, or while a process we saw in it runs: the kernel hands a session's number on only
// once no process of it is left, so a member that lived through it proves the session unbroken.
struct Copy {
    int number = 0;
    QString executable;
    pid_t pid = 0;
    quint64 started = 0;
    int pidfd = -1;
    QElapsedTimer since;
    std::unique_ptr<QSocketNotifier> notifier;
    bool leaderEnded = false;
    std::set<Member> members; // seen in the session, the leader excepted
};

bool isExecutableFile(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.constData(), X_OK) == 0;
}

// The processes of a session, the leader excepted.
std::set<Member> membersOf(pid_t session)
{
    std::set<Member> out;
    for (pid_t pid : processIds()) {
        if (pid == session)
            continue;
        if (const auto s = readProcStat(pid); s && s->session == session)
            out.insert({pid, s->started});
    }
    return out;
}

class LocalProgramControl final : public ProgramControl {
public:
    LocalProgramControl(int graceMs, int giveUpMs) : ender_(graceMs, giveUpMs) {}
    ~LocalProgramControl() override
    {
        *alive_ = false;
        for (auto& c : copies_) {
            if (c->notifier)
                c->notifier->setEnabled(false);
            if (c->pidfd >= 0)
                ::close(c->pidfd);
        }
    }

    StartResult start(const QString& executable) override
    {
        StartResult r;
        const QByteArray local = QFile::encodeName(executable);
        if (executable.isEmpty() || executable.contains(QChar(0)) || !isExecutableFile(local)) {
            r.how = Start::NotAProgram;
            return r;
        }
        // On a Wayland session the program is asked to use X11, where its window can be found
        // and pinged. It stays our child, the leader of a session of its own, so that its end is
        // seen and it can be ended again.
        const QList<QByteArray> env = session::environmentForStartedProgram();
        pid_t pid = -1;
        int pidfd = -1;
        const int error = startChild(local, {local}, &env, &pid, &pidfd);
        // Files on FAT or NTFS mounts all carry the executable bit: one that is no program is a
        // document after all.
        if (error == ENOEXEC) {
            r.how = Start::NotAProgram;
            return r;
        }
        if (error != 0)
            return r;
        add(executable, pid, pidfd);
        r.how = Start::Started;
        r.pid = pid;
        return r;
    }

    ProgramSnapshot snapshot(const QString& executable) override
    {
        reapNow();
        // Which of our copies are still ours, before the rule is asked who belongs.
        std::vector<ProgramProcesses::OurSession> sessions;
        std::map<pid_t, Copy*> bySession;
        for (auto& c : copies_) {
            if (c->executable != executable)
                continue;
            if (!stillOurs(*c))
                continue;
            bySession[c->pid] = c.get();
            sessions.push_back({c->pid, c->pid, c->started});
        }
        forgetLost(executable, bySession);

        ProgramSnapshot snap;
        std::optional<DisplayPlaces> places;
        const uid_t us = ::getuid();
        const std::vector<ProgramProcesses::Process> found = ProgramProcesses(executable, sessions).list();
        for (const auto& p : found) {
            ProgramProcess q;
            q.pid = p.pid;
            q.session = p.session;
            q.started = p.started;
            q.main = p.main;
            q.threads = p.threads;
            if (const auto it = bySession.find(p.session); it != bySession.end()) {
                q.copy = it->second->number;
                q.place = Place::Here; // started by us, from our session
                if (p.pid != it->second->pid)
                    it->second->members.insert({p.pid, p.started});
            } else {
                const auto uid = realUserOf(p.pid);
                q.otherUser = uid && *uid != us;
                if (!q.otherUser) {
                    if (!places)
                        places.emplace(DisplayPlaces::ofThisSession());
                    q.place = places->of(p.pid);
                }
            }
            if (q.alive())
                snap.processes.push_back(q);
        }
        // A process that holds no display connection (a helper, a program not yet connected)
        // shows in the session of the others of its kernel session; failing that, a login session
        // of another than ours tells it apart.
        std::map<pid_t, Place> bySessionPlace;
        for (const auto& q : snap.processes) {
            Place& p = bySessionPlace[q.session];
            if (q.place == Place::Here || (q.place == Place::Elsewhere && p == Place::Unknown))
                p = q.place;
        }
        for (auto& q : snap.processes) {
            if (q.copy != 0 || q.otherUser || q.place != Place::Unknown)
                continue;
            q.place = bySessionPlace[q.session];
            if (q.place == Place::Unknown && otherLoginSession(q.pid))
                q.place = Place::Elsewhere;
        }
        for (const auto& [session, c] : bySession)
            snap.copies.push_back({c->number, c->pid, c->since.elapsed()});
        return snap;
    }

    void end(const std::vector<ProgramProcess>& which, std::function<void(const EndResult&)> done) override
    {
        std::vector<HeldProcess> held;
        for (const ProgramProcess& p : which) {
            // Held first, checked after: the pid cannot be handed on between the two, and the
            // process at it must be the one that was judged.
            std::optional<HeldProcess> h = HeldProcess::hold(p.pid);
            if (!h)
                continue;
            const auto now = readProcStat(p.pid);
            if (!now || now->started != p.started || !p.counts())
                continue;
            held.push_back(std::move(*h));
        }
        if (held.empty()) {
            done({});
            return;
        }
        const std::weak_ptr<bool> alive = alive_;
        ender_.end(std::move(held), [this, alive, done](const ProcessEnder::Result& r) {
            if (alive.expired() || !*alive.lock())
                return;
            ended_.insert(ended_.end(), r.ended.begin(), r.ended.end());
            if (ended_.size() > KeptEnded)
                ended_.erase(ended_.begin(), ended_.end() - KeptEnded);
            done({r.ended, r.refused, r.remaining});
        });
    }

    std::optional<CopyExit> lastExit(const QString& executable) override
    {
        reapNow();
        const auto it = lastExits_.constFind(executable);
        if (it == lastExits_.constEnd() || std::find(ended_.begin(), ended_.end(), it->pid) != ended_.end())
            return std::nullopt;
        return *it;
    }

private:
    void add(const QString& executable, pid_t pid, int pidfd)
    {
        auto c = std::make_unique<Copy>();
        c->number = ++lastNumber_;
        c->executable = executable;
        c->pid = pid;
        c->pidfd = pidfd;
        c->since.start();
        if (const auto s = readProcStat(pid))
            c->started = s->started;
        Copy* raw = c.get();
        if (pidfd >= 0) {
            // A pidfd turns readable when its process has ended.
            c->notifier = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
            QObject::connect(c->notifier.get(), &QSocketNotifier::activated, c->notifier.get(),
                             [this, raw] { reap(*raw); });
        }
        copies_.push_back(std::move(c));
    }

    // True when the leader has ended; it is reaped then, and its end kept. The session's other
    // processes are noted first, while the unreaped leader still holds the session's number.
    bool reap(Copy& c)
    {
        if (c.leaderEnded)
            return true;
        siginfo_t info{};
        int r;
        do {
            r = c.pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(c.pidfd), &info,
                                        WEXITED | WNOHANG | WNOWAIT)
                             : ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (r < 0 && errno == EINTR);
        if (r == 0 && info.si_pid == 0)
            return false; // still running
        // A copy held by a stack capture (ptrace, from a thread of ours) reports its stops here
        // too, whatever the flags ask for: stopped is not ended, and the report is the capture's.
        if (r == 0 && (info.si_code == CLD_TRAPPED || info.si_code == CLD_STOPPED || info.si_code == CLD_CONTINUED))
            return false;
        if (r == 0) {
            c.members = membersOf(c.pid);
            do {
                r = c.pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(c.pidfd), &info,
                                            WEXITED | WNOHANG)
                                 : ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG);
            } while (r < 0 && errno == EINTR);
            if (r == 0 && (info.si_pid == 0 || info.si_code == CLD_TRAPPED || info.si_code == CLD_STOPPED
                           || info.si_code == CLD_CONTINUED))
                return false; // a stop came in between: the exit is still to come
        }
        CopyExit e;
        e.pid = c.pid;
        e.ranMs = c.since.elapsed();
        if (r == 0) {
            if (info.si_code == CLD_EXITED)
                e.status = info.si_status;
            else
                e.signal = info.si_status;
        }
        // r < 0 (ECHILD): someone else reaped it; it has ended all the same.
        lastExits_.insert(c.executable, e);
        c.leaderEnded = true;
        if (c.notifier) {
            c.notifier->setEnabled(false);
            c.notifier.release()->deleteLater(); // it may be the sender being handled
        }
        if (c.pidfd >= 0) {
            ::close(c.pidfd);
            c.pidfd = -1;
        }
        return true;
    }

    void reapNow()
    {
        for (auto& c : copies_)
            reap(*c);
    }

    // The session of a copy is ours while its leader runs, or while a process we saw in it does.
    bool stillOurs(Copy& c)
    {
        if (!c.leaderEnded) {
            const auto s = readProcStat(c.pid);
            if (s && s->started == c.started && s->session == c.pid)
                return true;
        }
        for (auto it = c.members.begin(); it != c.members.end();) {
            const auto s = readProcStat(it->first);
            if (s && s->started == it->second && s->session == c.pid)
                return true;
            it = c.members.erase(it);
        }
        return false;
    }

    // Copies whose sessions are no longer ours are forgotten for good; their exits stay known.
    void forgetLost(const QString& executable, const std::map<pid_t, Copy*>& kept)
    {
        copies_.erase(std::remove_if(copies_.begin(), copies_.end(), [&](const std::unique_ptr<Copy>& c) {
                          if (c->executable != executable || !c->leaderEnded)
                              return false;
                          const auto it = kept.find(c->pid);
                          return it == kept.end() || it->second != c.get();
                      }),
                      copies_.end());
    }

    ProcessEnder ender_;
    std::vector<std::unique_ptr<Copy>> copies_;
    QHash<QString, CopyExit> lastExits_;
    std::vector<pid_t> ended_;
    int lastNumber_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<ProgramControl> makeLocalProgramControl(int graceMs, int giveUpMs)
{
    return std::make_unique<LocalProgramControl>(graceMs, giveUpMs);
}

} // namespace tendelo
