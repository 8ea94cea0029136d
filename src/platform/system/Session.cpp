#include "platform/system/Session.h"

#include <QSet>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tendelo::session {

namespace {

// The variables among x11Preferences() that the user had set when we started; empty until
// prepareOwnWindows (then every variable set at the time of the call counts as the user's).
bool g_noted = false;
QSet<QByteArray> g_userSet;

bool isSet(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

bool userSet(const char* name)
{
    return g_noted ? g_userSet.contains(QByteArray(name)) : isSet(name);
}

} // namespace

bool isWayland()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (type && std::strcmp(type, "wayland") == 0) || isSet("WAYLAND_DISPLAY");
}

const QList<Preference>& x11Preferences()
{
    static const QList<Preference> list = {
        {"GDK_BACKEND", "x11"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_VIDEODRIVER", "x11"},
        {"MOZ_ENABLE_WAYLAND", "0"},
        {"ELECTRON_OZONE_PLATFORM_HINT", "x11"},
    };
    return list;
}

void prepareOwnWindows(int argc, char** argv)
{
    g_userSet.clear();
    for (const Preference& p : x11Preferences()) {
        if (isSet(p.name))
            g_userSet.insert(QByteArray(p.name));
    }
    g_noted = true;
    // Without XWayland (no DISPLAY) there is no X11 to go to: Qt picks what it can.
    if (!isWayland() || isSet("QT_QPA_PLATFORM") || !isSet("DISPLAY"))
        return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0
            || std::strncmp(argv[i], "-platform=", 10) == 0)
            return;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

QList<QByteArray> environmentForStartedProgram()
{
    const bool wayland = isWayland();
    QList<QByteArray> env;
    QSet<QByteArray> replaced;
    if (wayland) {
        for (const Preference& p : x11Preferences()) {
            if (!userSet(p.name))
                replaced.insert(QByteArray(p.name));
        }
    }
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0 && replaced.contains(entry.left(eq)))
            continue;
        env.append(entry);
    }
    if (wayland) {
        for (const Preference& p : x11Preferences()) {
            if (replaced.contains(QByteArray(p.name)))
                env.append(QByteArray(p.name) + '=' + p.value);
        }
    }
    return env;
}

void resetForTesting()
{
    g_noted = false;
    g_userSet.clear();
}

} // namespace tendelo::session
