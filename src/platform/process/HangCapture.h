#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include <sys/types.h>

class QObject;

// The stacks of every thread of a process that stopped answering, read just before it is ended, so
// that what made it hang is not lost with it. Read with ptrace and elfutils' unwinder; symbols and
// source lines come only from files on this machine (never from a debuginfod server). Nothing of
// the program's memory goes into the result beyond the frames' addresses and the names they map to.
namespace tendelo {

struct HangFrame {
    std::uint64_t address = 0; // the frame's pc (for a caller's frame, its return address)
    QString function;          // demangled; empty when no symbol covers the address
    QString module;            // the file name of the mapped object, e.g. "libc.so.6"
    QString sourceFile;        // empty unless the module's debug information is on this machine
    int line = 0;
};

struct HangThread {
    pid_t tid = 0;
    QString name;     // /proc/PID/task/TID/comm
    char state = '?'; // /proc/PID/task/TID/stat, read before the thread was stopped
    std::vector<HangFrame> frames; // innermost first; empty when it could not be read
};

struct HangCapture {
    pid_t pid = 0;
    char state = '?';     // the process's state letter, read before it was stopped
    bool complete = false; // every thread's stack was read to its end
    QString refusal;      // why there are no or only some stacks; empty when complete
    qint64 tookMs = 0;
    // The thread named as hung first (else the main thread, tid == pid), then the others in the
    // order /proc lists them.
    std::vector<HangThread> threads;
};

inline constexpr int DefaultCaptureBoundMs = 2000;

// Reads the stacks on the calling thread and returns within about `boundMs` (what was read by then
// is kept). Every thread it stopped runs on (or stays stopped as it was) when it returns. For
// tests and measurements; the program uses captureStacks.
HangCapture captureStacksNow(pid_t pid, pid_t hungTid = 0, int boundMs = DefaultCaptureBoundMs);

// Reads the stacks on a worker thread and calls `done` on the thread of `context` through its
// event loop: once read, or `boundMs` after the call at the latest with what was read by then. The
// caller never waits. `done` is not called when `context` is destroyed first. By the time `done`
// runs the worker has let go of the process, unless a single step of the unwinder outlasted the
// bound; it lets go as soon as that step returns.
void captureStacks(QObject* context, pid_t pid, pid_t hungTid, int boundMs,
                   std::function<void(HangCapture)> done);

} // namespace tendelo
