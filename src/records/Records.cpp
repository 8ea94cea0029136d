#include "records/Records.h"

#include "platform/Clock.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramDir.h"

#include <QFile>

namespace tendelo::records {

QString eventLogPath()
{
    return programFileToRead(QLatin1String(EventLogName));
}

void writeEvent(const QString& text)
{
    ProfileFile(programFileToWrite(QLatin1String(EventLogName))).write(QStringLiteral("Logfile"), timestampText(), text);
}

bool deleteEventLog()
{
    return QFile::remove(eventLogPath());
}

QString restartRecordPath()
{
    return programFileToRead(QLatin1String(RestartRecordName));
}

void writeRestartRecord()
{
    ProfileFile(programFileToWrite(QLatin1String(RestartRecordName)))
        .write(QStringLiteral("Restart"), QStringLiteral("Application"),
               QLatin1String(RestartPrefix) + timestampText());
}

void writeRestartReason(const QString& reason)
{
    ProfileFile(programFileToWrite(QLatin1String(RestartRecordName)))
        .write(QStringLiteral("Restart"), QStringLiteral("Reason"), reason);
}

QString readRestartReason()
{
    return ProfileFile(restartRecordPath()).read(QStringLiteral("Restart"), QStringLiteral("Reason"), QString());
}

void writeRestartReport(const QString& where)
{
    ProfileFile(programFileToWrite(QLatin1String(RestartRecordName)))
        .write(QStringLiteral("Restart"), QStringLiteral("Report"), where);
}

QString readRestartReport()
{
    return ProfileFile(restartRecordPath()).read(QStringLiteral("Restart"), QStringLiteral("Report"), QString());
}

QString readRestartRecord()
{
    return ProfileFile(restartRecordPath())
        .read(QStringLiteral("Restart"), QStringLiteral("Application"), QLatin1String(NoRestart));
}

} // namespace tendelo::records
