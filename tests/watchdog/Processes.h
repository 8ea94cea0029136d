#pragma once

// What the watchdog tests read of a process, and the ways they freeze one.
#include "Wait.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <csignal>
#include <sys/ptrace.h>
#include <sys/types.h>

namespace tendelo::test {

// The fields of /proc/PID/stat after the command name (which may hold blanks and ')').
inline QList<QByteArray> statFieldsOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray s = f.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 ? s.mid(close + 2).split(' ') : QList<QByteArray>{};
}

// R, S, T (stopped), t (traced), Z...; '?' when it is gone.
inline char processState(pid_t pid)
{
    const QList<QByteArray> f = statFieldsOf(pid);
    return f.isEmpty() || f[0].isEmpty() ? '?' : f[0][0];
}

inline pid_t parentOf(pid_t pid)
{
    return static_cast<pid_t>(statFieldsOf(pid).value(1).toInt());
}

enum class Freeze { Stop, Trace };

// Stopped by SIGSTOP, or traced and held in a ptrace stop (the caller must be allowed to trace
// it, as its parent is); true once the process shows it.
inline bool freeze(pid_t pid, Freeze how)
{
    if (how == Freeze::Stop) {
        ::kill(pid, SIGSTOP);
    } else if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0
               || ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
        return false;
    }
    return waitUntil([&] { const char st = processState(pid); return st == 'T' || st == 't'; }, 10000);
}

} // namespace tendelo::test
