#pragma once

#include <QString>

#include <memory>

namespace tendelo {

// What a look for the watched window found.
enum class ProbeVerdict {
    Answered, // a window with the title answered in time
    Silent,   // a window with the title is there but none answered in time (or its owner is stopped)
    NotFound, // this backend sees no window with the title
};

// Finds the watched application's top-level window by its exact, whole title and asks whether
// it still handles events within a time limit. A desktop offers one or more backends of this.
class WindowProbe {
public:
    static constexpr int DefaultTimeoutMs = 5000;

    virtual ~WindowProbe() = default;
    // Never throws; a missing display or a window gone mid-probe give NotFound or Silent.
    virtual ProbeVerdict probe(const QString& title) = 0;

    // The configured executable, set before each probe. Backends that judge by the process
    // rather than by the window use it; the others ignore it.
    virtual void setWatchedExecutable(const QString& path) { (void)path; }

    // True when a top-level window with exactly this title exists and answers in time.
    bool appResponds(const QString& title) { return probe(title) == ProbeVerdict::Answered; }
};

// The X11 backend: a connection of its own, opened on first use and reopened when it breaks.
// It remembers the window that answered last and asks that one first; `remember` false makes
// every probe walk the whole tree (for measurements).
std::unique_ptr<WindowProbe> makeX11WindowProbe(int timeoutMs = WindowProbe::DefaultTimeoutMs,
                                                bool remember = true);

} // namespace tendelo
