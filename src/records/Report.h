#pragma once

#include "records/CheckReport.h"
#include "records/Metrics.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace tendelo {

// Where the watchdog's events go beyond the strip and the event log, for people who look after
// many machines: the systemd journal (when there is one) and the metrics file (when the settings
// name a folder for it). Neither depends on `Logfile`; with neither there, nothing is written.
class Reporter {
public:
    Reporter();

    // What the caller read from the settings for these: the watched title and path, and the
    // folder of the metrics file (empty: none).
    struct Watched {
        QString title;
        QString path;
        QString metricsFolder;
    };
    // The program has started.
    void started(const Watched& watched);
    // A check has ended. Throws ProfileWriteError when the metrics file cannot be written (the
    // journal has had the entry by then).
    void checked(const CheckReport& report, const QString& metricsFolder);
    // The program ends; waits a moment for the journal to take the entry.
    void stopping(const QString& title, const QString& path);

    const Metrics& metrics() const { return metrics_; }

    // The times of the metrics come from the system clock; an empty function restores it.
    static void setClockForTesting(std::function<std::int64_t()> msSinceEpoch);

private:
    Metrics metrics_;
};

// A Notice and an error box, as the user saw them.
void reportNotice(const QString& text);
void reportError(const QString& text);

namespace records {
// A line for standard error that repeats what the journal entry of the same event says. Written,
// with a line break added, unless standard error is itself the journal (a service's output): there
// the line would stand a second time under the same identifier, without the entry's fields.
void sayOnStderr(const QString& line);
} // namespace records

} // namespace tendelo
