#pragma once

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tendelo {

// A process held by a pidfd from the moment it was judged: signals go through the pidfd, so a pid
// handed on to another process meanwhile is never signalled.
class HeldProcess {
public:
    // Empty when the process is gone (or pidfds are not available).
    static std::optional<HeldProcess> hold(pid_t pid);
    HeldProcess(HeldProcess&& other) noexcept;
    HeldProcess& operator=(HeldProcess&& other) noexcept;
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    ~HeldProcess();

    pid_t pid() const { return pid_; }
    int fd() const { return fd_; }
    // 0, or the errno of the refusal (EPERM: not ours to signal; ESRCH: it has ended).
    int signal(int sig) const;
    bool ended() const; // it has exited (a zombie counts: it holds nothing any more)

private:
    HeldProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    pid_t pid_ = 0;
    int fd_ = -1;
};

// Ends processes without blocking the caller: each is sent SIGTERM and SIGCONT (a stopped one
// must run to end), SIGKILL when it is still there after `graceMs`, and `done` is called once all
// have ended, or `giveUpMs` after the SIGKILL at the latest. Needs a running event loop.
class ProcessEnder {
public:
    static constexpr int DefaultGraceMs = 3000;
    static constexpr int DefaultGiveUpMs = 2000;

    struct Result {
        std::vector<pid_t> ended;
        std::vector<pid_t> refused;   // the system would not let us signal them
        std::vector<pid_t> remaining; // still there when we stopped waiting
    };

    explicit ProcessEnder(int graceMs = DefaultGraceMs, int giveUpMs = DefaultGiveUpMs)
        : graceMs_(graceMs), giveUpMs_(giveUpMs)
    {
    }

    void end(std::vector<HeldProcess> processes, std::function<void(const Result&)> done);

private:
    int graceMs_;
    int giveUpMs_;
};


} // namespace tendelo
