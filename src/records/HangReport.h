#pragma once

#include "platform/process/HangCapture.h"

#include <QDateTime>
#include <QString>

// The report of a copy that stopped answering, taken before it was ended: a text for people, one
// journal entry, and (where the settings name a folder) a file of its own.
namespace tendelo::records {

// What the check knew of the copy when it judged it.
struct HangContext {
    QDateTime time;     // when it was judged
    QString title;      // the watched title
    QString executable; // the watched path
    QString reason;     // the restart reason's key (RestartReasonKeys), e.g. "no_answer"
    QString reasonText; // its words, e.g. "did not answer within 5000 ms"
    QString folder;     // where the settings keep report files; empty: the journal alone
};

// The report as people read it: a header, then each thread and its numbered frames.
QString formatHangReport(const HangCapture& capture, const HangContext& context);

// The fixed MESSAGE_ID of the journal's hang reports, for `journalctl MESSAGE_ID=...`.
inline constexpr char HangReportMessageId[] = "40f49137b95345b68a37f7719a63aff8";

// One journal entry (priority 4): the fields of the restart entry, the hung pid, and the whole
// report as MESSAGE. `file` is where the report was also written, or empty.
void journalHangReport(const HangCapture& capture, const HangContext& context, const QString& text,
                       const QString& file = {});

// Reports kept in a folder: at most this many, the oldest removed first.
inline constexpr int KeptHangReports = 20;
// Writes `text` to FOLDER/hang-YYYY-MM-DDTHH-MM-SS.txt (a second report in the same second gets
// "-2", "-3", ... before ".txt"), creating the folder, then removes the oldest reports beyond
// `keep`; other files in the folder are left alone. Returns the file's path. Throws
// ProfileWriteError when the file cannot be written.
QString writeHangReportFile(const QString& folder, const QString& text, const QDateTime& time,
                            int keep = KeptHangReports);

// What the restart record keeps as the place of a report sent to the journal alone.
inline constexpr char InTheJournal[] = "journal";

// Everything the check does with a capture: the text, the file where the settings name a folder,
// the journal entry. Returns where the report is, for the restart record (records::writeRestart):
// the file's path, InTheJournal, or empty when it went nowhere. A file that cannot be written
// does not stop the journal entry; its ProfileWriteError is thrown after it.
QString keepHangReport(const HangCapture& capture, const HangContext& context);

} // namespace tendelo::records
