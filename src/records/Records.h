#pragma once

#include <QString>

// The two records the watchdog keeps in the program directory, both profile files.
namespace tendelo::records {

// The event log "Tendelo.log": one line per event in section Logfile, keyed by the time it was
// written. An entry in the same second as the previous one replaces it where it stands.
inline constexpr char EventLogName[] = "Tendelo.log";
inline constexpr char StartEntry[] = " ### Tendelo is restarting ###";
inline constexpr char ShutdownEntry[] = " *** Shuting down Tendelo ***";
inline constexpr char RunningEntry[] = "Running";
inline constexpr char RestartedEntry[] = "Restarted";
inline constexpr char EventSection[] = "Logfile";

QString eventLogPath();
// Throws ProfileWriteError when the log cannot be written.
void writeEvent(const QString& text);
// True when the file was removed.
bool deleteEventLog();

// The restart record "Td.log": the time of the latest relaunch, whether logging is on or not.
inline constexpr char RestartRecordName[] = "Td.log";
inline constexpr char RestartPrefix[] = "Last Programm restart: ";
inline constexpr char NoRestart[] = "                    no restart found!";
inline constexpr char RestartSection[] = "Restart";
inline constexpr char TimeKey[] = "Application"; // "Last Programm restart: " and the time
inline constexpr char ReasonKey[] = "Reason";
inline constexpr char ReportKey[] = "Report";

QString restartRecordPath();
// The time of a relaunch (key Application) and why it was made (key Reason), in one replacement
// of the file, so that the two always belong together. Throws ProfileWriteError when the record
// cannot be written.
// `report`: where the hang report of this relaunch is (key Report): a file's path, "journal", or
// empty when it has none, so that an old report is never shown beside a newer restart.
void writeRestart(const QString& reason, const QString& report = QString());
QString readRestartRecord();
// Why the latest relaunch was made; empty when none is recorded.
QString readRestartReason();
// Where the hang report of the latest relaunch is; empty when it has none.
QString readRestartReport();

} // namespace tendelo::records
