#pragma once

#include <QString>

#include <optional>

namespace tendelo {

// Why the program's windows cannot be shown on X11, as one line for standard error: no X display
// at all, a Wayland session without XWayland, or an X display that does not answer. Nothing when
// the display opens, or when a platform other than X11 was chosen (-platform or QT_QPA_PLATFORM),
// which then speaks for itself. Called before the application object exists, after
// session::prepareOwnWindows.
std::optional<QString> displayProblem(int argc, const char* const* argv);

} // namespace tendelo
