/*
 * Merges several window probes into one. The X11 backend is asked first, and the fallbacks get a
 * turn only on Wayland after it reports NotFound. Whichever backend settles the verdict is kept in
 * decided_, and lastOwners() forwards to it, so the owners belong to the latest probe. The program
 * control is both passed on and stored, so that the order of useProgramControl() and addFallback()
 * does not matter.
 */
#include "platform/probe/SessionProbe.h"

#include "platform/probe/ProcessRule.h"
#include "platform/system/Session.h"
#include "platform/probe/atspi/AtspiWindowProbe.h"

namespace tendelo {

// `x11` must not be null, as it is used unchecked; `processRule` may be.
SessionProbe::SessionProbe(std::unique_ptr<WindowProbe> x11, bool wayland,
                           std::unique_ptr<WindowProbe> processRule)
    : x11_(std::move(x11)), wayland_(wayland)
{
    if (processRule) {
        fallbacks_.push_back(std::move(processRule));
        processRuleLast_ = true;
    }
}

void SessionProbe::addFallback(std::unique_ptr<WindowProbe> backend)
{
    if (!backend)
        return;
    backend->useProgramControl(programs_);
    // Inserting at end() - 1 keeps the process rule last: [A, rule] plus B gives [A, B, rule]. The
    // flag is set only once the rule is in the list, so that position exists.
    const auto at = processRuleLast_ ? fallbacks_.end() - 1 : fallbacks_.end();
    fallbacks_.insert(at, std::move(backend));
}

void SessionProbe::useProgramControl(ProgramControl* programs)
{
    programs_ = programs;
    x11_->useProgramControl(programs);
    for (const auto& b : fallbacks_)
        b->useProgramControl(programs);
}

ProbeOwners SessionProbe::lastOwners() const
{
    return decided_ ? decided_->lastOwners() : ProbeOwners{};
}

WindowProbe::WindowTitles SessionProbe::windowTitlesOf(const std::vector<pid_t>& pids)
{
    WindowTitles titles = x11_->windowTitlesOf(pids);
    if (wayland_) {
        for (const auto& b : fallbacks_) {
            const WindowTitles more = b->windowTitlesOf(pids);
            // Duplicates are dropped per list only: a title visible to one backend and hidden to
            // another stays in both.
            for (const QString& t : more.visible) {
                if (!titles.visible.contains(t))
                    titles.visible << t;
            }
            for (const QString& t : more.hidden) {
                if (!titles.hidden.contains(t))
                    titles.hidden << t;
            }
        }
    }
    return titles;
}

ProbeVerdict SessionProbe::probe(const ProbeRequest& request)
{
    const QString& title = request.title;
    // Set before asking, so that a NotFound from everyone leaves X11 as the decider, not a backend
    // from an earlier probe.
    decided_ = x11_.get();
    const ProbeVerdict seen = x11_->probe(request);
    if (!wayland_ || seen != ProbeVerdict::NotFound)
        return seen;
    for (size_t i = 0; i < fallbacks_.size(); ++i) {
        const ProbeVerdict v = fallbacks_[i]->probe(request);
        if (v == ProbeVerdict::NotFound)
            continue;
        decided_ = fallbacks_[i].get();
        // With two fallbacks and the rule present, only i = 1 is the rule. A Silent verdict from
        // it does not use up the notice.
        const bool byProcess = processRuleLast_ && i + 1 == fallbacks_.size();
        if (v == ProbeVerdict::Answered && byProcess && !told_) {
            told_ = true;
            if (processOnly_)
                processOnly_(title);
        }
        return v;
    }
    return ProbeVerdict::NotFound;
}

std::unique_ptr<SessionProbe> makeSessionProbe(int timeoutMs)
{
    const bool wayland = session::isWayland();
    // The process rule is passed on X11 too, where probe() returns before reaching it.
    auto probe = std::make_unique<SessionProbe>(makeX11WindowProbe(timeoutMs), wayland,
                                                std::make_unique<ProcessRule>());
    // Native windows are seen on the accessibility bus; an X11 session needs no second look.
    if (wayland)
        probe->addFallback(makeAtspiWindowProbe(timeoutMs));
    return probe;
}

QString processOnlyNotice(const QString& title)
{
    return QStringLiteral(
               "No X11 window is titled \"%1\": on this Wayland session its program shows its "
               "window natively, where Tendelo cannot ask whether it still answers. Until then "
               "Tendelo only checks that the program runs, so a hang is not caught.\n\n"
               "To have hangs caught, close the program and let Tendelo start it (it then runs "
               "through XWayland), or start it yourself with GDK_BACKEND=x11 (GTK programs) or "
               "QT_QPA_PLATFORM=xcb (Qt programs).")
        .arg(title);
}

} // namespace tendelo
