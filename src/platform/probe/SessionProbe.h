#pragma once

#include "platform/probe/WindowProbe.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tendelo {

// The probe a session uses. On an X11 session it is the X11 probe alone. On a Wayland session
// the X11 probe (XWayland windows) decides whenever it finds a window with the title: Answered
// or Silent (a hang). Only when it finds none are the fallbacks asked, in order, until one of
// them finds something; the process rule comes last.
class SessionProbe final : public WindowProbe {
public:
    SessionProbe(std::unique_ptr<WindowProbe> x11, bool wayland,
                 std::unique_ptr<WindowProbe> processRule);

    // Puts another backend (one that sees native windows) before the process rule.
    void addFallback(std::unique_ptr<WindowProbe> backend);

    // Called once per run, with the title, the first time the process rule alone decides that
    // the program answers: the user should learn that hangs cannot be caught this way.
    void setProcessOnlyHandler(std::function<void(const QString& title)> handler)
    {
        processOnly_ = std::move(handler);
    }

    using WindowProbe::probe;
    ProbeVerdict probe(const ProbeRequest& request) override;
    void useProgramControl(ProgramControl* programs) override;
    // The owners the deciding backend saw.
    ProbeOwners lastOwners() const override;
    // What every backend sees of these processes.
    WindowTitles windowTitlesOf(const std::vector<pid_t>& pids) override;

    bool wayland() const { return wayland_; }

private:
    std::unique_ptr<WindowProbe> x11_;
    bool wayland_;
    std::vector<std::unique_ptr<WindowProbe>> fallbacks_; // the process rule last
    std::function<void(const QString&)> processOnly_;
    bool processRuleLast_ = false;
    ProgramControl* programs_ = nullptr;
    WindowProbe* decided_ = nullptr; // the backend whose verdict the last probe gave
    bool told_ = false;
};

// The probe for this session (X11 or Wayland, as the environment says).
std::unique_ptr<SessionProbe> makeSessionProbe(int timeoutMs = WindowProbe::DefaultTimeoutMs);

// What the user is told, once per run, when a window can only be checked by its process.
QString processOnlyNotice(const QString& title);

} // namespace tendelo
