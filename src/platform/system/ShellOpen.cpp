#include "platform/system/ShellOpen.h"

#include "platform/process/Launcher.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tendelo {

namespace {

bool isExecutableFile(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(path.constData(), X_OK) == 0;
}

// A scheme of two or more characters: "C:" alone is no address.
bool looksLikeUri(const QString& target)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(target).hasMatch();
}

// Resolved here, not by exec, so that a missing opener is a plain "could not start".
QByteArray findOpener()
{
    const char* env = std::getenv("PATH");
    const QByteArray path = env ? QByteArray(env) : QByteArray("/usr/local/bin:/usr/bin:/bin");
    for (const QByteArray& dir : path.split(':')) {
        const QByteArray candidate = (dir.isEmpty() ? QByteArray(".") : dir) + "/xdg-open";
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

// The desktop's opener picks the viewer for a document, a folder or a web address. The target
// is its one argument; local paths are made absolute so that none can pass for an option.
bool openWithDesktop(const QByteArray& target)
{
    const QByteArray opener = findOpener();
    return !opener.isEmpty() && startDetached(opener, {QByteArray("xdg-open"), target}) == 0;
}

class DesktopShellOpen final : public ShellOpen {
public:
    bool open(const QString& target) override
    {
        // A NUL would cut the path short at the system call: that is another file.
        if (target.isEmpty() || target.contains(QChar(0)))
            return false;
        const QByteArray local = QFile::encodeName(target);
        struct stat st {};
        if (::stat(local.constData(), &st) == 0) {
            if (S_ISREG(st.st_mode) && ::access(local.constData(), X_OK) == 0) {
                // Started and let go: the watched program is started by the watchdog's own
                // process control, which keeps it as its child.
                const int error = startDetached(local, {local});
                // Files on FAT or NTFS mounts all carry the executable bit: one that is no
                // program is a document after all.
                if (error != ENOEXEC)
                    return error == 0;
            }
            return openWithDesktop(QFile::encodeName(QFileInfo(target).absoluteFilePath()));
        }
        if (!looksLikeUri(target))
            return false;
        const QUrl url(target);
        if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))
            return false;
        return openWithDesktop(target.toUtf8());
    }
};

} // namespace

std::unique_ptr<ShellOpen> makeDesktopShellOpen()
{
    return std::make_unique<DesktopShellOpen>();
}

} // namespace tendelo
