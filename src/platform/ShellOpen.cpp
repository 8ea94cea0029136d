// Placeholder until the launcher lands.
#include "platform/ShellOpen.h"
namespace tendelo {
namespace { struct NoShell : ShellOpen { bool open(const QString&) override { return false; } }; }
std::unique_ptr<ShellOpen> makeDesktopShellOpen() { return std::make_unique<NoShell>(); }
}
