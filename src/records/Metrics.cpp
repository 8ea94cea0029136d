/*
 * Keeps counters and last-seen states in memory and renders them as Prometheus text. The
 * constructor seeds the restart counters, record() folds one check into the members, text()
 * formats them without changing anything, and writeTo() passes that text to replaceWholeFile().
 * The optional members double as "seen yet" marks: text() omits their families until record() has
 * filled them. The members carry no lock, so calls on one object must not overlap.
 */
#include "records/Metrics.h"

#include "platform/profile/ProfileFile.h"
#include "platform/system/Product.h"

#include <QDir>

#include <algorithm>

namespace tendelo {

// Each input character is looked at once, so a backslash added here is not escaped again: a"b
// becomes a\"b, and a single backslash becomes two.
QString escapeLabelValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'"')
            out += QLatin1String("\\\"");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else
            out += c;
    }
    return out;
}

namespace {

QByteArray seconds(std::int64_t ms)
{
    // Whole milliseconds, without the rounding a double would add.
    ms = std::max<std::int64_t>(ms, 0);
    // The remainder is padded to three digits because 5 ms must read .005 and not .5:
    // 1700000000005 gives 1700000000.005. The clamp above turns a negative time into 0.000.
    return QByteArray::number(qlonglong(ms / 1000)) + '.' + QByteArray::number(qlonglong(ms % 1000)).rightJustified(3, '0');
}

// One metric family: its HELP and TYPE lines.
void family(QByteArray& out, const char* name, const char* type, const char* help)
{
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

} // namespace

Metrics::Metrics(std::int64_t startMs) : startMs_(startMs)
{
    // Every known reason from the start, so that a first restart shows as a rise from 0.
    for (const char* key : RestartReasonKeys)
        restarts_[QLatin1String(key)] = 0;
}

void Metrics::record(const CheckReport& report, std::int64_t atMs)
{
    title_ = report.title;
    ++checks_;
    answered_ = report.answered;
    starting_ = report.starting;
    lastCheckMs_ = atMs;
    // A restart is what remains when none of the three flags is set. Otherwise lastRestartMs_
    // keeps the time of the earlier restart.
    if (!report.answered && !report.starting && !report.handedOver) {
        // A reason that was not seeded is inserted at 0 by operator[] and then raised, so its
        // series first appears with the value 1.
        ++restarts_[report.reason.isEmpty() ? QStringLiteral("unknown") : report.reason];
        lastRestartMs_ = atMs;
    }
}

QByteArray Metrics::text() const
{
    QByteArray out;
    family(out, "tendelo_info", "gauge", "Version of Tendelo and the window title it watches.");
    out += "tendelo_info{version=\"" + escapeLabelValue(QLatin1String(product::Version)).toUtf8() + "\",title=\""
        + escapeLabelValue(title_).toUtf8() + "\"} 1\n";
    family(out, "tendelo_start_time_seconds", "gauge", "Start time of Tendelo since the epoch in seconds.");
    out += "tendelo_start_time_seconds " + seconds(startMs_) + '\n';
    family(out, "tendelo_checks_total", "counter", "Checks of the watched program since Tendelo started.");
    out += "tendelo_checks_total " + QByteArray::number(qulonglong(checks_)) + '\n';
    family(out, "tendelo_restarts_total", "counter",
           "Starts of the watched program because a check found it not answering, by reason.");
    // The family header stands once above the loop, since the samples of a family belong together
    // under it. The map is sorted by key, so the order stays the same between writes.
    for (const auto& [reason, count] : restarts_)
        out += "tendelo_restarts_total{reason=\"" + escapeLabelValue(reason).toUtf8() + "\"} "
            + QByteArray::number(qulonglong(count)) + '\n';
    // What no check has seen yet is left out rather than given a made-up value.
    if (answered_) {
        family(out, "tendelo_program_up", "gauge", "Whether the watched program answered at the last check (1) or not (0).");
        out += QByteArray("tendelo_program_up ") + (*answered_ ? "1" : "0") + '\n';
    }
    // starting_ is a plain bool whose false could also mean "no check yet", so answered_ decides
    // here whether it has been set.
    if (answered_) {
        family(out, "tendelo_program_starting", "gauge",
               "Whether a copy Tendelo started was still starting at the last check (1) or not (0).");
        out += QByteArray("tendelo_program_starting ") + (starting_ ? "1" : "0") + '\n';
    }
    if (lastCheckMs_) {
        family(out, "tendelo_last_check_timestamp_seconds", "gauge", "Time of the last check since the epoch in seconds.");
        out += "tendelo_last_check_timestamp_seconds " + seconds(*lastCheckMs_) + '\n';
    }
    if (lastRestartMs_) {
        family(out, "tendelo_last_restart_timestamp_seconds", "gauge",
               "Time of the last start of the watched program since the epoch in seconds.");
        out += "tendelo_last_restart_timestamp_seconds " + seconds(*lastRestartMs_) + '\n';
    }
    return out;
}

void Metrics::writeTo(const QString& folder) const
{
    // The whole text is built in memory before the file is touched.
    replaceWholeFile(QDir(folder).filePath(QLatin1String(FileName)), text());
}

} // namespace tendelo
