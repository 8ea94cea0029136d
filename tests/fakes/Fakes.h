#pragma once

#include "platform/system/ShellOpen.h"
#include "platform/probe/WindowProbe.h"
#include "watchdog/Watchdog.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tendelo::test {

// A probe whose answer the test sets; it records the titles it was asked for.
// The executable it was told of when each title was asked is noted too.
// Its owners and the titles it lists are the test's too.
struct FakeProbe : WindowProbe {
    bool answer = false;
    std::optional<ProbeVerdict> verdict; // overrides `answer` when set
    ProbeOwners owners;
    QStringList titles;
    QStringList asked;
    QString executable;
    QStringList executableWhenAsked;
    TitleMatch match = TitleMatch::Exact;
    using WindowProbe::probe;
    ProbeVerdict probe(const ProbeRequest& request) override
    {
        asked << request.title;
        executable = request.executable;
        match = request.match;
        executableWhenAsked << executable;
        if (verdict)
            return *verdict;
        return answer ? ProbeVerdict::Answered : ProbeVerdict::Silent;
    }
    ProbeOwners lastOwners() const override { return owners; }
    QStringList hiddenTitles;
    WindowTitles windowTitlesOf(const std::vector<pid_t>&) override { return {titles, hiddenTitles}; }
};

// A launcher that records what it was given.
struct FakeShell : ShellOpen {
    bool result = true;
    QStringList opened;
    bool open(const QString& target) override
    {
        opened << target;
        return result;
    }
};

struct FakeStrip : StripView {
    bool light = false;
    bool lightSet = false;
    QString counterText;
    std::vector<int> opacities;
    void setRunningLight(bool on) override
    {
        light = on;
        lightSet = true;
    }
    void setCounterText(const QString& text) override { counterText = text; }
    void setOpacity(int level) override { opacities.push_back(level); }
};

} // namespace tendelo::test
