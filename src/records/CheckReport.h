#pragma once

#include "platform/probe/WindowProbe.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tendelo {

// Why a check started the watched program again.
struct RestartReason {
    enum Kind {
        NoWindow,     // the program runs, but no window with the title (and no other) was seen
        NotAnswering, // a window with the title did not answer within the limit
        Stopped,      // the process of the window with the title was stopped, traced or dead
        Gone,         // no process of the program ran
        OtherTitle,   // the program ran, its windows showing other titles
    };
    Kind kind = NoWindow;
    QStringList titles; // for OtherTitle: what the program's windows showed

    // The words people read, the titles included.
    QString text() const;
    // A short key, for a journal field or a metric label.
    const char* key() const;
};
// The keys, in the order of the kinds.
inline constexpr const char* RestartReasonKeys[] = {"no_window", "no_answer", "stopped", "gone", "other_title"};

// What one check found and did, as the journal and the metrics take it.
struct CheckReport {
    bool answered = false;
    QString reason;      // a RestartReasonKeys key when the program was started again, else empty
    pid_t startedPid = 0; // the copy started, 0 when none or not known
    QString title;
    QString path;
    QString reasonText;   // the reason's words (the key stands in when empty)
    bool starting = false; // nothing was counted: a copy we started has not shown a window yet
    bool handedOver = false; // nothing was started or counted: a start only hands over to the copy that runs
};

} // namespace tendelo
