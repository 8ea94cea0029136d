#include "platform/ProgramDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace tendelo {

namespace {
QString& overrideDir()
{
    static QString dir;
    return dir;
}

QString withSeparator(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// Only a folder that is there and refuses this user counts as closed to writes. A missing folder
// keeps its own path, so that a write there fails with that path in the message.
bool closedToWrites(const QString& dir)
{
    if (::access(QFile::encodeName(dir).constData(), W_OK) == 0)
        return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

QString perUserDir()
{
    // Relative values of XDG_DATA_HOME are to be ignored (XDG base directory rules).
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            home = QDir::homePath();
        base = home + QLatin1String("/.local/share");
    }
    return withSeparator(QDir::cleanPath(base + QLatin1String("/tendelo")));
}
} // namespace

QString programDir()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    // "--help" asks before any application object exists (there may be no display).
    if (!QCoreApplication::instance())
        return withSeparator(QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path());
    return withSeparator(QCoreApplication::applicationDirPath());
}

QString programFilesDir()
{
    const QString dir = programDir();
    return closedToWrites(dir) ? perUserDir() : dir;
}

QString programFileToRead(const QString& name)
{
    const QString dir = programDir();
    if (!closedToWrites(dir))
        return dir + name;
    const QString own = perUserDir() + name;
    if (!QFileInfo::exists(own) && QFileInfo::exists(dir + name))
        return dir + name;
    return own;
}

QString programFileToWrite(const QString& name)
{
    const QString dir = programDir();
    if (!closedToWrites(dir))
        return dir + name;
    const QString userDir = perUserDir();
    const QString own = userDir + name;
    if (!QFileInfo::exists(own)) {
        // Failures here surface as the write's own error, which names this path.
        QDir().mkpath(userDir);
        if (QFileInfo::exists(dir + name) && QFile::copy(dir + name, own))
            QFile::setPermissions(own, QFile::permissions(own) | QFile::WriteOwner);
    }
    return own;
}

void setProgramDirForTesting(const QString& dir)
{
    overrideDir() = dir.isEmpty() ? QString() : withSeparator(QDir(dir).absolutePath());
}

} // namespace tendelo
