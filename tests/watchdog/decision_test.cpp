// The check's decision as a table: what it has seen, what it does. No process is started.
#include "watchdog/Decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tendelo;

namespace {

// Tables of facts are turned into CheckFacts, passed to decide(), and the CheckPlan that comes
// back is compared field by field with what the row expects. Processes are made by process() from
// a pid and a kind, and the pids to be ended go through pidsOf() before they are compared. The
// first table covers verdict, ownership and the endFrozen and normalPlus settings; the second adds
// the age of our copies, the watched title and a remembered hand-over. Rows share no state, since
// each one fills a fresh CheckFacts, so a row can be added or moved freely.
enum Who { OursRunning, OursHeld, UsersRunning, UsersHeld, OtherUsers, OtherSessions, UnknownPlace };

// A process of the program: pid, and who it is.
ProgramProcess process(pid_t pid, Who who, int copy = 0)
{
    // Ours and Users kinds give the same fields here: what makes a process ours in these tables is
    // the copy number passed by the caller. OursRunning without a number would stand for a user's
    // process, because copy stays 0.
    ProgramProcess p;
    p.pid = pid;
    p.session = pid;
    // The start time follows from the pid, so pid 10 has started at 1010. The hand-over rows
    // further down depend on this sum: they name a process by pid and start time together.
    p.started = 1000 + pid;
    p.copy = copy;
    p.threads = (who == OursHeld || who == UsersHeld) ? Threads::Held : Threads::CanRun;
    // Every kind but OtherSessions and UnknownPlace counts as Here, another user's process
    // included, so that row differs from a plain user copy by the otherUser flag alone.
    p.place = (who == OtherSessions) ? Place::Elsewhere : (who == UnknownPlace ? Place::Unknown : Place::Here);
    p.otherUser = who == OtherUsers;
    return p;
}

// Sorting makes the comparison independent of the order in which decide() lists the processes. The
// expected lists in the tables must therefore be written in ascending order, as in {10, 20}.
std::vector<pid_t> pidsOf(const std::vector<ProgramProcess>& v)
{
    std::vector<pid_t> out;
    for (const auto& p : v)
        out.push_back(p.pid);
    std::sort(out.begin(), out.end());
    return out;
}

// Rows are filled by position, so the order of the fields here is the order of the columns below.
// A field put in the middle shifts every row, and neighbouring bools would swap meaning without a
// compile error.
struct Row {
    const char* name;
    ProbeVerdict verdict;
    std::vector<pid_t> silentOwners;
    // Being held turns the reason from NotAnswering into Stopped, whatever the process list says:
    // with owner 99 held and only pid 10 in the program, the reason is still Stopped, but nothing
    // is ended.
    std::vector<pid_t> heldOwners;
    std::vector<ProgramProcess> processes;
    // Keyed by copy number, not by pid. With copies 1 (pid 20) and 2 (pid 30) and a title for 2
    // only, pid 20 is the quiet one and is ended, while pid 30 stays.
    std::map<int, QStringList> copyTitles;
    QStringList titles;
    // lookedAgain separates two otherwise equal rows: no window and pid 10 running gives LookAgain
    // while it is false, and Act with a start once it is true.
    bool endFrozen, normalPlus, lookedAgain;
    // what it does
    CheckPlan::Step step;
    bool answered;
    RestartReason::Kind reason;
    std::vector<pid_t> ended;
    // kept goes with start being false: our copy lives on under another title and takes the place
    // of a new start. extra is the additional start of normalPlus and is independent of start: an
    // answering program gets extra alone, a silent one gets both.
    bool start, kept, extra;
};

constexpr auto A = ProbeVerdict::Answered;
constexpr auto S = ProbeVerdict::Silent;
constexpr auto N = ProbeVerdict::NotFound;
constexpr auto Look = CheckPlan::Step::LookAgain;
constexpr auto Act = CheckPlan::Step::Act;
// It also fills the reason column of the LookAgain rows, where no reason is compared. Rows that do
// expect NoWindow spell out the full name, so the two uses can be told apart.
constexpr auto NA = RestartReason::NoWindow; // not looked at when answered

TEST(Decision, EveryRuleIsARow)
{
    const Row rows[] = {
        // name                                   verdict silent  held   processes                                       copy titles            titles          endF   n+     again  step  answ   reason                       ended      start  kept   extra
        {"answers",                                A, {},    {},    {process(10, UsersRunning)},                     {},                      {},              true,  false, false, Act,  true,  NA,                          {},        false, false, false},
        {"answers, normalplus: quiet copy of ours ended, one showing kept",
                                                   A, {},    {},    {process(10, UsersRunning), process(20, OursRunning, 1), process(30, OursRunning, 2)},
                                                                                                                      {{2, {"Other"}}},        {},              true,  true,  false, Act,  true,  NA,                          {20},      false, false, true},
        {"answers, normalplus, endfrozen=no",      A, {},    {},    {process(20, OursRunning, 1)},                   {},                      {},              false, true,  false, Act,  true,  NA,                          {},        false, false, true},
        {"no window, program runs: look again",    N, {},    {},    {process(10, UsersRunning)},                     {},                      {},              true,  false, false, Look, false, NA,                          {},        false, false, false},
        {"no window, runs where unknown: look again", N, {}, {},    {process(10, UnknownPlace)},                     {},                      {},              true,  false, false, Look, false, NA,                          {},        false, false, false},
        {"no window, endfrozen=no: no second look", N, {},   {},    {process(10, UsersRunning)},                     {},                      {},              false, false, false, Act,  false, RestartReason::NoWindow,     {},        true,  false, false},
        {"gone",                                   N, {},    {},    {},                                              {},                      {},              true,  false, false, Act,  false, RestartReason::Gone,         {},        true,  false, false},
        {"only another user's copy runs: gone",    N, {},    {},    {process(10, OtherUsers)},                       {},                      {},              true,  false, false, Act,  false, RestartReason::Gone,         {},        true,  false, false},
        {"only another session's copy runs: gone", N, {},    {},    {process(10, OtherSessions)},                    {},                      {},              true,  false, false, Act,  false, RestartReason::Gone,         {},        true,  false, false},
        {"after the second look: no window",       N, {},    {},    {process(10, UsersRunning)},                     {},                      {},              true,  false, true,  Act,  false, RestartReason::NoWindow,     {},        true,  false, false},
        {"after the second look: another title",   N, {},    {},    {process(10, UsersRunning)},                     {},                      {"Edited"},      true,  false, true,  Act,  false, RestartReason::OtherTitle,   {},        true,  false, false},
        {"our copy shows no window: ended",        N, {},    {},    {process(20, OursRunning, 1)},                   {},                      {},              true,  false, true,  Act,  false, RestartReason::NoWindow,     {20},      true,  false, false},
        {"our copy shows another title: kept",     N, {},    {},    {process(20, OursRunning, 1)},                   {{1, {"Edited"}}},       {"Edited"},      true,  false, true,  Act,  false, RestartReason::OtherTitle,   {},        false, true,  false},
        {"our copy held, showing a title: ended",  N, {},    {},    {process(20, OursHeld, 1)},                      {{1, {"Edited"}}},       {"Edited"},      true,  false, true,  Act,  false, RestartReason::OtherTitle,   {20},      true,  false, false},
        {"silent, owner running",                  S, {10},  {},    {process(10, UsersRunning)},                     {},                      {},              true,  false, false, Act,  false, RestartReason::NotAnswering, {10},      true,  false, false},
        {"silent, owner stopped",                  S, {10},  {10},  {process(10, UsersHeld)},                        {},                      {},              true,  false, false, Act,  false, RestartReason::Stopped,      {10},      true,  false, false},
        {"silent, and a quiet copy of ours",       S, {10},  {},    {process(10, UsersRunning), process(20, OursRunning, 1)},
                                                                                                                      {},                      {},              true,  false, false, Act,  false, RestartReason::NotAnswering, {10, 20},  true,  false, false},
        {"silent, owner of another program",       S, {99},  {99},  {process(10, UsersRunning)},                     {},                      {},              true,  false, false, Act,  false, RestartReason::Stopped,      {},        true,  false, false},
        {"silent, owner of another user",          S, {10},  {10},  {process(10, OtherUsers)},                       {},                      {},              true,  false, false, Act,  false, RestartReason::Stopped,      {},        true,  false, false},
        {"silent, owner in another session",       S, {10},  {},    {process(10, OtherSessions)},                    {},                      {},              true,  false, false, Act,  false, RestartReason::NotAnswering, {},        true,  false, false},
        {"silent, no confirmed owner",             S, {},    {},    {process(10, UsersRunning)},                     {},                      {},              true,  false, false, Act,  false, RestartReason::NotAnswering, {},        true,  false, false},
        {"silent, endfrozen=no",                   S, {10},  {10},  {process(10, UsersHeld)},                        {},                      {},              false, false, false, Act,  false, RestartReason::Stopped,      {},        true,  false, false},
        {"silent, normalplus: two starts",         S, {10},  {},    {process(10, UsersRunning)},                     {},                      {},              true,  true,  false, Act,  false, RestartReason::NotAnswering, {10},      true,  false, true},
    };
    for (const Row& r : rows) {
        // The checks below are shared by all rows, so a failure would otherwise not tell which row
        // it came from.
        SCOPED_TRACE(r.name);
        // title, startLimitMs, handedOverTo and the list of our copies are not set in this table
        // and keep their defaults; rows that need them belong in the next test.
        CheckFacts f;
        f.verdict = r.verdict;
        f.owners.silent = r.silentOwners;
        f.heldOwners = r.heldOwners;
        f.program.processes = r.processes;
        f.copyTitles = r.copyTitles;
        f.titles = r.titles;
        f.endFrozen = r.endFrozen;
        f.normalPlus = r.normalPlus;
        f.lookedAgain = r.lookedAgain;
        const CheckPlan p = decide(f);
        EXPECT_EQ(p.step, r.step);
        // A second look must leave everything as it is, so an empty end list and no start are all
        // that is checked. The remaining columns of such a row are fillers.
        if (p.step == Look) {
            EXPECT_TRUE(p.end.empty());
            EXPECT_FALSE(p.start);
            continue;
        }
        EXPECT_EQ(p.answered, r.answered);
        // In this table a restart is counted exactly when the program did not answer, even if our
        // copy is kept and nothing starts. Waiting and handed-over cases break that rule, which is
        // why the next table has a column of its own for it.
        EXPECT_EQ(p.countRestart, !r.answered);
        if (!r.answered) {
            EXPECT_EQ(p.reason.kind, r.reason);
            if (r.reason == RestartReason::OtherTitle)
                EXPECT_EQ(p.reason.titles, r.titles);
        }
        EXPECT_EQ(pidsOf(p.end), r.ended);
        EXPECT_EQ(p.start, r.start);
        EXPECT_EQ(p.keptCopy, r.kept);
        EXPECT_EQ(p.extraStart, r.extra);
    }
}

// A copy of ours that has shown no window gets its time; a start that only hands over to the
// running copy is not repeated; a window with the title that is only now being shown is waited for.
TEST(Decision, AStartGetsItsTimeAndAHandOverIsNotRepeated)
{
    const ProgramProcess user = process(10, UsersRunning);
    const ProgramProcess heldUser = process(10, UsersHeld);
    const ProgramProcess ours = process(20, OursRunning, 1);
    const ProgramProcess oursHeld = process(20, OursHeld, 1);
    const ProgramProcess older = process(30, OursRunning, 2);
    // Pid and start time must both match. 1010 is what process(10) yields, so this one means the
    // running user copy; 999 below has the same pid but another start, as when a number has been
    // reused.
    const auto handOver = std::make_optional(std::make_pair(pid_t(10), quint64(1010)));
    const auto elsewhere = std::make_optional(std::make_pair(pid_t(10), quint64(999)));
    const struct {
        const char* name;
        ProbeVerdict verdict;
        std::vector<pid_t> silent;
        std::vector<ProgramProcess> processes;
        // Copy number, pid and age in milliseconds. The first and second must agree with the
        // process list of the row: {1, 20, 10000} belongs to process(20, OursRunning, 1).
        std::vector<OurCopy> copies;
        std::map<int, QStringList> copyTitles;
        QStringList titles;
        std::optional<std::pair<pid_t, quint64>> handedOverTo;
        bool starting, start, handedOver, counted;
        std::vector<pid_t> ended;
    } rows[] = {
        {"our copy, 10 s old, no window: waits", N, {}, {ours}, {{1, 20, 10000}}, {}, {}, {}, true, false, false, false, {}},
        {"our copy, no window, past the limit: ended, started again", N, {}, {ours}, {{1, 20, 400000}}, {}, {}, {}, false, true, false, true, {20}},
        {"our copy, only a hidden window: still starting", N, {}, {ours}, {{1, 20, 10000}}, {}, {"Leader"}, {}, true, false, false, false, {}},
        {"our copy held while starting: ended", N, {}, {oursHeld}, {{1, 20, 10000}}, {}, {}, {}, false, true, false, true, {20}},
        {"starting beside a silent user copy: that one is ended, nothing started", S, {10}, {user, ours}, {{1, 20, 10000}}, {}, {}, {}, true, false, false, false, {10}},
        {"starting, and an older quiet copy of ours: the older one goes", N, {}, {ours, older}, {{1, 20, 10000}, {2, 30, 400000}}, {}, {}, {}, true, false, false, false, {30}},
        {"the watched title is listed: being shown, waited for", N, {}, {user}, {}, {}, {"Watched"}, {}, true, false, false, false, {}},
        {"handed over, that copy runs: not started again, not counted", N, {}, {user}, {}, {}, {"*Watched"}, handOver, false, false, true, false, {}},
        {"handed over, that copy stopped: judged afresh", N, {}, {heldUser}, {}, {}, {"*Watched"}, handOver, false, true, false, true, {}},
        {"handed over to another process of that number: judged afresh", N, {}, {user}, {}, {}, {"*Watched"}, elsewhere, false, true, false, true, {}},
        {"handed over, and the title is back: answers", A, {}, {user}, {}, {}, {}, handOver, false, false, false, false, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CheckFacts f;
        f.verdict = r.verdict;
        f.owners.silent = r.silent;
        f.program.processes = r.processes;
        f.program.copies = r.copies;
        f.copyTitles = r.copyTitles;
        f.titles = r.titles;
        // Rows listing "Watched" match this exactly and are waited for. "*Watched" and "Leader"
        // are different titles, so they do not count as the window being on its way.
        f.title = QStringLiteral("Watched");
        f.handedOverTo = r.handedOverTo;
        // Ages in the rows lie on either side of this limit: 10000 is still starting, 400000 is
        // past it, and that copy is ended.
        f.startLimitMs = 300000;
        // Without this, a row with no window and a running program could end in LookAgain, as in
        // the first table, and never reach the rules tested here.
        f.lookedAgain = true;
        const CheckPlan p = decide(f);
        EXPECT_EQ(p.step, Act);
        EXPECT_EQ(p.starting, r.starting);
        EXPECT_EQ(p.start, r.start);
        EXPECT_EQ(p.handedOver, r.handedOver);
        // Neither waiting for a start nor a hand-over counts as a restart, although the verdict is
        // not Answered; in these rows the count goes together with start.
        EXPECT_EQ(p.countRestart, r.counted);
        // Ending and waiting can go together: the silent user copy, pid 10, is ended while our
        // young copy, pid 20, is left to finish starting.
        EXPECT_EQ(pidsOf(p.end), r.ended);
    }
}

} // namespace
