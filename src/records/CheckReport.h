#pragma once

#include "platform/WindowProbe.h"

#include <QString>

#include <sys/types.h>

namespace tendelo {

// Why a check started the watched program again: a short key (a journal field, a metric label)
// and the words people read.
struct RestartReason {
    const char* key;
    const char* text;
};
inline constexpr RestartReason RestartReasons[] = {
    {"no_window", "no window with the title"},
    {"no_answer", "did not answer within 5000 ms"},
    {"stopped", "stopped"},
    {"gone", "gone"},
    {"other_title", "showed another title"},
};
// The key for what the probe saw; empty when the program answered.
QString restartReasonFor(ProbeVerdict verdict);
// The words for a key; the key itself when it is not one of the above.
QString restartReasonText(const QString& key);

// What one check found and did, as the journal and the metrics take it.
struct CheckReport {
    bool answered = false;
    QString reason;      // a RestartReasons key when the program was started again, else empty
    pid_t startedPid = 0; // the copy started, 0 when none or not known
    QString title;
    QString path;
};

} // namespace tendelo
