/*
 * Decides whether a process is connected to our display by matching two kernel views on socket
 * inode numbers. The constructor dumps the unix socket table over netlink once, picks the sockets
 * named like a display, and keeps the inode of each one's peer with a flag for ours or not. A
 * later query walks the process's fd directory and looks up each socket inode in that map, so it
 * sees connections as they stood at construction. The login session check at the end is separate
 * and compares two small proc files.
 */
#include "platform/process/DisplayPlace.h"

#include <QByteArray>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>

namespace tendelo {

namespace {

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct UnixSocket {
    QByteArray name; // the bound name, '@' first for an abstract one; empty when unnamed
    // Inode of the other end; stays 0 when the kernel reports no peer, as for a listening socket.
    quint64 peer = 0;
};

// Every unix socket of our network namespace with its name and its peer, from the kernel's
// socket diagnostics. False when they cannot be read.
bool readUnixSockets(std::unordered_map<quint64, UnixSocket>& out)
{
    // Held in Fd so that each early return below closes the socket.
    Fd s(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (s.fd < 0)
        return false;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    // All state bits set, so no socket is filtered out by its connection state.
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s.fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;

    alignas(nlmsghdr) char buf[32768];
    // A dump spans several datagrams, so reading goes on until NLMSG_DONE. An error midway returns
    // false with `out` partly filled, so callers must not use the map then.
    for (;;) {
        ssize_t n;
        do {
            n = ::recv(s.fd, buf, sizeof buf, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return false;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto* m = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            UnixSocket u;
            // Bytes left for attributes after the fixed message; RTA_NEXT counts it down and
            // RTA_OK ends the walk.
            int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(m) + 1); RTA_OK(a, left);
                 a = RTA_NEXT(a, left)) {
                const auto* data = static_cast<const char*>(RTA_DATA(a));
                const int len = static_cast<int>(RTA_PAYLOAD(a));
                if (a->rta_type == UNIX_DIAG_NAME && len > 0) {
                    // An abstract name starts with a NUL; a path may carry one at its end.
                    if (data[0] == '\0')
                        u.name = '@' + QByteArray(data + 1, len - 1);
                    else
                        u.name = QByteArray(data, static_cast<qsizetype>(strnlen(data, static_cast<size_t>(len))));
                } else if (a->rta_type == UNIX_DIAG_PEER && len >= 4) {
                    quint32 peer;
                    std::memcpy(&peer, data, 4);
                    u.peer = peer;
                }
            }
            out[m->udiag_ino] = u;
        }
    }
}

// A single read of at most 64 bytes, enough for a short number. Failure and an empty file both
// give an empty array, which the number parsing in otherLoginSession then rejects.
QByteArray readSmall(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

} // namespace

QSet<QByteArray> DisplayPlaces::socketNames(const QByteArray& display, const QByteArray& wayland,
                                            const QByteArray& runtimeDir)
{
    QSet<QByteArray> out;
    // [unix]:N[.S] is a local display; host:N goes over TCP and has no socket here.
    static const QRegularExpression local(QStringLiteral("^(?:unix)?:(\\d+)(?:\\.\\d+)?$"));
    const auto m = local.match(QString::fromLocal8Bit(display));
    if (m.hasMatch()) {
        // Both \":0\" and \"unix:0.1\" give X0: the screen number is dropped because all screens
        // share one socket. The path is listed plain and with '@', since a client may be connected
        // through either.
        const QByteArray path = "/tmp/.X11-unix/X" + m.captured(1).toLatin1();
        out << path << '@' + path;
    } else if (display.startsWith('/')) {
        // A display given as a socket path loses its display number: \"/run/x:0\" becomes
        // \"/run/x\", and a path without a colon stays whole.
        out << display.left(display.lastIndexOf(':') > 0 ? display.lastIndexOf(':') : display.size());
    }
    if (!wayland.isEmpty())
        out << (wayland.startsWith('/') ? wayland : runtimeDir + '/' + wayland);
    return out;
}

bool DisplayPlaces::isDisplaySocket(const QByteArray& name)
{
    static const QRegularExpression x11(QStringLiteral("^@?/tmp/\\.X11-unix/X\\d+$"));
    if (x11.match(QString::fromLatin1(name)).hasMatch())
        return true;
    // Without a slash lastIndexOf gives -1, so the whole name is kept.
    const QByteArray base = name.mid(name.lastIndexOf('/') + 1);
    return base.startsWith("wayland-") && !base.endsWith(".lock");
}

DisplayPlaces::DisplayPlaces(const QByteArray& ourDisplay, const QByteArray& ourWayland,
                             const QByteArray& runtimeDir)
{
    std::unordered_map<quint64, UnixSocket> sockets;
    readable_ = readUnixSockets(sockets);
    // clients_ stays empty and of() answers Unknown.
    if (!readable_)
        return;
    const QSet<QByteArray> ours = socketNames(ourDisplay, ourWayland, runtimeDir);
    // A server's end of a connection carries the name of the socket it was accepted on; its peer
    // is the client's end, which the client holds.
    for (const auto& [inode, u] : sockets) {
        // Client ends are usually unnamed and listening sockets have no peer; neither leads to a
        // client.
        if (u.name.isEmpty() || u.peer == 0)
            continue;
        const bool isOurs = ours.contains(u.name);
        if (isOurs || isDisplaySocket(u.name)) {
            // A new entry starts as false, and the OR keeps a true once set. For example, socket
            // 500 named /tmp/.X11-unix/X0 with peer 501 stores 501 as true on display :0, and a
            // process holding \"socket:[501]\" is then Here.
            bool& here = clients_[u.peer];
            here = here || isOurs;
        }
    }
}

DisplayPlaces DisplayPlaces::ofThisSession()
{
    return DisplayPlaces(qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_RUNTIME_DIR"));
}

Place DisplayPlaces::of(pid_t pid, const QByteArray& procRoot) const
{
    if (!readable_ || clients_.empty())
        return Place::Unknown;
    const QByteArray dir = procRoot + '/' + QByteArray::number(pid) + "/fd";
    DIR* d = ::opendir(dir.constData());
    // The directory cannot be opened if the process has ended or we lack permission, which says
    // nothing about its display.
    if (!d)
        return Place::Unknown;
    bool elsewhere = false;
    bool here = false;
    char target[64];
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const QByteArray link = dir + '/' + e->d_name;
        // readlink adds no terminator, so one byte is kept free for it.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 8 || std::strncmp(target, "socket:[", 8) != 0)
            continue;
        target[n] = '\0';
        // Parsing starts after the 8 characters of \"socket:[\" and stops at the closing bracket.
        const quint64 inode = std::strtoull(target + 8, nullptr, 10);
        const auto it = clients_.find(inode);
        if (it == clients_.end())
            continue;
        (it->second ? here : elsewhere) = true;
    }
    ::closedir(d);
    // One connection to our display outweighs any number to others, so this is decided only after
    // the whole directory is read.
    if (here)
        return Place::Here;
    return elsewhere ? Place::Elsewhere : Place::Unknown;
}

bool otherLoginSession(pid_t pid, const QByteArray& procRoot)
{
    constexpr quint64 Unset = 4294967295u;
    bool okTheirs = false, okOurs = false;
    const quint64 theirs = readSmall(procRoot + '/' + QByteArray::number(pid) + "/sessionid").trimmed().toULongLong(&okTheirs);
    const quint64 ours = readSmall(procRoot + "/self/sessionid").trimmed().toULongLong(&okOurs);
    // An unreadable or unset id on either side gives false, so false does not prove that the
    // sessions are the same.
    return okTheirs && okOurs && theirs != Unset && ours != Unset && theirs != ours;
}

} // namespace tendelo
