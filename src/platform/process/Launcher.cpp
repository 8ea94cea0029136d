#include "platform/process/Launcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tendelo {

namespace {

[[noreturn]] void failInChild(int reportFd, int error)
{
    while (::write(reportFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

} // namespace

namespace {

int start(const QByteArray& program, const QList<QByteArray>& argv, const QList<QByteArray>* env,
          bool detached, pid_t* started)
{
    if (program.isEmpty() || argv.isEmpty())
        return EINVAL;
    // Everything the child needs is prepared here: between fork and exec only async-signal-safe
    // calls are allowed (other threads may hold the allocator's locks).
    std::vector<QByteArray> args(argv.begin(), argv.end());
    std::vector<char*> cargv;
    for (QByteArray& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<QByteArray> envs;
    std::vector<char*> cenv;
    if (env) {
        envs.assign(env->begin(), env->end());
        for (QByteArray& e : envs)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
    }
    char** const childEnv = env ? cenv.data() : environ;
    QByteArray path = program;
    long maxFd = sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536)
        maxFd = 65536;

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;

    // Our signal handlers must never run in the child: block everything across the fork, and let
    // the child restore defaults before it unblocks.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(report[0]);
        if (::setsid() < 0)
            failInChild(report[1], errno);
        // The second fork leaves a process that is no session leader (it can never get a
        // controlling terminal) and whose parent exits at once, so init adopts and reaps it.
        if (detached) {
            const pid_t grandchild = ::fork();
            if (grandchild < 0)
                failInChild(report[1], errno);
            if (grandchild > 0)
                ::_exit(0);
        }

        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);

        const int nul = ::open("/dev/null", O_RDONLY);
        if (nul < 0)
            failInChild(report[1], errno);
        if (nul != STDIN_FILENO) {
            if (::dup2(nul, STDIN_FILENO) < 0)
                failInChild(report[1], errno);
            ::close(nul);
        }
        // Whatever we hold open (the X connections, the log file, sockets) stays with us. The
        // report pipe is close-on-exec already and must stay open until exec.
        if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < maxFd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::execve(path.constData(), cargv.data(), childEnv);
        failInChild(report[1], errno);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (middle < 0) {
        ::close(report[0]);
        return forkError;
    }
    if (detached) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        if (!detached) // it ended in failInChild: reaped here, it never ran
            while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
            }
        return error;
    }
    *started = middle; // setsid made the middle process the leader: its pid names the session
    return 0;
}

} // namespace

int startDetached(const QByteArray& program, const QList<QByteArray>& argv,
                  const QList<QByteArray>* env, pid_t* session)
{
    pid_t started = -1;
    const int error = start(program, argv, env, true, &started);
    if (error == 0 && session)
        *session = started;
    return error;
}

int startChild(const QByteArray& program, const QList<QByteArray>& argv,
               const QList<QByteArray>* env, pid_t* pid, int* pidfd)
{
    pid_t started = -1;
    const int error = start(program, argv, env, false, &started);
    if (error != 0)
        return error;
    *pid = started;
    // Our unreaped child: its pid cannot have been handed on yet.
    *pidfd = static_cast<int>(::syscall(SYS_pidfd_open, started, 0));
    return 0;
}

} // namespace tendelo
