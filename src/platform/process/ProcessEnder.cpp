#include "platform/process/ProcessEnder.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tendelo {

std::optional<HeldProcess> HeldProcess::hold(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return std::nullopt;
    return HeldProcess(pid, fd);
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept : pid_(other.pid_), fd_(other.fd_)
{
    other.fd_ = -1;
}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        pid_ = other.pid_;
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

HeldProcess::~HeldProcess()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int HeldProcess::signal(int sig) const
{
    if (::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0)
        return 0;
    return errno;
}

bool HeldProcess::ended() const
{
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

namespace {

// One call of end(): its processes, its two timers, and the answer owed.
class Ending : public QObject {
public:
    Ending(std::vector<HeldProcess> processes, int graceMs, int giveUpMs,
           std::function<void(const ProcessEnder::Result&)> done)
        : processes_(std::move(processes)), giveUpMs_(giveUpMs), done_(std::move(done))
    {
        for (const HeldProcess& p : processes_) {
            // SIGTERM first: once continued, a stopped process meets it at once.
            const int error = p.signal(SIGTERM);
            if (error == EPERM) {
                result_.refused.push_back(p.pid());
                continue;
            }
            p.signal(SIGCONT);
            if (error == ESRCH || p.ended()) {
                result_.ended.push_back(p.pid());
                continue;
            }
            auto* n = new QSocketNotifier(p.fd(), QSocketNotifier::Read, this);
            const pid_t pid = p.pid();
            connect(n, &QSocketNotifier::activated, this, [this, n, pid] {
                n->setEnabled(false);
                result_.ended.push_back(pid);
                waiting_.erase(std::find(waiting_.begin(), waiting_.end(), pid));
                if (waiting_.empty())
                    finish();
            });
            waiting_.push_back(pid);
        }
        if (waiting_.empty()) {
            // Answered from the event loop, as when it waits: the caller's state is complete.
            QTimer::singleShot(0, this, [this] { finish(); });
            return;
        }
        QTimer::singleShot(graceMs, this, [this] { kill(); });
    }

private:
    void kill()
    {
        if (finished_)
            return;
        for (const HeldProcess& p : processes_) {
            if (std::find(waiting_.begin(), waiting_.end(), p.pid()) != waiting_.end())
                p.signal(SIGKILL);
        }
        QTimer::singleShot(giveUpMs_, this, [this] {
            result_.remaining = waiting_;
            finish();
        });
    }

    void finish()
    {
        if (finished_)
            return;
        finished_ = true;
        deleteLater();
        if (done_)
            done_(result_);
    }

    std::vector<HeldProcess> processes_;
    std::vector<pid_t> waiting_;
    int giveUpMs_;
    std::function<void(const ProcessEnder::Result&)> done_;
    ProcessEnder::Result result_;
    bool finished_ = false;
};

} // namespace

void ProcessEnder::end(std::vector<HeldProcess> processes, std::function<void(const Result&)> done)
{
    new Ending(std::move(processes), graceMs_, giveUpMs_, std::move(done));
}

} // namespace tendelo
