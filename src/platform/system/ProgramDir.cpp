#include "platform/system/ProgramDir.h"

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

} // namespace

bool belongsToThePackageManager(const QString& dir)
{
    return dir.startsWith(QLatin1String("/usr/"));
}

namespace {

// A folder under /usr/ belongs to the package manager (a purge must find it as it was made),
// whoever may write there. Otherwise only a folder that is there and refuses this user counts as
// closed to writes. A missing folder keeps its own path, so that a write there fails with that
// path in the message.
bool closedToWrites(const QString& dir)
{
    if (belongsToThePackageManager(dir))
        return true;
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
    return programFilesDir() + name;
}

QString programFileToWrite(const QString& name)
{
    const QString dir = programFilesDir();
    if (dir != programDir())
        QDir().mkpath(dir); // a failure surfaces as the write's own error, which names the path
    return dir + name;
}

namespace {
// The administrator's file for every user, or an empty text.
QString administratorsFile(const QString& name)
{
    // XDG base directory rules: the list in $XDG_CONFIG_DIRS, most important first, relative
    // entries ignored; /etc/xdg when it is unset or empty.
    QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    for (const QString& dir : std::as_const(dirs)) {
        if (QDir::isRelativePath(dir))
            continue;
        const QString path = withSeparator(dir) + QLatin1String("tendelo/") + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    const QString dir = programDir();
    if (programFilesDir() != dir && QFileInfo(dir + name).isFile())
        return dir + name;
    return {};
}
} // namespace

QString settingsFileToRead(const QString& name)
{
    const QString own = programFileToRead(name);
    if (QFileInfo::exists(own))
        return own;
    const QString shared = administratorsFile(name);
    return shared.isEmpty() ? own : shared;
}

QString settingsFileToWrite(const QString& name)
{
    const QString own = programFileToWrite(name);
    if (!QFileInfo::exists(own)) {
        const QString shared = administratorsFile(name);
        if (!shared.isEmpty() && QFile::copy(shared, own))
            QFile::setPermissions(own, QFile::permissions(own) | QFile::WriteOwner);
    }
    return own;
}

void setProgramDirForTesting(const QString& dir)
{
    overrideDir() = dir.isEmpty() ? QString() : withSeparator(QDir(dir).absolutePath());
}

} // namespace tendelo
