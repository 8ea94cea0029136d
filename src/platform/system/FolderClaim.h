#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace tendelo {

// One watchdog per folder of program files: a second copy for the same files would start the
// watched program a second time and share the log. The claim is a lock the kernel holds for the
// process on the folder itself (flock on the directory), so two copies starting in the same
// instant cannot both get it, and a copy that crashed or was killed leaves nothing behind that
// keeps the next one out. Nothing is written into the folder. Started programs do not inherit it.
class FolderClaim {
public:
    enum class Result {
        Claimed,      // this process holds the folder until the object is destroyed
        HeldElsewhere, // another process holds it: this copy must not touch the files
        Unavailable,  // the folder cannot be opened or locked; nothing can be guarded
    };

    // Claims `dir`, which is made when it is missing.
    explicit FolderClaim(const QString& dir);
    ~FolderClaim();
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    Result result() const { return result_; }

private:
    int fd_ = -1;
    Result result_ = Result::Unavailable;
};

// The exit status of a second copy: the service unit does not start it again.
inline constexpr int AlreadyRunningStatus = 3;

// The process holding the folder's lock, as /proc/locks tells it, and the name of its program.
struct LockHolder {
    qint64 pid = 0;
    QString name;
};
std::optional<LockHolder> folderLockHolder(const QString& dir);

// The notice a second copy shows before it ends; it names the program holding the folder's lock
// when that is not a Tendelo.
QString alreadyRunningNotice(const QString& dir);

} // namespace tendelo
