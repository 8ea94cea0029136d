#pragma once

#include <QByteArray>
#include <QSet>

#include <sys/types.h>
#include <unordered_map>

namespace tendelo {

// Where a process shows its windows, as far as the kernel tells it: in our graphical session (it
// holds a connection to our X display or our Wayland compositor), in another one (it holds
// connections only to other displays), or unknown (it holds none). The environment is not asked:
// a program may rewrite it (Chromium does), a socket it cannot fake.
enum class Place { Here, Elsewhere, Unknown };

// A look at the machine's display connections, taken once and asked for many processes.
class DisplayPlaces {
public:
    // Reads the socket table now (sock_diag); `ourDisplay` and `ourWayland` as DISPLAY and
    // WAYLAND_DISPLAY give them (with XDG_RUNTIME_DIR for a relative Wayland name).
    DisplayPlaces(const QByteArray& ourDisplay, const QByteArray& ourWayland, const QByteArray& runtimeDir);
    // Ours, from our environment.
    static DisplayPlaces ofThisSession();

    // False when the socket table could not be read: every answer is then Unknown.
    bool readable() const { return readable_; }
    Place of(pid_t pid, const QByteArray& procRoot = QByteArrayLiteral("/proc")) const;

    // The names our display's sockets carry (a path, or '@' and an abstract name).
    static QSet<QByteArray> socketNames(const QByteArray& display, const QByteArray& wayland,
                                        const QByteArray& runtimeDir);
    // Whether a socket name is a display's at all: X11's /tmp/.X11-unix/XN, a Wayland
    // compositor's wayland-N.
    static bool isDisplaySocket(const QByteArray& name);

private:
    bool readable_ = false;
    // The client end of each connection to a display, by its inode: whether the display is ours.
    std::unordered_map<quint64, bool> clients_;
};

// Whether two processes' login sessions (pam_loginuid's sessionid) tell them apart: true when
// both are set and differ. Unset (4294967295, as without a login) tells nothing.
bool otherLoginSession(pid_t pid, const QByteArray& procRoot = QByteArrayLiteral("/proc"));

} // namespace tendelo
