#include "platform/system/DisplayCheck.h"

#include "platform/system/Session.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tendelo {

namespace {
// The value of the toolkit option `name` ("-name VALUE", "--name VALUE" or "-name=VALUE"), the
// last one given; null when it is not there.
const char* optionValue(int argc, const char* const* argv, const char* name)
{
    const char* value = nullptr;
    const std::size_t len = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-')
            continue;
        a += a[1] == '-' ? 2 : 1;
        if (std::strncmp(a, name, len) != 0)
            continue;
        if (a[len] == '=')
            value = a + len + 1;
        else if (a[len] == '\0' && i + 1 < argc)
            value = argv[++i];
    }
    return value;
}
} // namespace

std::optional<QString> displayProblem(int argc, const char* const* argv)
{
    const char* platform = optionValue(argc, argv, "platform");
    if (!platform)
        platform = std::getenv("QT_QPA_PLATFORM");
    // Qt takes the name before the first ':' (its parameters); "xcb" or nothing means X11.
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return std::nullopt;
    if (platform && *platform && platform[3] != '\0' && platform[3] != ':' && platform[3] != ';')
        return std::nullopt;

    const char* display = optionValue(argc, argv, "display");
    if (!display)
        display = std::getenv("DISPLAY");
    if (!display || !*display) {
        if (session::isWayland())
            return QStringLiteral("tendelo: this Wayland session has no XWayland (DISPLAY is not set): "
                                  "Tendelo's windows need X11, turn XWayland on");
        return QStringLiteral("tendelo: no X display (DISPLAY is not set): start Tendelo in an X11 "
                              "or Wayland desktop session");
    }
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const bool failed = xcb_connection_has_error(c) != 0;
    xcb_disconnect(c);
    if (failed)
        return QStringLiteral("tendelo: cannot open the X display \"%1\"").arg(QString::fromLocal8Bit(display));
    return std::nullopt;
}

} // namespace tendelo
