#pragma once

#include "platform/process/DisplayPlace.h"
#include "platform/process/ProcessState.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tendelo {

// One process of the watched program, as a snapshot saw it.
struct ProgramProcess {
    pid_t pid = 0;
    pid_t session = -1;
    quint64 started = 0;   // with the pid, names this process for good
    bool main = true;      // speaks for the program (not a helper of its main process)
    Threads threads = Threads::CanRun;
    int copy = 0;          // the copy we started that it belongs to (its number), 0: not ours
    bool otherUser = false;
    Place place = Place::Unknown; // the graphical session it shows its windows in

    // Another user's process, or one of another graphical session, is neither running nor frozen
    // for us: it is left out of every judgement and never ended. One whose session cannot be
    // told counts.
    bool counts() const { return !otherUser && place != Place::Elsewhere; }
    bool alive() const { return threads != Threads::Dead; }
};

// A copy of the program that we started and that is still ours.
struct OurCopy {
    int number = 0;
    pid_t pid = 0;     // its first process, the leader of its session
    qint64 ageMs = 0;  // since it was started
};

struct ProgramSnapshot {
    std::vector<ProgramProcess> processes; // alive ones only
    std::vector<OurCopy> copies;
};

// How a copy we started ended.
struct CopyExit {
    pid_t pid = 0;
    int status = 0;  // the exit status, when it exited
    int signal = 0;  // the signal that ended it, when one did
    qint64 ranMs = 0;
};

// Everything about the watched program's processes: which of them run and where, which copies
// we started, starting one, ending some, and how the last copy ended. A backend per process
// service; the local one reads /proc and starts and ends with pidfds.
class ProgramControl {
public:
    enum class Start {
        Started,    // it runs, as our child
        NotAProgram, // no executable file: a document or an address, for the desktop to open
        Failed,     // it could not be started
    };
    struct StartResult {
        Start how = Start::Failed;
        pid_t pid = 0;
    };
    struct EndResult {
        std::vector<pid_t> ended;
        std::vector<pid_t> refused;   // the system would not let us signal them
        std::vector<pid_t> remaining; // still there when we stopped waiting
    };

    virtual ~ProgramControl() = default;

    virtual ProgramSnapshot snapshot(const QString& executable) = 0;
    virtual StartResult start(const QString& executable) = 0;
    // Ends these processes of a snapshot without blocking: each is held by a pidfd and ended only
    // when it is still the process the snapshot saw (same pid, same start). `done` runs from the
    // event loop once all have ended or the bounds have passed (at once when none is left).
    virtual void end(const std::vector<ProgramProcess>& which, std::function<void(const EndResult&)> done) = 0;
    // How the copy of `executable` we started last ended, unless we ended it ourselves.
    virtual std::optional<CopyExit> lastExit(const QString& executable) = 0;
};

// `graceMs`: how long an ended process has after SIGTERM before SIGKILL; `giveUpMs`: how long
// after the SIGKILL we wait at most.
std::unique_ptr<ProgramControl> makeLocalProgramControl(int graceMs = 3000, int giveUpMs = 2000);

} // namespace tendelo
