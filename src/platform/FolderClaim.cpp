/*
 * Opens a directory, made if missing, and tries once, without waiting, to take an exclusive flock
 * on it; the descriptor kept in fd_ carries the claim until the destructor closes it.
 */
#include "platform/FolderClaim.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tendelo {

FolderClaim::FolderClaim(const QString& dir)
{
    // A failed mkpath surfaces as a failed open below, which leaves result_ at Unavailable.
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
    // errno is read before close(), which may overwrite it.
    result_ = errno == EWOULDBLOCK ? Result::HeldElsewhere : Result::Unavailable;
    ::close(fd_);
    fd_ = -1;
}

FolderClaim::~FolderClaim()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString alreadyRunningNotice(const QString& dir)
{
    return QStringLiteral("Tendelo is already running with the files in %1\n"
                          "This copy ends; the running one goes on watching.")
        .arg(QDir::toNativeSeparators(dir));
}

} // namespace tendelo
