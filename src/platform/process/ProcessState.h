#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>
#include <vector>

// The one reader of the process table (/proc) for everything that judges processes: the probes,
// the process rule, the watched program's processes and the ending.
namespace tendelo {

// What /proc/PID/stat says of a process (its thread group leader's line).
struct ProcStat {
    char state = '?';    // the leader's letter: R, S, T (stopped), t (traced), Z, X...
    pid_t parent = 0;
    pid_t session = -1;
    quint64 started = 0; // clock ticks after boot: with the pid, names one process for good
};

// How the threads of a process stand. The leader's letter alone misleads: after pthread_exit()
// in main it reads Z while the other threads run and answer.
enum class Threads {
    CanRun, // at least one thread can still run
    Held,   // every thread that is left is stopped or traced
    Dead,   // none is left but zombies (or the process is gone)
};

// `root` is where the table is read (/proc; tests may point elsewhere). Empty when the process is
// gone or its line cannot be read.
std::optional<ProcStat> readProcStat(pid_t pid, const QByteArray& root = QByteArrayLiteral("/proc"));
Threads threadsOf(pid_t pid, const QByteArray& root = QByteArrayLiteral("/proc"));
// The real user id, when it can be read.
std::optional<uid_t> realUserOf(pid_t pid, const QByteArray& root = QByteArrayLiteral("/proc"));
// Every process id in the table.
std::vector<pid_t> processIds(const QByteArray& root = QByteArrayLiteral("/proc"));

// True when no thread of the process can run: it is stopped (SIGSTOP, a debugger) or dead, so a
// probe need not wait for it. False when it cannot be read (gone, or in another pid namespace):
// the caller's own wait then decides.
bool processCannotAnswer(pid_t pid);
// The test for one thread's state letter: T (stopped), t (traced), Z, X.
bool stateCannotAnswer(char state);

} // namespace tendelo
