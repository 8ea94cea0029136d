#include "platform/process/ProcessState.h"

#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tendelo {

namespace {

// Small files of /proc, read in one go.
QByteArray readSmall(const QByteArray& path, size_t limit = 1024)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray out(static_cast<qsizetype>(limit), '\0');
    ssize_t n;
    do {
        n = ::read(fd, out.data(), limit);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    out.resize(n > 0 ? n : 0);
    return out;
}

// The state letter of a stat line; the command name may hold ')' and blanks, so the fields
// follow the last ')'.
char stateOf(const QByteArray& line)
{
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line[close + 2] : '?';
}

std::vector<pid_t> numberedEntries(const QByteArray& dirPath)
{
    std::vector<pid_t> out;
    DIR* dir = ::opendir(dirPath.constData());
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        if (n > 0 && *end == '\0')
            out.push_back(static_cast<pid_t>(n));
    }
    ::closedir(dir);
    return out;
}

} // namespace

std::optional<ProcStat> readProcStat(pid_t pid, const QByteArray& root)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray line = readSmall(root + '/' + QByteArray::number(pid) + "/stat");
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // state, ppid, pgrp, session, ... starttime (the 20th after the state)
    if (fields.size() < 20 || fields[0].isEmpty())
        return std::nullopt;
    ProcStat s;
    s.state = fields[0][0];
    bool parentOk = false, sessionOk = false, startOk = false;
    s.parent = static_cast<pid_t>(fields[1].toLong(&parentOk));
    s.session = static_cast<pid_t>(fields[3].toLong(&sessionOk));
    s.started = fields[19].toULongLong(&startOk);
    if (!parentOk || !sessionOk || !startOk)
        return std::nullopt;
    return s;
}

Threads threadsOf(pid_t pid, const QByteArray& root)
{
    if (pid <= 0)
        return Threads::Dead;
    const QByteArray dir = root + '/' + QByteArray::number(pid);
    bool held = false;
    for (pid_t tid : numberedEntries(dir + "/task")) {
        const char st = stateOf(readSmall(dir + "/task/" + QByteArray::number(tid) + "/stat"));
        if (st == '?')
            continue; // ended while we looked
        if (!stateCannotAnswer(st))
            return Threads::CanRun;
        if (st == 'T' || st == 't')
            held = true;
    }
    if (held)
        return Threads::Held;
    // No task folder to read (a table without one): the leader's line is all there is.
    const char leader = stateOf(readSmall(dir + "/stat"));
    if (leader == '?' || leader == 'Z' || leader == 'X')
        return Threads::Dead;
    return stateCannotAnswer(leader) ? Threads::Held : Threads::CanRun;
}

std::optional<uid_t> realUserOf(pid_t pid, const QByteArray& root)
{
    const QByteArray status = readSmall(root + '/' + QByteArray::number(pid) + "/status", 4096);
    const qsizetype at = status.indexOf("\nUid:");
    if (at < 0)
        return std::nullopt;
    bool ok = false;
    const uid_t uid = static_cast<uid_t>(
        status.mid(at + 5, status.indexOf('\n', at + 5) - at - 5).simplified().split(' ').value(0).toULong(&ok));
    return ok ? std::optional<uid_t>(uid) : std::nullopt;
}

std::vector<pid_t> processIds(const QByteArray& root)
{
    return numberedEntries(root);
}

bool processCannotAnswer(pid_t pid)
{
    if (pid <= 0 || !readProcStat(pid))
        return false;
    return threadsOf(pid) != Threads::CanRun;
}

bool stateCannotAnswer(char state)
{
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

} // namespace tendelo
