// Placeholder until the X11 probe lands.
#include "platform/WindowProbe.h"
namespace tendelo {
namespace { struct NoProbe : WindowProbe { bool appResponds(const QString&) override { return false; } }; }
std::unique_ptr<WindowProbe> makeX11WindowProbe(int) { return std::make_unique<NoProbe>(); }
}
