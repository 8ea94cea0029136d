#include "platform/process/HangCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <cxxabi.h>
#include <dwarf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tendelo {

namespace {

using Clock = std::chrono::steady_clock;

// Deeper than any hang worth reading; a runaway recursion would otherwise eat the bound.
constexpr int MaxFrames = 128;
// What the GUI side waits beyond the bound for a worker caught in one long step of the unwinder.
constexpr int DeliverySlackMs = 200;

QByteArray readProcFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The state letter of /proc/.../stat, which follows the last ')' (the name may hold one).
char stateOf(const QString& statPath)
{
    const QByteArray stat = readProcFile(statPath);
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return '?';
    return stat.at(close + 2);
}

QString statusField(pid_t pid, const char* name)
{
    const QByteArray status = readProcFile(QStringLiteral("/proc/%1/status").arg(pid));
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(key.size()).trimmed());
    }
    return {};
}

// Why the kernel refused to let us trace `pid`, in the words an administrator can act on.
QString refusalFor(pid_t pid, int err)
{
    if (err == ESRCH)
        return QStringLiteral("the process has ended");
    const QString tracer = statusField(pid, "TracerPid");
    if (!tracer.isEmpty() && tracer != QLatin1String("0"))
        return QStringLiteral("already traced by process %1").arg(tracer);
    const QStringList uids = statusField(pid, "Uid").split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    const QString me = QString::number(geteuid());
    if (geteuid() != 0 && !uids.isEmpty() && (uids.value(0) != me || uids.value(1) != me || uids.value(2) != me))
        return QStringLiteral("another user's process (uid %1)").arg(uids.value(1, uids.value(0)));
    const QByteArray scope = readProcFile(QStringLiteral("/proc/sys/kernel/yama/ptrace_scope")).trimmed();
    if (!scope.isEmpty() && scope != "0")
        return QStringLiteral("ptrace not permitted (kernel.yama.ptrace_scope=%1)").arg(QString::fromLatin1(scope));
    return QStringLiteral("ptrace not permitted (%1)").arg(QString::fromLocal8Bit(std::strerror(err)));
}

// Debug information from this machine only: the module itself (tried by libdwfl first), then
// Debian's -dbgsym layout by build id, then a .gnu_debuglink beside the file or under
// /usr/lib/debug. Never a debuginfod server, whatever DEBUGINFOD_URLS says: a hang report must not
// wait on the network, nor tell a server which programs run here.
int findLocalDebuginfo(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, const char* fileName,
                       const char* debuglink, GElf_Word, char** debuginfoFileName)
{
    QStringList candidates;
    const unsigned char* bits = nullptr;
    GElf_Addr vaddr = 0;
    const int len = dwfl_module_build_id(mod, &bits, &vaddr);
    if (len > 1) {
        const QByteArray hex = QByteArray(reinterpret_cast<const char*>(bits), len).toHex();
        candidates << QStringLiteral("/usr/lib/debug/.build-id/%1/%2.debug")
                          .arg(QString::fromLatin1(hex.left(2)), QString::fromLatin1(hex.mid(2)));
    }
    if (debuglink && fileName) {
        const QString dir = QFileInfo(QString::fromLocal8Bit(fileName)).absolutePath();
        const QString link = QString::fromLocal8Bit(debuglink);
        candidates << dir + QLatin1Char('/') + link << dir + QStringLiteral("/.debug/") + link
                   << QStringLiteral("/usr/lib/debug") + dir + QLatin1Char('/') + link;
    }
    for (const QString& c : candidates) {
        const QByteArray path = QFile::encodeName(c);
        if (fileName && path == fileName)
            continue; // the module itself, already found without debug information
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            *debuginfoFileName = ::strdup(path.constData());
            return fd;
        }
    }
    return -1;
}

// The symbol's name as its source spells it: demangled, without the version of a versioned symbol
// (__libc_start_main@@GLIBC_2.34).
QString demangled(const char* symbol)
{
    const char* at = std::strchr(symbol, '@');
    const std::string plain = at ? std::string(symbol, at) : std::string(symbol);
    const char* name = plain.c_str();
    // Only a mangled name: the demangler reads a C function "w" as the type wchar_t.
    if (std::strncmp(name, "_Z", 2) != 0)
        return QString::fromUtf8(name);
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !d)
        return QString::fromUtf8(name);
    QString out = QString::fromUtf8(d);
    std::free(d);
    return out;
}

// The threads of the process, with their names and states as they were before we stopped them.
std::vector<HangThread> listThreads(pid_t pid)
{
    std::vector<HangThread> threads;
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tids = QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& t : tids) {
        bool ok = false;
        const pid_t tid = t.toInt(&ok);
        if (!ok)
            continue;
        HangThread th;
        th.tid = tid;
        th.name = QString::fromUtf8(readProcFile(task + QLatin1Char('/') + t + QStringLiteral("/comm")).trimmed());
        th.state = stateOf(task + QLatin1Char('/') + t + QStringLiteral("/stat"));
        threads.push_back(std::move(th));
    }
    // The kernel lists them by tid; keep that order, which /proc gives unsorted as text.
    std::sort(threads.begin(), threads.end(), [](const HangThread& a, const HangThread& b) { return a.tid < b.tid; });
    return threads;
}

// The threads this capture has seized. Every one is let go on every way out; and since ptrace
// binds a tracee to the tracing thread, the worker thread's end lets go of any the kernel would
// not detach yet (one that never reached its stop).
class Seized {
public:
    explicit Seized(pid_t pid) : pid_(pid) {}
    Seized(const Seized&) = delete;
    Seized& operator=(const Seized&) = delete;
    ~Seized() { release(); }
    void release()
    {
        for (auto& [tid, t] : threads_) {
            if (t.stopped)
                ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(t.signal)));
            else
                ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        }
        threads_.clear();
    }
    // 0, or the errno of the refusal.
    int seize(pid_t tid)
    {
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
            return errno;
        threads_[tid] = {};
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0)
            threads_[tid].gone = errno == ESRCH;
        return 0;
    }
    // Waits until each seized thread has stopped (or ended), or the deadline.
    void waitForStops(Clock::time_point deadline)
    {
        for (;;) {
            bool waiting = false;
            for (auto& [tid, t] : threads_) {
                if (t.stopped || t.gone)
                    continue;
                int status = 0;
                const pid_t r = waitpid(tid, &status, __WALL | WNOHANG);
                if (r == tid && WIFSTOPPED(status)) {
                    t.stopped = true;
                    // A stop other than ours or a group stop carries a signal on its way to the
                    // thread: hand it back when we let go.
                    if ((status >> 16) == 0)
                        t.signal = WSTOPSIG(status);
                } else if ((r == tid && (WIFEXITED(status) || WIFSIGNALED(status))) || (r < 0 && errno == ECHILD)) {
                    t.gone = true;
                } else if (stateOf(QStringLiteral("/proc/%1/task/%2/stat").arg(pid_).arg(tid)) == 't') {
                    // In its tracing stop, though the report of it went elsewhere: a wait of
                    // another thread of ours for its own child (the copy we started) takes the
                    // stops of our tracees too.
                    t.stopped = true;
                } else {
                    waiting = true;
                }
            }
            if (!waiting || Clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    bool stopped(pid_t tid) const
    {
        const auto it = threads_.find(tid);
        return it != threads_.end() && it->second.stopped;
    }

private:
    struct Thread {
        bool stopped = false;
        bool gone = false;
        int signal = 0;
    };
    pid_t pid_;
    std::map<pid_t, Thread> threads_;
};

// Where the worker leaves what it has read so far, for a delivery at the bound.
struct Progress {
    std::mutex mutex;
    HangCapture capture;
};

struct Unwind {
    Dwfl* dwfl = nullptr;
    Clock::time_point deadline;
    const Seized* seized = nullptr;
    std::map<pid_t, std::vector<HangFrame>> frames; // threads read to their end
    std::vector<HangFrame> current;
    bool outOfTime = false;
    Progress* progress = nullptr;

    // A thread read to its end; the delivery at the bound sees it from now on.
    void keep(pid_t tid)
    {
        if (progress) {
            std::lock_guard<std::mutex> lock(progress->mutex);
            for (HangThread& t : progress->capture.threads) {
                if (t.tid == tid)
                    t.frames = current;
            }
        }
        frames[tid] = std::move(current);
        current.clear();
    }
};

int onFrame(Dwfl_Frame* state, void* arg)
{
    auto* u = static_cast<Unwind*>(arg);
    if (Clock::now() >= u->deadline) {
        u->outOfTime = true;
        return DWARF_CB_ABORT;
    }
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation))
        return DWARF_CB_ABORT;
    HangFrame f;
    f.address = pc;
    // A return address points past the call; the call itself names the right function and line.
    const Dwarf_Addr at = activation ? pc : pc - 1;
    if (Dwfl_Module* mod = dwfl_addrmodule(u->dwfl, at)) {
        if (const char* name = dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
            const QString n = QString::fromLocal8Bit(name);
            f.module = n.startsWith(QLatin1Char('[')) ? n : QFileInfo(n).fileName();
        }
        if (const char* sym = dwfl_module_addrname(mod, at))
            f.function = demangled(sym);
        // The line only where a unit of the debug information covers the address: the line
        // table alone hands the last line before it to code that has none (the C start-up).
        Dwarf_Addr bias = 0;
        Dwarf_Die* unit = dwfl_module_addrdie(mod, at, &bias);
        if (unit && dwarf_haspc(unit, at - bias) <= 0)
            unit = nullptr;
        if (Dwfl_Line* line = unit ? dwfl_module_getsrc(mod, at) : nullptr) {
            int lineNo = 0;
            if (const char* src = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
                f.sourceFile = QString::fromLocal8Bit(src);
                f.line = lineNo;
            }
        }
    }
    u->current.push_back(std::move(f));
    return u->current.size() >= std::size_t(MaxFrames) ? DWARF_CB_ABORT : DWARF_CB_OK;
}

int onThread(Dwfl_Thread* thread, void* arg)
{
    auto* u = static_cast<Unwind*>(arg);
    const pid_t tid = dwfl_thread_tid(thread);
    if (!u->seized->stopped(tid) || u->frames.count(tid))
        return DWARF_CB_OK; // ended, did not stop in time (nothing safe to read), or read already
    u->current.clear();
    // The unwinder ends with an error where a stack has no further frame it can read; the frames
    // up to there are the stack.
    dwfl_thread_getframes(thread, onFrame, u);
    if (u->outOfTime)
        return DWARF_CB_ABORT;
    u->keep(tid);
    return DWARF_CB_OK;
}

HangCapture capture(pid_t pid, pid_t hungTid, int boundMs, Progress* progress)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(std::max(boundMs, 0));
    HangCapture c;
    c.pid = pid;
    const auto finish = [&]() -> HangCapture {
        c.tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        return c;
    };
    const auto publish = [&] {
        if (!progress)
            return;
        std::lock_guard<std::mutex> lock(progress->mutex);
        progress->capture = c;
    };

    c.state = stateOf(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || c.state == '?') {
        c.refusal = QStringLiteral("the process has ended");
        return finish();
    }
    c.threads = listThreads(pid);
    const bool hungListed = std::any_of(c.threads.begin(), c.threads.end(), [&](const HangThread& t) { return t.tid == hungTid; });
    const pid_t first = hungTid > 0 && hungListed ? hungTid : pid; // a thread gone meanwhile: the main one
    std::stable_partition(c.threads.begin(), c.threads.end(), [&](const HangThread& t) { return t.tid == first; });
    publish();
    if (std::all_of(c.threads.begin(), c.threads.end(), [](const HangThread& t) { return t.state == 'Z' || t.state == 'X'; })) {
        c.refusal = QStringLiteral("the process has ended (state %1)").arg(QLatin1Char(c.state));
        return finish();
    }

    // A leader that has left (pthread_exit in main) cannot be traced while its threads can.
    Seized seized(pid);
    int refused = 0;
    std::size_t taken = 0;
    for (const HangThread& t : c.threads) {
        const int err = seized.seize(t.tid);
        if (err == 0)
            ++taken;
        else if (!refused)
            refused = err;
    }
    if (taken == 0) {
        c.refusal = refusalFor(pid, refused ? refused : ESRCH);
        return finish();
    }
    // A thread in an uninterruptible wait (a dead network file system) stops only when it leaves
    // it: the others are read without it, in the rest of the bound.
    seized.waitForStops(std::min(deadline, start + std::chrono::milliseconds(std::max(boundMs, 0) / 4)));

    const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, findLocalDebuginfo, nullptr, nullptr};
    std::unique_ptr<Dwfl, void (*)(Dwfl*)> dwfl(dwfl_begin(&callbacks), dwfl_end);
    QString failure;
    if (!dwfl) {
        failure = QString::fromUtf8(dwfl_errmsg(-1));
    } else {
        dwfl_report_begin(dwfl.get());
        const int reported = dwfl_linux_proc_report(dwfl.get(), pid);
        dwfl_report_end(dwfl.get(), nullptr, nullptr);
        // We hold the threads stopped ourselves: libdwfl is to read them, not attach again.
        if (reported != 0 || dwfl_linux_proc_attach(dwfl.get(), pid, true) != 0)
            failure = QStringLiteral("cannot read the process's memory map (%1)").arg(QString::fromUtf8(dwfl_errmsg(-1)));
    }

    Unwind u;
    u.dwfl = dwfl.get();
    u.deadline = deadline;
    u.seized = &seized;
    u.progress = progress;
    if (failure.isEmpty()) {
        // dwfl_getthreads visits the threads in its own order; the hung one matters most, so it
        // is read on its own first.
        const auto readOne = [&](pid_t tid) {
            u.current.clear();
            dwfl_getthread_frames(dwfl.get(), tid, onFrame, &u);
            if (!u.outOfTime)
                u.keep(tid);
        };
        if (seized.stopped(first))
            readOne(first);
        if (!u.outOfTime)
            dwfl_getthreads(dwfl.get(), onThread, &u);
    }
    // Let go at once: the caller will end the process, which needs it running.
    seized.release();

    std::size_t read = 0;
    for (HangThread& t : c.threads) {
        if (const auto it = u.frames.find(t.tid); it != u.frames.end()) {
            t.frames = it->second;
            ++read;
        }
    }
    c.complete = failure.isEmpty() && read == c.threads.size();
    if (!failure.isEmpty())
        c.refusal = failure;
    else if (!c.complete && (u.outOfTime || Clock::now() >= deadline))
        c.refusal = QStringLiteral("time bound of %1 ms reached after %2 of %3 threads").arg(boundMs).arg(read).arg(c.threads.size());
    else if (!c.complete)
        c.refusal = QStringLiteral("%1 of %2 threads could not be read (they ended or did not stop)").arg(c.threads.size() - read).arg(c.threads.size());
    return finish();
}

} // namespace

HangCapture captureStacksNow(pid_t pid, pid_t hungTid, int boundMs)
{
    // On a thread of its own, whose end lets go of whatever it traced.
    HangCapture result;
    std::thread worker([&] { result = capture(pid, hungTid, boundMs, nullptr); });
    worker.join();
    return result;
}

void captureStacks(QObject* context, pid_t pid, pid_t hungTid, int boundMs, std::function<void(HangCapture)> done)
{
    auto progress = std::make_shared<Progress>();
    auto promise = std::make_shared<QPromise<HangCapture>>();
    QFuture<HangCapture> future = promise->future();
    promise->start();
    std::thread([=] {
        promise->addResult(capture(pid, hungTid, boundMs, progress.get()));
        promise->finish();
    }).detach();

    // Both deliveries run on the context's thread, so the flag needs no lock.
    auto delivered = std::make_shared<bool>(false);
    auto shared = std::make_shared<std::function<void(HangCapture)>>(std::move(done));
    future.then(context, [=](HangCapture c) {
        if (*delivered)
            return;
        *delivered = true;
        (*shared)(std::move(c));
    });
    // A worker caught in one long step of the unwinder: what it had read is handed on at the bound.
    QTimer::singleShot(std::max(boundMs, 0) + DeliverySlackMs, context, [=] {
        if (*delivered)
            return;
        *delivered = true;
        HangCapture c;
        {
            std::lock_guard<std::mutex> lock(progress->mutex);
            c = progress->capture;
        }
        std::size_t read = 0;
        for (const HangThread& t : c.threads)
            read += t.frames.empty() ? 0 : 1;
        c.complete = false;
        c.refusal = QStringLiteral("time bound of %1 ms reached after %2 of %3 threads").arg(boundMs).arg(read).arg(c.threads.size());
        c.tookMs = std::max(boundMs, 0) + DeliverySlackMs;
        (*shared)(std::move(c));
    });
}

} // namespace tendelo
