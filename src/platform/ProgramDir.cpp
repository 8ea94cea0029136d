#include "platform/ProgramDir.h"

#include <QCoreApplication>
#include <QDir>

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

QString programDir()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    return withSeparator(QCoreApplication::applicationDirPath());
}

void setProgramDirForTesting(const QString& dir)
{
    overrideDir() = dir.isEmpty() ? QString() : withSeparator(QDir(dir).absolutePath());
}

} // namespace tendelo
