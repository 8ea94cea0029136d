#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>
#include <vector>

namespace tendelo {

class ProgramControl;

// What a look for the watched window found.
enum class ProbeVerdict {
    Answered, // a window with the title answered in time
    Silent,   // a window with the title is there but none answered in time (or its owner is stopped)
    NotFound, // this backend sees no window with the title
};

// How the wanted title is compared with a window's.
enum class TitleMatch {
    Exact,   // the whole title, letter case and blanks included
    Pattern, // the wanted title is a pattern: '*' any run of characters, '?' one character
};

// The processes behind the windows with the title that the last probe judged.
// Only owners the window system confirms are named (the X server's own record of a local
// client, the accessibility bus's connection); a window's own claim (_NET_WM_PID) is not enough.
struct ProbeOwners {
    std::vector<pid_t> answered; // the one whose window answered (at most one is known)
    std::vector<pid_t> silent;   // those whose windows did not answer in time, or are stopped
};

// What a probe looks for, in one value.
struct ProbeRequest {
    QString title;
    TitleMatch match = TitleMatch::Exact; // exact unless the user asked for a pattern
    QString executable; // the configured executable: backends that judge by the process use it
};

// Finds the watched application's top-level window by its exact, whole title and asks whether
// it still handles events within a time limit. A desktop offers one or more backends of this.
class WindowProbe {
public:
    static constexpr int DefaultTimeoutMs = 5000;

    virtual ~WindowProbe() = default;
    // Never throws; a missing display or a window gone mid-probe give NotFound or Silent.
    virtual ProbeVerdict probe(const ProbeRequest& request) = 0;
    // The exact title, no executable.
    ProbeVerdict probe(const QString& title) { return probe(ProbeRequest{title, TitleMatch::Exact, {}}); }

    // Where backends that judge by the process learn which processes are the program's (null:
    // none now). The watchdog hands over its own.
    virtual void useProgramControl(ProgramControl* programs) { (void)programs; }

    // Who owns what the last probe judged; processes this backend cannot name are left out.
    virtual ProbeOwners lastOwners() const { return {}; }
    // The titles of the top-level windows of these processes, each once: those a person sees
    // (shown or minimised), and those kept hidden (withdrawn to a tray, never shown: a toolkit's
    // leader window often carries the program's name).
    struct WindowTitles {
        QStringList visible;
        QStringList hidden;
    };
    virtual WindowTitles windowTitlesOf(const std::vector<pid_t>& pids)
    {
        (void)pids;
        return {};
    }
    // What a person would call their titles: the visible ones; the hidden ones only where none is.
    QStringList titlesOf(const std::vector<pid_t>& pids)
    {
        WindowTitles t = windowTitlesOf(pids);
        return t.visible.isEmpty() ? t.hidden : t.visible;
    }

    // True when a top-level window with exactly this title exists and answers in time.
    bool appResponds(const QString& title) { return probe(title) == ProbeVerdict::Answered; }
};

// Whether a window's title is the wanted one, compared as `how` says.
bool titleMatches(const QString& title, const QString& wanted, TitleMatch how);

// The X11 backend: a connection of its own, opened on first use and reopened when it breaks.
// It remembers the window that answered last and asks that one first; `remember` false makes
// every probe walk the whole tree (for measurements).
std::unique_ptr<WindowProbe> makeX11WindowProbe(int timeoutMs = WindowProbe::DefaultTimeoutMs,
                                                bool remember = true);

} // namespace tendelo
