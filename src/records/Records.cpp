#include "records/Records.h"

#include "platform/system/Clock.h"
#include "platform/profile/ProfileFile.h"
#include "platform/system/ProgramDir.h"

#include <QFile>
#include <QFileInfo>

namespace tendelo::records {

QString eventLogPath()
{
    return programFileToRead(QLatin1String(EventLogName));
}

void writeEvent(const QString& text)
{
    ProfileFile(programFileToWrite(QLatin1String(EventLogName))).write(QLatin1String(EventSection), timestampText(), text);
}

bool deleteEventLog()
{
    // Also false when there was no file to remove.
    return QFile::remove(eventLogPath());
}

QString restartRecordPath()
{
    return programFileToRead(QLatin1String(RestartRecordName));
}

void writeRestart(const QString& reason, const QString& report)
{
    // Both keys in one replacement of the file: written one after the other, a kill between the
    // two would leave the new time beside the reason of the restart before. So they go into a
    // draft beside it (the profile writer keeps every other byte), which then replaces it whole.
    const QString path = programFileToWrite(QLatin1String(RestartRecordName));
    const QFileInfo info(path);
    const QString draft = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".draft");
    QFile::remove(draft); // a killed writer's
    try {
        if (QFile::exists(path) && !QFile::copy(path, draft))
            throw ProfileWriteError(path);
        ProfileFile d(draft);
        d.write(QLatin1String(RestartSection), QLatin1String(TimeKey), QLatin1String(RestartPrefix) + timestampText());
        d.write(QLatin1String(RestartSection), QLatin1String(ReasonKey), reason);
        d.write(QLatin1String(RestartSection), QLatin1String(ReportKey), report);
        QFile f(draft);
        if (!f.open(QIODevice::ReadOnly))
            throw ProfileWriteError(path);
        const QByteArray bytes = f.readAll();
        f.close();
        replaceWholeFile(path, bytes);
    } catch (const ProfileWriteError&) {
        QFile::remove(draft);
        throw ProfileWriteError(path);
    }
    QFile::remove(draft);
}

QString readRestartReason()
{
    return ProfileFile(restartRecordPath()).read(QLatin1String(RestartSection), QLatin1String(ReasonKey), QString());
}

QString readRestartReport()
{
    return ProfileFile(restartRecordPath()).read(QLatin1String(RestartSection), QLatin1String(ReportKey), QString());
}

QString readRestartRecord()
{
    return ProfileFile(restartRecordPath())
        .read(QLatin1String(RestartSection), QLatin1String(TimeKey), QLatin1String(NoRestart));
}

} // namespace tendelo::records
