/*
 * Turns the watchdog's events into journal entries and, where a folder is given, a rewritten
 * metrics file. An entry starts from fieldsOf(), gains the title and path through addWatched() in
 * the Reporter methods, and goes out through journal::send(). Reporter holds one Metrics object
 * across checks, so its totals last as long as the Reporter; notices and errors are free functions
 * and leave those totals alone. Where both outputs are written, the journal comes first, because
 * writing the file can throw.
 */
#include "records/Report.h"

#include "platform/system/Journal.h"
#include "platform/system/Product.h"

#include <QDateTime>

#include <cstdio>

namespace tendelo {

namespace {

// One kind of entry: its MESSAGE_ID (fixed, so that a query or a catalog can name it) and the
// value of TENDELO_EVENT.
struct Event {
    const char* id;
    const char* name;
};
constexpr Event Start{"878de1fefa354d2d94f4c439116a0832", "start"};
constexpr Event Running{"6c9ddae572de45ff8a89d2930de05d8d", "running"};
constexpr Event Restarted{"bad3bab798724c0994cc3193c661c343", "restarted"};
constexpr Event Shutdown{"2374f9c8f78845a58c0fe9afc95f1732", "shutdown"};
constexpr Event Starting{"5f0e6d1c3b2a49e8a1d7c4b9e2f30a61", "starting"};
constexpr Event HandedOver{"a3c71e0b9d5f4e2c8b6a1f0e7d9c2b45", "handed_over"};
constexpr Event Notice{"eea79ae5786645a0a38148afb8ccd420", "notice"};
constexpr Event Error{"9d33a123776942b682fb20f3e29f17b0", "error"};

// How long the end of the program waits for the journal to take its last entry.
constexpr int LastEntryWaitMs = 1000;

journal::Fields fieldsOf(const Event& e)
{
    return {{"MESSAGE_ID", e.id}, {"TENDELO_EVENT", e.name}, {"TENDELO_VERSION", product::Version}};
}

void addWatched(journal::Fields& f, const QString& title, const QString& path)
{
    f.emplace_back("TENDELO_TITLE", title.toUtf8());
    f.emplace_back("TENDELO_EXECUTABLE", path.toUtf8());
}

// Not Clock: its reads give the event log's timestamps, one each, and these must not take any.
std::function<std::int64_t()>& testClock()
{
    // Built on first use, so it is ready even if a Reporter is constructed during static
    // initialisation.
    static std::function<std::int64_t()> clock;
    return clock;
}

std::int64_t nowMs()
{
    // An empty function tests as false, which is how passing one to setClockForTesting() brings
    // the system clock back.
    return testClock() ? testClock()() : QDateTime::currentMSecsSinceEpoch();
}

void writeMetrics(const Metrics& metrics, const QString& folder)
{
    // An empty folder skips only the file. The totals go on in memory, so a folder named later
    // gets the counts since the start.
    if (!folder.isEmpty())
        metrics.writeTo(folder);
}

} // namespace

// The start time is taken at construction, not in started(), so a test clock must be set before
// the Reporter is made to affect it.
Reporter::Reporter() : metrics_(nowMs()) {}

void Reporter::setClockForTesting(std::function<std::int64_t()> msSinceEpoch)
{
    testClock() = std::move(msSinceEpoch);
}

void Reporter::started(const Watched& w)
{
    journal::Fields f = fieldsOf(Start);
    addWatched(f, w.title, w.path);
    journal::send(journal::Priority::Info,
                  QStringLiteral("Tendelo %1 started, watching the window \"%2\"")
                      .arg(QLatin1String(product::Version), w.title),
                  f);
    // Set before the first write, so that tendelo_info already carries the title when no check has
    // run; record() replaces it from then on.
    metrics_.setTitle(w.title);
    writeMetrics(metrics_, w.metricsFolder);
}

void Reporter::checked(const CheckReport& report, const QString& metricsFolder)
{
    // Counted first, so a check whose file write throws below is still in the totals that the next
    // successful write puts out.
    metrics_.record(report, nowMs());
    // At most one of the three flags is expected to be set: the message branches below test them
    // in a different order, and event and text agree only then. With none set it is a restart, the
    // same condition under which Metrics::record() counts one.
    journal::Fields f = fieldsOf(report.answered ? Running
                                 : report.starting ? Starting
                                 : report.handedOver ? HandedOver
                                                     : Restarted);
    addWatched(f, report.title, report.path);
    if (report.handedOver) {
        journal::send(journal::Priority::Info,
                      QStringLiteral("\"%1\" not started again: a start only hands over to the copy that runs")
                          .arg(report.title),
                      f);
    } else if (report.starting) {
        journal::send(journal::Priority::Info,
                      QStringLiteral("\"%1\" is starting: no window with the title has answered yet").arg(report.title), f);
    } else if (report.answered) {
        // Once a minute on every machine: low enough that a usual query leaves it out.
        journal::send(journal::Priority::Debug, QStringLiteral("\"%1\" answered").arg(report.title), f);
    } else {
        f.emplace_back("TENDELO_REASON", report.reason.toUtf8());
        // The field above keeps the key for queries, while the message prefers the words:
        // "no_answer" with its text gives: Restarted "Editor": did not answer within 5000 ms. Both
        // arguments go into one arg() call, so a %2 inside the title is not taken for a
        // placeholder.
        QString message = QStringLiteral("Restarted \"%1\": %2").arg(report.title, report.reasonText.isEmpty() ? report.reason : report.reasonText);
        // A pid of 0 or below means there is none to name, and both the field and the suffix are
        // left out.
        if (report.startedPid > 0) {
            f.emplace_back("TENDELO_STARTED_PID", QByteArray::number(qlonglong(report.startedPid)));
            message += QStringLiteral(" (new process %1)").arg(report.startedPid);
        }
        journal::send(journal::Priority::Warning, message, f);
    }
    writeMetrics(metrics_, metricsFolder);
}

void Reporter::stopping(const QString& title, const QString& path)
{
    journal::Fields f = fieldsOf(Shutdown);
    addWatched(f, title, path);
    journal::send(journal::Priority::Info, QStringLiteral("Tendelo is shutting down"), f);
    // Must follow the send: it gives the journal up to LastEntryWaitMs to take the entry before
    // the program goes.
    journal::flush(LastEntryWaitMs);
}

void reportNotice(const QString& text)
{
    journal::send(journal::Priority::Info, text, fieldsOf(Notice));
}

void reportError(const QString& text)
{
    journal::send(journal::Priority::Error, text, fieldsOf(Error));
}

void records::sayOnStderr(const QString& line)
{
    // Both tests are needed: when standard error is the journal but the journal is not available
    // for entries, the line is still written, as it would be the only trace.
    if (journal::stderrIsJournal() && journal::available())
        return;
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

} // namespace tendelo
