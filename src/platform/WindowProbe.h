#pragma once

#include <QString>

#include <memory>

namespace tendelo {

// Finds the watched application's top-level window by its exact, whole title and asks whether
// it still handles events within a time limit.
class WindowProbe {
public:
    static constexpr int DefaultTimeoutMs = 5000;

    virtual ~WindowProbe() = default;
    // True when a top-level window with exactly this title exists and answers in time. Never
    // throws; a missing display or a window gone mid-probe give false.
    virtual bool appResponds(const QString& title) = 0;
};

// The X11 backend: a connection of its own, opened on first use and reopened when it breaks.
std::unique_ptr<WindowProbe> makeX11WindowProbe(int timeoutMs = WindowProbe::DefaultTimeoutMs);

} // namespace tendelo
