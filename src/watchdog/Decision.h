#pragma once

#include "platform/process/ProgramControl.h"
#include "platform/probe/WindowProbe.h"
#include "records/CheckReport.h"

#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tendelo {

// Everything a check has seen, once the probe has spoken.
struct CheckFacts {
    ProbeVerdict verdict = ProbeVerdict::NotFound;
    ProbeOwners owners;                 // confirmed by the window system, never a claim alone
    std::vector<pid_t> heldOwners;      // those of owners.silent whose threads are all held
    ProgramSnapshot program;
    QStringList titles;                 // what the program's windows show (its counted processes)
    std::map<int, QStringList> copyTitles; // the visible ones, for each copy of ours, by its number
    QString title;                      // the watched title, and how it is compared
    TitleMatch match = TitleMatch::Exact;
    // The running copy that our last start handed over to (its start exited at once), while it
    // still runs: pid and start.
    std::optional<std::pair<pid_t, quint64>> handedOverTo;
    int startLimitMs = 300000;          // a copy of ours younger than this may still be starting
    bool endFrozen = true;
    bool normalPlus = false;
    bool lookedAgain = false;           // this is the second look of the check
};

// What the check does about it.
struct CheckPlan {
    enum class Step {
        LookAgain, // a moment later, before anything is ended or started
        Act,
    };
    Step step = Step::Act;
    bool answered = false;
    RestartReason reason;               // when not answered
    std::vector<ProgramProcess> end;    // ended first, before any start
    bool start = false;                 // the program is started again
    bool keptCopy = false;              // not started: a copy of ours runs under other titles
    bool handedOver = false;            // not started, not counted: a start only hands over to the running copy
    // Nothing is counted or started: a copy of ours is starting, or a window with the title is
    // only now being shown.
    bool starting = false;
    bool countRestart = false;
    bool extraStart = false;            // the "normalplus" start of every check
};

// The check's decision: a pure function of what it has seen and of the settings. Another user's
// processes and those of another graphical session play no part; only confirmed owners of
// windows that did not answer, and copies of ours that show nothing, are ended.
CheckPlan decide(const CheckFacts& facts);

} // namespace tendelo
