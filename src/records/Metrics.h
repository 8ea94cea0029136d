#pragma once

#include "records/CheckReport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace tendelo {

// The counters and states a Prometheus server collects from many machines, in the text format
// that the node exporter's textfile collector reads from a folder. Counters count from the start
// of the program and never go back.
class Metrics {
public:
    static constexpr char FileName[] = "tendelo.prom";

    // `startMs`: the program's start, in milliseconds since the epoch.
    explicit Metrics(std::int64_t startMs);

    void setTitle(const QString& title) { title_ = title; }
    // One check, finished at `atMs` (milliseconds since the epoch).
    void record(const CheckReport& report, std::int64_t atMs);

    // The exposition text: HELP and TYPE lines, then the samples.
    QByteArray text() const;
    // Writes text() to FileName in `folder` through a temporary file renamed over it, so the
    // collector never reads a part. Throws ProfileWriteError when it cannot.
    void writeTo(const QString& folder) const;

private:
    std::int64_t startMs_;
    QString title_;
    std::uint64_t checks_ = 0;
    std::map<QString, std::uint64_t> restarts_; // by reason key
    std::optional<bool> answered_;
    bool starting_ = false;
    std::optional<std::int64_t> lastCheckMs_;
    std::optional<std::int64_t> lastRestartMs_;
};

// A label value as the text format needs it: backslash, double quote and line feed escaped.
QString escapeLabelValue(const QString& value);

} // namespace tendelo
