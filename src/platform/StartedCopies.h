#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>
#include <vector>

namespace tendelo {

// The copies of the watched program that we started and that stay our children: each is held
// by a pidfd, reaped as soon as it ends (through the event loop, so never left a zombie), and
// its end kept, so that a copy that exits at once can be told apart from one that runs.
namespace startedCopies {

struct Exit {
    pid_t pid = 0;
    int status = 0;      // the exit status, when it exited
    int signal = 0;      // the signal that ended it, when one did
    qint64 ranMs = 0;    // from its start to its end
};

// Takes over `pidfd` (closed when the copy has been reaped).
void add(const QString& executable, pid_t pid, int pidfd);
// Copies of `executable` that run (or that have ended and not been reaped yet).
std::vector<pid_t> running(const QString& executable);
// How the copy of `executable` that ended last ended.
std::optional<Exit> lastExit(const QString& executable);
// Reaps whatever has ended now, without waiting for the event loop.
void reapNow();

} // namespace startedCopies

} // namespace tendelo
