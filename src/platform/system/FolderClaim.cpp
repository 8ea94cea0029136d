#include "platform/system/FolderClaim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tendelo {

FolderClaim::FolderClaim(const QString& dir)
{
    QDir().mkpath(dir);
    fd_ = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        result_ = Result::Claimed;
        return;
    }
    result_ = errno == EWOULDBLOCK ? Result::HeldElsewhere : Result::Unavailable;
    ::close(fd_);
    fd_ = -1;
}

FolderClaim::~FolderClaim()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<LockHolder> folderLockHolder(const QString& dir)
{
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:2e:5678 0 EOF": the holder's pid, then the device
    // (major and minor in hexadecimal) and the inode of the locked file.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f.at(1) != "FLOCK")
            continue;
        const QList<QByteArray> where = f.at(5).split(':');
        bool okMajor = false, okMinor = false, okInode = false, okPid = false;
        if (where.size() != 3 || where.at(0).toUInt(&okMajor, 16) != major(st.st_dev)
            || where.at(1).toUInt(&okMinor, 16) != minor(st.st_dev)
            || where.at(2).toULongLong(&okInode) != qulonglong(st.st_ino) || !okMajor || !okMinor || !okInode)
            continue;
        LockHolder h;
        h.pid = f.at(4).toLongLong(&okPid);
        if (!okPid)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(h.pid)).symLinkTarget();
        QFile comm(QStringLiteral("/proc/%1/comm").arg(h.pid));
        h.name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
        // The name of the program file when it can be read (comm is cut at 15 characters).
        if (!exe.isEmpty())
            h.name = QFileInfo(exe.endsWith(QLatin1String(" (deleted)")) ? exe.chopped(10) : exe).fileName();
        return h;
    }
    return std::nullopt;
}

QString alreadyRunningNotice(const QString& dir)
{
    // Another program's lock on the folder (a backup tool, a script) is not a running Tendelo:
    // say who holds it rather than that Tendelo runs.
    if (const std::optional<LockHolder> h = folderLockHolder(dir); h && h->name != QLatin1String("tendelo"))
        return QStringLiteral("Another program (%1, process %2) holds the lock on the folder %3, by which "
                              "Tendelo makes sure that it runs only once with these files.\n"
                              "This copy ends; start Tendelo again once that program has let go of the folder.")
            .arg(h->name.isEmpty() ? QStringLiteral("unknown") : h->name)
            .arg(h->pid)
            .arg(QDir::toNativeSeparators(dir));
    return QStringLiteral("Tendelo is already running with the files in %1\n"
                          "This copy ends; the running one goes on watching.")
        .arg(QDir::toNativeSeparators(dir));
}

} // namespace tendelo
