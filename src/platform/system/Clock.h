#pragma once

#include <QDateTime>

#include <functional>

namespace tendelo {

// The wall clock, replaceable by tests.
class Clock {
public:
    static QDateTime now();
    // An empty function restores the system clock.
    static void setSourceForTesting(std::function<QDateTime()> source);
};

// The current local date in the user's short date format, one blank, and the local time in the
// long time format; at exactly 00:00:00 the date alone. Taken anew for every call.
QString timestampText();
QString timestampText(const QDateTime& localTime);

} // namespace tendelo
