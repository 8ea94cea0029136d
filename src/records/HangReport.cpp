/*
 * Turns the capture of a hung program into a text report, sends it to the journal and, when the
 * context names a folder, also keeps it there as a file. keepHangReport runs the steps in order:
 * format, write the file, send the journal entry, which names the file if one was written. The
 * file names carry the time and are the only record of age, so the pruning after each write
 * depends on the name pattern matching what the writer produces.
 */
#include "records/HangReport.h"

#include "platform/system/Journal.h"
#include "platform/profile/ProfileFile.h"
#include "platform/system/Product.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace tendelo::records {

namespace {

QString hex(std::uint64_t address)
{
    return QStringLiteral("0x%1").arg(address, 16, 16, QLatin1Char('0'));
}

QString stateWords(char state)
{
    switch (state) {
    case 'R': return QStringLiteral("R (running)");
    case 'S': return QStringLiteral("S (sleeping)");
    case 'D': return QStringLiteral("D (waiting, uninterruptible)");
    case 'T': return QStringLiteral("T (stopped)");
    case 't': return QStringLiteral("t (traced)");
    case 'Z': return QStringLiteral("Z (zombie)");
    case 'X': return QStringLiteral("X (dead)");
    case 'I': return QStringLiteral("I (idle)");
    default: return QString(QLatin1Char(state));
    }
}

QString fileStamp(const QDateTime& time)
{
    // Fixed-width parts from year down to second make plain text comparison follow time.
    return time.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
}

const QRegularExpression& reportName()
{
    // The second group is there only for a further report of the same second, as in "-2". Files
    // with other names do not match and are left alone by the pruning.
    static const QRegularExpression re(
        QStringLiteral("^hang-(\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d)(?:-(\\d+))?\\.txt$"));
    return re;
}

} // namespace

QString formatHangReport(const HangCapture& capture, const HangContext& context)
{
    QString out;
    const auto line = [&](const QString& s) {
        out += s;
        out += QLatin1Char('\n');
    };
    line(QStringLiteral("Tendelo hang report"));
    line(QStringLiteral("Time: ") + context.time.toString(Qt::ISODate));
    line(QStringLiteral("Title: ") + context.title);
    line(QStringLiteral("Executable: ") + context.executable);
    line(QStringLiteral("Pid: %1").arg(capture.pid));
    line(QStringLiteral("Reason: ") + (context.reasonText.isEmpty() ? context.reason : context.reasonText));
    line(QStringLiteral("State: ") + stateWords(capture.state));
    line(QStringLiteral("Capture took: %1 ms").arg(capture.tookMs));
    if (!capture.refusal.isEmpty())
        line(QStringLiteral("Not read: ") + capture.refusal);
    for (const HangThread& t : capture.threads) {
        line(QString());
        // Name and state go in through one arg call, so a "%3" inside a thread's name is not taken
        // for a place marker.
        line(QStringLiteral("Thread %1 (%2) state %3").arg(t.tid).arg(t.name, QString(QLatin1Char(t.state))));
        if (t.frames.empty())
            line(QStringLiteral("  (no stack read)"));
        for (std::size_t i = 0; i < t.frames.size(); ++i) {
            const HangFrame& f = t.frames[i];
            QString s = QStringLiteral("  #%1 %2 %3").arg(i).arg(hex(f.address), f.function.isEmpty() ? QStringLiteral("??") : f.function);
            if (!f.module.isEmpty())
                s += QStringLiteral(" (") + f.module + QLatin1Char(')');
            if (!f.sourceFile.isEmpty())
                s += QLatin1Char(' ') + f.sourceFile + QLatin1Char(':') + QString::number(f.line);
            line(s);
        }
    }
    return out;
}

void journalHangReport(const HangCapture& capture, const HangContext& context, const QString& text, const QString& file)
{
    // The reason goes in as its key, for filtering; the words stand in the message text.
    journal::Fields f = {
        {"MESSAGE_ID", HangReportMessageId},
        {"TENDELO_EVENT", "hang_report"},
        {"TENDELO_VERSION", product::Version},
        {"TENDELO_TITLE", context.title.toUtf8()},
        {"TENDELO_EXECUTABLE", context.executable.toUtf8()},
        {"TENDELO_REASON", context.reason.toUtf8()},
        {"TENDELO_HUNG_PID", QByteArray::number(qlonglong(capture.pid))},
        {"TENDELO_STACKS_COMPLETE", capture.complete ? "yes" : "no"},
        {"TENDELO_CAPTURE_MS", QByteArray::number(capture.tookMs)},
    };
    if (!capture.refusal.isEmpty())
        f.emplace_back("TENDELO_STACKS_NOT_READ", capture.refusal.toUtf8());
    if (!file.isEmpty())
        f.emplace_back("TENDELO_REPORT_FILE", file.toUtf8());
    journal::send(journal::Priority::Warning, text, f);
}

QString writeHangReportFile(const QString& folder, const QString& text, const QDateTime& time, int keep)
{
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        throw ProfileWriteError(folder);
    const QString stamp = QStringLiteral("hang-") + fileStamp(time);
    QString name = stamp + QStringLiteral(".txt");
    // A taken name is never reused: the second report of one second gets "-2", the third "-3".
    for (int n = 2; dir.exists(name); ++n)
        name = stamp + QStringLiteral("-%1.txt").arg(n);
    const QString path = dir.filePath(name);
    replaceWholeFile(path, text.toUtf8());

    // Oldest first: by the time in the name, then by the number after it.
    struct Kept {
        QString name;
        QString stamp;
        int n;
    };
    std::vector<Kept> kept;
    for (const QString& entry : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = reportName().match(entry);
        // A name without a number is the first of its second and counts as 1, ahead of "-2".
        if (m.hasMatch())
            kept.push_back({entry, m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt()});
    }
    // The number is compared as a number: as text, "-10" would sort before "-2".
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.n < b.n;
    });
    // Removes from the oldest end until `keep` remain: with 5 files and keep 3, i = 0 and 1 go.
    // Adding on the left avoids a subtraction that would wrap round when there are fewer files
    // than `keep`. A keep of 0 or less counts as 1.
    for (std::size_t i = 0; i + std::size_t(std::max(keep, 1)) < kept.size(); ++i)
        dir.remove(kept[i].name);
    return path;
}

QString keepHangReport(const HangCapture& capture, const HangContext& context)
{
    const QString text = formatHangReport(capture, context);
    QString file;
    std::optional<ProfileWriteError> failed;
    const QString& folder = context.folder;
    if (!folder.isEmpty()) {
        try {
            file = writeHangReportFile(folder, text, context.time);
        } catch (const ProfileWriteError& e) {
            // Held back rather than passed on at once, so that the report still goes to the
            // journal when the folder cannot be written.
            failed = e;
        }
    }
    journalHangReport(capture, context, text, file);
    if (failed)
        throw *failed;
    if (!file.isEmpty())
        return file;
    // With no file written, the result says whether there was a journal to send to; empty means
    // the report was kept nowhere.
    return journal::available() ? QLatin1String(InTheJournal) : QString();
}

} // namespace tendelo::records
