#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// The systemd journal, where administrators of many machines read what happened. Entries are handed
// to a sender thread of their own and the caller returns at once: a journal that is missing, busy or
// stopped never holds the program. Without a journal nothing is sent.
namespace tendelo::journal {

// syslog's levels, as the journal's PRIORITY field takes them.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// Field names are upper-case letters, digits and '_' (not first); values may hold any bytes,
// line breaks included.
using Fields = std::vector<std::pair<QByteArray, QByteArray>>;

// One entry: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER "tendelo" and the fields given.
void send(Priority priority, const QString& message, const Fields& fields = {});

// Waits at most `ms` milliseconds until the entries handed over so far have gone out (or were
// refused); true when none is left. For the last entry before the program ends.
bool flush(int ms);

// Whether this machine has a journal to send to (its socket is there).
bool available();

// Whether our standard error is a stream into the journal: JOURNAL_STREAM (set by systemd for a
// service whose output it takes) names the device and inode of our file descriptor 2. A child
// that inherited the variable but writes elsewhere does not count.
bool stderrIsJournal();

} // namespace tendelo::journal
