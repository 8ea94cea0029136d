// The check's decision as a table: what it has seen, what it does. No process is started.
#include "watchdog/Decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tendelo;

namespace {

enum Who { OursRunning, OursHeld, UsersRunning, UsersHeld, OtherUsers, OtherSessions, UnknownPlace };

// A process of the program: pid, and who it is.
ProgramProcess process(pid_t pid, Who who, int copy = 0)
{
    ProgramProcess p;
    p.pid = pid;
    p.session = pid;
    p.started = 1000 + pid;
    p.copy = copy;
    p.threads = (who == OursHeld || who == UsersHeld) ? Threads::Held : Threads::CanRun;
    p.place = (who == OtherSessions) ? Place::Elsewhere : (who == UnknownPlace ? Place::Unknown : Place::Here);
    p.otherUser = who == OtherUsers;
    return p;
}

std::vector<pid_t> pidsOf(const std::vector<ProgramProcess>& v)
{
    std::vector<pid_t> out;
    for (const auto& p : v)
        out.push_back(p.pid);
    std::sort(out.begin(), out.end());
    return out;
}

struct Row {
    const char* name;
    ProbeVerdict verdict;
    std::vector<pid_t> silentOwners;
    std::vector<pid_t> heldOwners;
    std::vector<ProgramProcess> processes;
    std::map<int, QStringList> copyTitles;
    QStringList titles;
    bool endFrozen, normalPlus, lookedAgain;
    // what it does
    CheckPlan::Step step;
    bool answered;
    RestartReason::Kind reason;
    std::vector<pid_t> ended;
    bool start, kept, extra;
};

constexpr auto A = ProbeVerdict::Answered;
constexpr auto S = ProbeVerdict::Silent;
constexpr auto N = ProbeVerdict::NotFound;
constexpr auto Look = CheckPlan::Step::LookAgain;
constexpr auto Act = CheckPlan::Step::Act;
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
        SCOPED_TRACE(r.name);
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
        if (p.step == Look) {
            EXPECT_TRUE(p.end.empty());
            EXPECT_FALSE(p.start);
            continue;
        }
        EXPECT_EQ(p.answered, r.answered);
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

} // namespace
