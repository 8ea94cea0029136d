// The X11 window probe over a plain xcb connection of its own (never Qt's: the probe blocks the
// GUI thread while it waits, and Qt's connection must not see our root event selection).
//
// Lookup costs a handful of batched round trips, whatever the number of windows, and one
// request per window whose title has not been read on this connection before (the X server
// answers every request with a write of its own, so requests, not round trips, are what a
// crowded desktop makes expensive):
//   1. the root's children, _NET_CLIENT_LIST, and whether a window manager runs;
//   2. the title of each top-level window and each listed client not read before, which rules
//      out nearly all;
//   3. inside the top-level windows that are unnamed or carry the title: any client of another
//      connection with WM_STATE (the client in a reparenting manager's frame);
//   4. for the few with the title: client or not, protocols, owning process.
// The tree walk is the authority; _NET_CLIENT_LIST only adds clients, and spares us the frames
// of a manager that is verifiably running (it goes stale when the manager exits).
//
// A title is read once per window and connection: before the read, we select the window's
// property changes and its end, so that no later change can go unseen, and the verdict the
// title gives for the wanted one is kept until the window renames, ends (its id may be handed
// on to a new window), leaves both the tree and the list, or another title is wanted. The
// events the server sent before the walk's first reply are taken in before any kept verdict is
// used, so a walk judges every title as it stood then, exactly as if it had read them all.
// After the first walk, a walk over an unchanged desktop costs the first round trip and those
// of the few windows with the title.
//
// Several windows with the title: all of them are asked at once, and the first to answer makes
// the result true; false only when none answers within the limit.
//
// The window that answered last is remembered and watched (its end, its properties, its place):
// the next probe pings it alone, after one round trip to confirm its title and standing only if
// something changed, and after a look at its owner's process state; only when that fails, or no
// pong comes within a few milliseconds, is the tree walked (and that window's pong still counts
// until the limit). The verdict is the walk's: true exactly when some window with the title
// answers.
//
// Verdicts: NotFound when no window with the title can be judged (none at all, or only hidden
// ones that cannot be asked of programs that have a window that can); Silent when one can but
// none answered or its process is stopped.
#include "platform/process/ProcessState.h"
#include "platform/probe/WindowProbe.h"
#include "platform/probe/x11/CompoundText.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tendelo {

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Collects one reply; an X error for the request counts as no reply (a window gone meanwhile).
// `failed` is set when no reply came at all, which an absent property does not do.
template <typename R, typename Cookie>
Reply<R> take(xcb_connection_t* c, R* (*fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
              Cookie cookie, bool* failed = nullptr)
{
    xcb_generic_error_t* error = nullptr;
    Reply<R> r(fn(c, cookie, &error));
    std::free(error);
    if (failed && !r)
        *failed = true;
    // The fixed part must have arrived whole before any field is read.
    if (r && 32u + 4u * static_cast<size_t>(r->length) < sizeof(R))
        r.reset();
    return r;
}

// The value of a property reply, with its length checked against what the server sent.
struct Property {
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 0;
    const uint8_t* data = nullptr;
    size_t bytes = 0;
    uint32_t bytesAfter = 0;
};

std::optional<Property> property(const xcb_get_property_reply_t* r)
{
    if (!r || r->type == XCB_NONE)
        return std::nullopt;
    if (r->format != 8 && r->format != 16 && r->format != 32)
        return std::nullopt;
    const size_t bytes = static_cast<size_t>(r->value_len) * (r->format / 8);
    if (bytes > 4u * static_cast<size_t>(r->length))
        return std::nullopt;
    Property p;
    p.type = r->type;
    p.format = r->format;
    p.data = static_cast<const uint8_t*>(xcb_get_property_value(r));
    p.bytes = bytes;
    p.bytesAfter = r->bytes_after;
    return p;
}

std::optional<uint32_t> firstCard32(const xcb_get_property_reply_t* r, xcb_atom_t type)
{
    const auto p = property(r);
    if (!p || p->type != type || p->format != 32 || p->bytes < 4)
        return std::nullopt;
    uint32_t v;
    std::memcpy(&v, p->data, 4);
    return v;
}

std::vector<xcb_window_t> children(const xcb_query_tree_reply_t* r)
{
    std::vector<xcb_window_t> out;
    if (!r)
        return out;
    const size_t n = static_cast<size_t>(xcb_query_tree_children_length(r));
    if (sizeof(xcb_query_tree_reply_t) + 4 * n > 32u + 4u * static_cast<size_t>(r->length))
        return out;
    const xcb_window_t* w = xcb_query_tree_children(r);
    out.assign(w, w + n);
    return out;
}

int64_t monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The longest COMPOUND_TEXT title read whole.
constexpr uint32_t MaxTitleBytes = 4096;

enum AtomId {
    WmProtocols,
    NetWmPing,
    NetWmName,
    Utf8String,
    WmState,
    NetWmPid,
    WmClientMachine,
    CompoundText,
    NetClientList,
    NetSupportingWmCheck,
    AtomCount
};
constexpr std::array<const char*, AtomCount> AtomNames = {
    "WM_PROTOCOLS", "_NET_WM_PING",      "_NET_WM_NAME",  "UTF8_STRING",     "WM_STATE",
    "_NET_WM_PID",  "WM_CLIENT_MACHINE", "COMPOUND_TEXT", "_NET_CLIENT_LIST",
    "_NET_SUPPORTING_WM_CHECK"};

bool sameBytes(const Property& p, const QByteArray& want)
{
    return p.format == 8 && p.bytesAfter == 0 && p.bytes == static_cast<size_t>(want.size())
        && (p.bytes == 0 || std::memcmp(p.data, want.constData(), p.bytes) == 0);
}

// The title being looked for, in both encodings a window may use.
struct Wanted {
    QString title;
    TitleMatch how;
    QString key; // what kept verdicts are valid for: the title and how it is compared
    QByteArray utf8;
    QByteArray latin1;
    bool latin1Exact = false;
    // Long enough to see one byte past a matching title, so a longer one never compares equal;
    // a pattern needs the whole title.
    uint32_t fetchLongs = 1;

    Wanted(const QString& title, TitleMatch how)
        : title(title), how(how), key(QChar(how == TitleMatch::Exact ? u'=' : u'*') + title),
          utf8(title.toUtf8()), latin1(title.toLatin1())
    {
        latin1Exact = QString::fromLatin1(latin1) == title;
        fetchLongs = how == TitleMatch::Exact ? static_cast<uint32_t>((utf8.size() + 1 + 3) / 4)
                                              : MaxTitleBytes / 4;
    }

    bool isUtf8(const Property& p) const
    {
        if (how == TitleMatch::Exact)
            return sameBytes(p, utf8);
        return p.format == 8 && p.bytesAfter == 0 && titleMatches(text(p, true), title, how);
    }
    bool isLatin1(const Property& p) const
    {
        if (how == TitleMatch::Exact)
            return latin1Exact && sameBytes(p, latin1);
        return p.format == 8 && p.bytesAfter == 0 && titleMatches(text(p, false), title, how);
    }
    bool isText(const QString& t) const { return titleMatches(t, title, how); }

    static QString text(const Property& p, bool utf8Bytes)
    {
        const char* d = reinterpret_cast<const char*>(p.data);
        const auto n = static_cast<qsizetype>(p.bytes);
        return utf8Bytes ? QString::fromUtf8(d, n) : QString::fromLatin1(d, n);
    }
};

enum class CallState { Answered, Silent, NotFound, ConnectionLost };

// How long the remembered window alone is given before the whole tree is walked as well: an
// answering window answers in well under a millisecond, and a slow one still has the rest of
// the limit after the walk.
constexpr int64_t RememberedAloneMs = 50;

class X11WindowProbe final : public WindowProbe {
public:
    X11WindowProbe(int timeoutMs, bool remember)
        : timeoutMs_(std::max(0, timeoutMs)), remember_(remember)
    {
    }
    ~X11WindowProbe() override { disconnect(); }

    using WindowProbe::probe;
    // Only the owners the X server named itself: over TCP it cannot, and _NET_WM_PID is then the
    // client's own claim, which may name any process.
    ProbeOwners lastOwners() const override
    {
        ProbeOwners o = owners_;
        const auto unconfirmed = [this](pid_t p) { return !confirmed_.count(static_cast<uint32_t>(p)); };
        o.silent.erase(std::remove_if(o.silent.begin(), o.silent.end(), unconfirmed), o.silent.end());
        o.answered.erase(std::remove_if(o.answered.begin(), o.answered.end(), unconfirmed), o.answered.end());
        return o;
    }
    WindowTitles windowTitlesOf(const std::vector<pid_t>& pids) override;

    ProbeVerdict probe(const ProbeRequest& request) override
    {
        how_ = request.match;
        const QString& title = request.title;
        try {
            if (c_ && xcb_connection_has_error(c_))
                disconnect();
            const bool reused = c_ != nullptr;
            if (!c_ && !connect())
                return ProbeVerdict::NotFound;
            owners_ = {};
            confirmed_.clear();
            const Wanted wanted(title, how_);
            CallState s = probe(wanted);
            if (s == CallState::ConnectionLost) {
                disconnect();
                // The server we knew went away since the last probe (a new session, a restarted
                // X server): look once more on a fresh connection before giving up.
                if (reused && connect())
                    s = probe(wanted);
                if (s == CallState::ConnectionLost)
                    disconnect();
            }
            switch (s) {
            case CallState::Answered:
                return ProbeVerdict::Answered;
            case CallState::Silent:
                return ProbeVerdict::Silent;
            case CallState::NotFound:
            case CallState::ConnectionLost: // no server: no window of it can be seen
                return ProbeVerdict::NotFound;
            }
            return ProbeVerdict::NotFound;
        } catch (...) {
            // Only allocation failures can get here; the probe has no failure of its own.
            return ProbeVerdict::Silent;
        }
    }

private:
    enum class Name { Absent, Matches, Differs, Incomplete };

    struct Match {
        xcb_window_t window;
        bool topLevel;
    };

    // What a window with the title is worth to the verdict.
    enum class Kind {
        NoCandidate,      // gone, or a pop-up
        CannotAnswer,     // its process is stopped or a zombie
        AnswersByProcess, // no ping protocol: the server would answer for it; its process runs
        Pingable,         // to be asked
        HiddenUnaskable,  // hidden, without the ping protocol: counts only for a program that has
                          // no window that can be asked (then by its process, as a shown one)
    };

    static bool matches(Name n, const Wanted& wanted)
    {
        // A client that never named its window has the empty title.
        return n == Name::Matches || (n == Name::Absent && wanted.isText(QString()));
    }

    uint32_t clientOf(xcb_window_t w) const { return w & ~idMask_; }

    // WM_NAME: Latin-1 (STRING), UTF-8 from some toolkits, or COMPOUND_TEXT from Xt programs.
    // A COMPOUND_TEXT value longer than the wanted title's bytes may still match (its escape
    // sequences take room): Incomplete asks for the whole value.
    Name legacyName(const xcb_get_property_reply_t* r, const Wanted& wanted) const
    {
        const auto p = property(r);
        if (!p)
            return Name::Absent;
        bool same = false;
        if (p->type == XCB_ATOM_STRING) {
            same = wanted.isLatin1(*p);
        } else if (p->type == atoms_[Utf8String]) {
            same = wanted.isUtf8(*p);
        } else if (p->type == atoms_[CompoundText] && p->format == 8) {
            if (p->bytesAfter > 0)
                return p->bytesAfter + p->bytes <= MaxTitleBytes ? Name::Incomplete : Name::Differs;
            const auto text = decodeCompoundText(QByteArray(
                reinterpret_cast<const char*>(p->data), static_cast<qsizetype>(p->bytes)));
            same = text && wanted.isText(*text);
        }
        return same ? Name::Matches : Name::Differs;
    }

    // The title verdict of each window: kept from an earlier walk on this connection, or read.
    // One request a window for _NET_WM_NAME, and one more round, for the windows without it, for
    // WM_NAME. Only as many bytes are fetched as tell a match from a miss, except for the rare
    // COMPOUND_TEXT title that may match: it is fetched whole in a third round.
    std::vector<Name> names(const std::vector<xcb_window_t>& windows, const Wanted& wanted)
    {
        if (titlesFor_ != wanted.key) {
            titles_.clear(); // verdicts for another title
            titlesFor_ = wanted.key;
        }
        std::vector<Name> out(windows.size(), Name::Absent);
        std::vector<size_t> unread;
        for (size_t i = 0; i < windows.size(); ++i) {
            if (const auto it = titles_.find(windows[i]); it != titles_.end())
                out[i] = it->second;
            else
                unread.push_back(i);
        }
        // Its changes and its end are selected before the title is read: a change after the read
        // then always reaches us as an event, and the kept verdict never outlives the title.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        for (size_t i : unread) {
            if (watched_.insert(windows[i]).second)
                xcb_change_window_attributes(c_, windows[i], XCB_CW_EVENT_MASK, &mask);
        }
        std::vector<xcb_get_property_cookie_t> cookies;
        cookies.reserve(unread.size());
        for (size_t i : unread)
            cookies.push_back(xcb_get_property(c_, 0, windows[i], atoms_[NetWmName],
                                               XCB_GET_PROPERTY_TYPE_ANY, 0, wanted.fetchLongs));
        // A window gone before its read has no verdict to keep (its id may be handed on).
        std::vector<char> gone(windows.size(), 0);
        auto read = [&](size_t i, xcb_get_property_cookie_t cookie) {
            bool failed = false;
            auto r = take(c_, xcb_get_property_reply, cookie, &failed);
            gone[i] = gone[i] || failed;
            return r;
        };
        std::vector<size_t> legacy;
        for (size_t k = 0; k < unread.size(); ++k) {
            const size_t i = unread[k];
            const auto r = read(i, cookies[k]);
            if (const auto p = property(r.get()); p && p->type == atoms_[Utf8String])
                out[i] = wanted.isUtf8(*p) ? Name::Matches : Name::Differs;
            else
                legacy.push_back(i);
        }
        cookies.clear();
        for (size_t i : legacy)
            cookies.push_back(xcb_get_property(c_, 0, windows[i], XCB_ATOM_WM_NAME,
                                               XCB_GET_PROPERTY_TYPE_ANY, 0, wanted.fetchLongs));
        std::vector<size_t> whole;
        for (size_t k = 0; k < legacy.size(); ++k) {
            out[legacy[k]] = legacyName(read(legacy[k], cookies[k]).get(), wanted);
            if (out[legacy[k]] == Name::Incomplete)
                whole.push_back(legacy[k]);
        }
        cookies.clear();
        for (size_t i : whole)
            cookies.push_back(xcb_get_property(c_, 0, windows[i], XCB_ATOM_WM_NAME,
                                               XCB_GET_PROPERTY_TYPE_ANY, 0, MaxTitleBytes / 4));
        for (size_t k = 0; k < whole.size(); ++k) {
            const Name n = legacyName(read(whole[k], cookies[k]).get(), wanted);
            out[whole[k]] = n == Name::Incomplete ? Name::Differs : n; // changed meanwhile
        }
        for (size_t i : unread) {
            if (gone[i])
                watched_.erase(windows[i]);
            else
                titles_[windows[i]] = out[i];
        }
        return out;
    }

    // The windows a walk could read a title of: root children, and the listed clients and those
    // found in frames.
    struct Walked {
        std::unordered_set<xcb_window_t> tops, others;
        bool has(xcb_window_t w) const { return tops.count(w) || others.count(w); }
    };

    // The windows whose title is the wanted one, minus window-manager frames. Whether each is a
    // client at all (WM_STATE, or mapped at the top level) is settled with the other details.
    // `trustList` false looks inside the manager's frames as well (its list may lag behind a
    // window it has just framed). `walked` receives the windows the walk could read a title of,
    // when the tree could be read.
    std::vector<Match> findMatches(const Wanted& wanted, bool trustList, bool* listUsed,
                                   std::optional<Walked>& walked)
    {
        // The root's children, the clients a window manager lists, and whether one runs.
        const auto treeCookie = xcb_query_tree(c_, root_);
        const auto listCookie = xcb_get_property(c_, 0, root_, atoms_[NetClientList],
                                                 XCB_ATOM_WINDOW, 0, 0x10000);
        const auto checkCookie = xcb_get_property(c_, 0, root_, atoms_[NetSupportingWmCheck],
                                                  XCB_ATOM_WINDOW, 0, 1);
        const auto ownerCookie = xcb_get_selection_owner(c_, wmSelection_);
        const auto tree = take(c_, xcb_query_tree_reply, treeCookie);
        const auto list = take(c_, xcb_get_property_reply, listCookie);
        const auto check = take(c_, xcb_get_property_reply, checkCookie);
        const auto owner = take(c_, xcb_get_selection_owner_reply, ownerCookie);
        // Every event the server sent before these replies is in xcb's queue now: a title changed
        // or a window destroyed before the tree was read drops its kept verdict here.
        drainEvents(true);
        walked.reset();
        if (!tree)
            return {};
        const std::vector<xcb_window_t> tops = children(tree.get());
        std::vector<xcb_window_t> listed;
        if (const auto p = property(list.get());
            p && p->type == XCB_ATOM_WINDOW && p->format == 32) {
            listed.resize(p->bytes / 4);
            std::memcpy(listed.data(), p->data, listed.size() * 4);
        }
        // A running window manager owns WM_Sn; when the window it names as its check window
        // belongs to the same connection, its client list is current, and the top-level
        // windows of that connection are its frames and menus: their clients are in the list.
        // A list left behind by a manager that has gone is never trusted that far.
        const auto checkWindow = firstCard32(check.get(), XCB_ATOM_WINDOW);
        const bool listIsLive = trustList && owner && owner->owner != XCB_NONE && checkWindow
            && clientOf(*checkWindow) == clientOf(owner->owner) && property(list.get());
        if (listUsed)
            *listUsed = listIsLive;
        const uint32_t wmClient = listIsLive ? clientOf(owner->owner) : 0;

        std::unordered_set<xcb_window_t> topSet(tops.begin(), tops.end());
        std::unordered_set<xcb_window_t> seen;
        std::vector<xcb_window_t> examined;
        examined.reserve(tops.size() + listed.size());
        for (xcb_window_t w : tops) {
            if (!(listIsLive && clientOf(w) == wmClient) && seen.insert(w).second)
                examined.push_back(w);
        }
        for (xcb_window_t w : listed) {
            if (seen.insert(w).second)
                examined.push_back(w);
        }
        const std::vector<Name> examinedNames = names(examined, wanted);

        // A top-level window without a name may be a frame with a client in it that nobody
        // listed; one with the title may be a frame that shows its client's title. Either way
        // its client is a child that another connection created and that has WM_STATE.
        std::vector<xcb_window_t> maybeFrames;
        for (size_t i = 0; i < examined.size(); ++i) {
            if (topSet.count(examined[i])
                && (examinedNames[i] == Name::Absent || matches(examinedNames[i], wanted)))
                maybeFrames.push_back(examined[i]);
        }
        std::vector<xcb_query_tree_cookie_t> treeCookies;
        treeCookies.reserve(maybeFrames.size());
        for (xcb_window_t w : maybeFrames)
            treeCookies.push_back(xcb_query_tree(c_, w));
        std::vector<std::pair<xcb_window_t, xcb_window_t>> inside; // frame, child
        for (size_t k = 0; k < maybeFrames.size(); ++k) {
            const auto sub = take(c_, xcb_query_tree_reply, treeCookies[k]);
            for (xcb_window_t child : children(sub.get())) {
                if (clientOf(child) != clientOf(maybeFrames[k]))
                    inside.emplace_back(maybeFrames[k], child);
            }
        }
        std::vector<xcb_get_property_cookie_t> stateCookies;
        stateCookies.reserve(inside.size());
        for (const auto& fc : inside)
            stateCookies.push_back(
                xcb_get_property(c_, 0, fc.second, atoms_[WmState], atoms_[WmState], 0, 1));
        std::unordered_set<xcb_window_t> frames;
        std::vector<xcb_window_t> found;
        // A client inside a frame of the running window manager is one even while the manager
        // has not (or no longer) given it WM_STATE: a fresh look caught openbox's list empty and
        // the client without WM_STATE for a moment (about 1 look in 100), and so missed a window
        // that was there all along. Elsewhere (a tray's icons) WM_STATE decides.
        const uint32_t managerClient = owner && owner->owner != XCB_NONE ? clientOf(owner->owner) : 0;
        for (size_t k = 0; k < inside.size(); ++k) {
            const auto state = take(c_, xcb_get_property_reply, stateCookies[k]);
            if (firstCard32(state.get(), atoms_[WmState])
                || (managerClient != 0 && clientOf(inside[k].first) == managerClient)) {
                frames.insert(inside[k].first);
                if (seen.insert(inside[k].second).second)
                    found.push_back(inside[k].second);
            }
        }
        const std::vector<Name> foundNames = names(found, wanted);

        std::vector<Match> out;
        for (size_t i = 0; i < examined.size(); ++i) {
            if (matches(examinedNames[i], wanted) && !frames.count(examined[i]))
                out.push_back({examined[i], topSet.count(examined[i]) != 0});
        }
        for (size_t i = 0; i < found.size(); ++i) {
            if (matches(foundNames[i], wanted))
                out.push_back({found[i], false});
        }
        walked.emplace(Walked{std::move(topSet), std::move(seen)});
        return out;
    }

    bool connect()
    {
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        c_ = c;
        // Programs we start must not inherit the connection.
        const int fd = xcb_get_file_descriptor(c_);
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0)
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);

        const xcb_setup_t* setup = xcb_get_setup(c_);
        idMask_ = setup->resource_id_mask;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            disconnect();
            return false;
        }
        root_ = it.data->root;

        // Toolkits send the pong to the root with either of these masks (Qt one, GTK the other).
        // The selection stays for the connection's life: every change of a window's event mask
        // makes the server recompute masks through all of that window's descendants, which for
        // the root under a reparenting manager means tens of thousands of windows, each time.
        // What arrives between two probes is read and dropped at the start of the next.
        const uint32_t rootMask =
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &rootMask);
        xcb_prefetch_extension_data(c_, &xcb_res_id);
        std::array<xcb_intern_atom_cookie_t, AtomCount> cookies;
        for (int i = 0; i < AtomCount; ++i)
            cookies[i] = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(AtomNames[i])),
                                         AtomNames[i]);
        const std::string selection = "WM_S" + std::to_string(screenNumber);
        const auto selectionCookie = xcb_intern_atom(
            c_, 0, static_cast<uint16_t>(selection.size()), selection.c_str());
        bool ok = true;
        for (int i = 0; i < AtomCount; ++i) {
            const auto r = take(c_, xcb_intern_atom_reply, cookies[i]);
            atoms_[i] = r ? r->atom : XCB_NONE;
            ok = ok && r;
        }
        const auto selectionAtom = take(c_, xcb_intern_atom_reply, selectionCookie);
        wmSelection_ = selectionAtom ? selectionAtom->atom : XCB_NONE;
        if (!ok || !selectionAtom) {
            disconnect();
            return false;
        }
        // QueryClientIds (the owner's pid) needs X-Resource 1.2.
        hasRes_ = false;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_res_id);
        if (ext && ext->present) {
            const auto v = take(c_, xcb_res_query_version_reply, xcb_res_query_version(c_, 1, 2));
            hasRes_ = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
        }
        char host[256] = {};
        hostName_ = gethostname(host, sizeof host - 1) == 0 ? QByteArray(host) : QByteArray();
        return !xcb_connection_has_error(c_);
    }

    void disconnect()
    {
        if (c_)
            xcb_disconnect(c_);
        c_ = nullptr;
        remembered_ = XCB_NONE; // window ids mean nothing on another connection
        titles_.clear();
        watched_.clear();
        held_.clear();
    }

    bool lost() const { return xcb_connection_has_error(c_) != 0; }

    // What happened to the remembered window and to the windows whose titles are kept is
    // noted. Between two probes, events are dropped once noted (late pongs among them); during
    // a walk (`keep`), those a wait for pongs needs are kept for it.
    void drainEvents(bool keep)
    {
        while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(c_)}) {
            noteEvent(e.get());
            const uint8_t type = e->response_type & 0x7f;
            if (keep && (type == 0 || type == XCB_DESTROY_NOTIFY || type == XCB_CLIENT_MESSAGE))
                held_.push_back(std::move(e));
        }
    }

    // A window gone: its id may be handed on to a new window; nothing to take back.
    void gone(xcb_window_t w)
    {
        if (w == remembered_)
            remembered_ = XCB_NONE;
        titles_.erase(w);
        watched_.erase(w);
    }

    // A window's end, a change of its title, or a change that calls for a new look at the
    // remembered window.
    void noteEvent(const xcb_generic_event_t* ev)
    {
        switch (ev->response_type & 0x7f) {
        case 0: {
            const auto* err = reinterpret_cast<const xcb_generic_error_t*>(ev);
            if (err->error_code == XCB_WINDOW)
                gone(err->resource_id);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            gone(reinterpret_cast<const xcb_destroy_notify_event_t*>(ev)->window);
            break;
        case XCB_UNMAP_NOTIFY:
            unchanged_ = unchanged_
                && reinterpret_cast<const xcb_unmap_notify_event_t*>(ev)->window != remembered_;
            break;
        case XCB_MAP_NOTIFY:
            unchanged_ = unchanged_
                && reinterpret_cast<const xcb_map_notify_event_t*>(ev)->window != remembered_;
            break;
        case XCB_REPARENT_NOTIFY:
            unchanged_ = unchanged_
                && reinterpret_cast<const xcb_reparent_notify_event_t*>(ev)->window != remembered_;
            break;
        case XCB_PROPERTY_NOTIFY: {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
            if (p->atom == atoms_[NetWmName] || p->atom == XCB_ATOM_WM_NAME)
                titles_.erase(p->window);
            if (p->window == remembered_
                && (p->atom == atoms_[NetWmName] || p->atom == XCB_ATOM_WM_NAME
                    || p->atom == atoms_[WmState] || p->atom == atoms_[WmProtocols]
                    || p->atom == atoms_[NetWmPid] || p->atom == XCB_ATOM_WM_CLIENT_MACHINE))
                unchanged_ = false;
            break;
        }
        default:
            break;
        }
    }

    uint32_t nextStamp()
    {
        uint32_t s = static_cast<uint32_t>(monotonicMs());
        if (s == 0 || s == lastStamp_)
            s = lastStamp_ + 1 == 0 ? 1 : lastStamp_ + 1;
        lastStamp_ = s;
        return s;
    }

    // Windows pinged in this probe: all were sent the same stamp; `waiting` are those not yet
    // known to be gone.
    struct Pings {
        std::unordered_set<xcb_window_t> sent;
        std::unordered_set<xcb_window_t> waiting;
    };

    // The requests that tell what a window with the title is worth, sent in one go.
    struct Detail {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t state, protocols, pid, machine;
        xcb_res_query_client_ids_cookie_t owner;
    };

    Detail requestDetail(xcb_window_t w)
    {
        Detail d{w,
                 xcb_get_window_attributes(c_, w),
                 xcb_get_property(c_, 0, w, atoms_[WmState], atoms_[WmState], 0, 1),
                 xcb_get_property(c_, 0, w, atoms_[WmProtocols], XCB_ATOM_ATOM, 0, 64),
                 xcb_get_property(c_, 0, w, atoms_[NetWmPid], XCB_ATOM_CARDINAL, 0, 1),
                 xcb_get_property(c_, 0, w, atoms_[WmClientMachine], XCB_GET_PROPERTY_TYPE_ANY, 0,
                                  64),
                 {}};
        if (hasRes_) {
            xcb_res_client_id_spec_t id{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            d.owner = xcb_res_query_client_ids(c_, 1, &id);
        }
        return d;
    }

    // A client shown or minimised has WM_STATE (not WithdrawnState, which a manager may leave
    // behind), or is a mapped top-level window where no manager sets WM_STATE. A hidden one
    // (withdrawn to the tray, or never shown; at the top level, or left inside its frame as
    // weston does) is the application's window all the same when it can be asked: it lists
    // _NET_WM_PING. A hidden one that cannot be asked proves nothing where its program has a
    // window that can (toolkits keep unmapped helper windows, often titled like the main
    // window): the caller settles that. Pop-ups that bypass the manager are never candidates.
    Kind judge(const Detail& d, bool topLevel, uint32_t* ownerPid = nullptr, bool* isShown = nullptr)
    {
        const auto attributes = take(c_, xcb_get_window_attributes_reply, d.attributes);
        const auto state = take(c_, xcb_get_property_reply, d.state);
        const auto protocols = take(c_, xcb_get_property_reply, d.protocols);
        const auto pid = take(c_, xcb_get_property_reply, d.pid);
        const auto machine = take(c_, xcb_get_property_reply, d.machine);
        Reply<xcb_res_query_client_ids_reply_t> owner;
        if (hasRes_)
            owner = take(c_, xcb_res_query_client_ids_reply, d.owner);
        if (!attributes || !protocols || attributes->override_redirect)
            return Kind::NoCandidate; // gone since the lookup, or a pop-up
        const bool pingable = listsPing(protocols.get());
        const auto s = firstCard32(state.get(), atoms_[WmState]);
        const bool mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        const bool shown = (s && *s != 0) || (topLevel && mapped);
        if (isShown)
            *isShown = shown;
        const uint32_t process = owningPid(owner.get(), pid.get(), machine.get());
        if (ownerPid)
            *ownerPid = process;
        if (!shown && !pingable)
            return Kind::HiddenUnaskable;
        if (process != 0 && processCannotAnswer(process))
            return Kind::CannotAnswer;
        return pingable ? Kind::Pingable : Kind::AnswersByProcess;
    }

    // The window that answered last, asked again: its title confirmed as the walk would read
    // it, its standing judged the same way. NoCandidate when anything has changed.
    Kind judgeRemembered(const Wanted& wanted)
    {
        const xcb_window_t w = remembered_;
        const auto treeCookie = xcb_query_tree(c_, w);
        const auto netCookie = xcb_get_property(c_, 0, w, atoms_[NetWmName],
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, wanted.fetchLongs);
        const auto legacyCookie = xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME,
                                                   XCB_GET_PROPERTY_TYPE_ANY, 0, MaxTitleBytes / 4);
        const Detail d = requestDetail(w);
        const auto tree = take(c_, xcb_query_tree_reply, treeCookie);
        const auto net = take(c_, xcb_get_property_reply, netCookie);
        const auto legacy = take(c_, xcb_get_property_reply, legacyCookie);
        Name n;
        if (const auto p = property(net.get()); p && p->type == atoms_[Utf8String])
            n = wanted.isUtf8(*p) ? Name::Matches : Name::Differs;
        else
            n = legacyName(legacy.get(), wanted);
        const Kind k = judge(d, tree && tree->parent == root_, &rememberedPid_);
        return tree && matches(n, wanted) ? k : Kind::NoCandidate;
    }

    CallState probe(const Wanted& wanted)
    {
        held_.clear(); // noted by the walk that took them
        drainEvents(false);
        const uint32_t stamp = nextStamp();
        const int64_t deadline = monotonicUs() + int64_t{timeoutMs_} * 1000; // in microseconds
        Pings pings;
        bool candidate = false; // some window with the title can be judged

        if (remember_ && remembered_ != XCB_NONE && rememberedTitle_ == wanted.key) {
            // The remembered window has been watched since it answered: as no DestroyNotify came,
            // its id still names that window, which lists _NET_WM_PING, so the ping goes out at
            // once. (Sent to an id handed on to another program's window, an Xt one could take
            // it for "close".) When one of its properties or its place changed meanwhile, its
            // title and standing are confirmed in the same round trip as the ping.
            const xcb_window_t w = remembered_;
            const bool pinged = pingsRemembered_;
            if (pinged)
                sendPings({w}, stamp, pings);
            // Nothing that decides its standing has changed since it was judged (we watch its
            // properties and its structure): only its process is looked at again.
            Kind k;
            if (unchanged_)
                k = rememberedPid_ != 0 && processCannotAnswer(rememberedPid_)
                    ? Kind::CannotAnswer
                    : (pingsRemembered_ ? Kind::Pingable : Kind::AnswersByProcess);
            else if ((k = judgeRemembered(wanted)) == Kind::Pingable || k == Kind::AnswersByProcess) {
                unchanged_ = true;
                pingsRemembered_ = k == Kind::Pingable;
            }
            if (lost())
                return CallState::ConnectionLost;
            if (k == Kind::AnswersByProcess) {
                endPings(pings);
                noteAnswered(rememberedPid_);
                return CallState::Answered;
            }
            if (k == Kind::Pingable) {
                candidate = true;
                if (!pinged)
                    sendPings({w}, stamp, pings);
                const auto answered = waitPongs(
                    pings, stamp, std::min(deadline, monotonicUs() + RememberedAloneMs * 1000));
                if (answered) {
                    endPings(pings);
                    noteAnswered(rememberedPid_);
                    return CallState::Answered;
                }
            } else {
                // It no longer qualifies: its pong must not count; the walk judges it afresh.
                pings.sent.erase(w);
                pings.waiting.erase(w);
            }
        }
        forget(pings);

        bool listUsed = false;
        std::optional<Walked> walked;
        std::vector<Match> found = findMatches(wanted, true, &listUsed, walked);
        // Nothing found while trusting the manager's list: a window framed a moment ago may not
        // be listed yet. A miss leads to a restart, so the slower look costs nothing that counts.
        if (found.empty() && listUsed && !lost())
            found = findMatches(wanted, false, nullptr, walked);
        if (lost())
            return CallState::ConnectionLost;
        if (walked)
            keepOnly(*walked, pings);
        std::vector<Detail> details;
        details.reserve(found.size());
        for (const Match& m : found)
            details.push_back(requestDetail(m.window));
        std::vector<xcb_window_t> toPing;
        std::optional<xcb_window_t> byProcess;
        std::unordered_map<xcb_window_t, uint32_t> owners;
        std::vector<xcb_window_t> hidden; // HiddenUnaskable
        for (size_t i = 0; i < details.size(); ++i) {
            uint32_t owner = 0;
            const Kind k = judge(details[i], found[i].topLevel, &owner);
            owners[found[i].window] = owner;
            if (k == Kind::HiddenUnaskable) {
                hidden.push_back(found[i].window);
                continue;
            }
            candidate = candidate || k != Kind::NoCandidate;
            if ((k == Kind::Pingable || k == Kind::CannotAnswer) && owner != 0
                && std::find(owners_.silent.begin(), owners_.silent.end(), static_cast<pid_t>(owner))
                    == owners_.silent.end())
                owners_.silent.push_back(static_cast<pid_t>(owner));
            if (k == Kind::AnswersByProcess && !byProcess)
                byProcess = found[i].window;
            else if (k == Kind::Pingable && !pings.sent.count(found[i].window))
                toPing.push_back(found[i].window);
        }
        // Hidden windows that cannot be asked, of programs none of whose windows can: judged by
        // their process like shown ones, and never remembered (the walk settles them each time).
        bool hiddenByProcess = false;
        if (!hidden.empty() && !byProcess && walked) {
            for (xcb_window_t w : noAskableSibling(hidden, *walked)) {
                candidate = true;
                const uint32_t owner = owners[w];
                if (owner != 0 && processCannotAnswer(owner)) {
                    if (std::find(owners_.silent.begin(), owners_.silent.end(), static_cast<pid_t>(owner))
                        == owners_.silent.end())
                        owners_.silent.push_back(static_cast<pid_t>(owner));
                } else if (!byProcess) {
                    byProcess = w;
                    hiddenByProcess = true;
                }
            }
        }
        if (lost())
            return CallState::ConnectionLost;
        if (byProcess) {
            if (!hiddenByProcess)
                remember(*byProcess, wanted, owners[*byProcess], false);
            endPings(pings);
            noteAnswered(owners[*byProcess]);
            return CallState::Answered;
        }
        // The limit is the time a window is given to answer, from the ping, whatever the lookup
        // before it took.
        const int64_t pingDeadline =
            toPing.empty() ? deadline : monotonicUs() + int64_t{timeoutMs_} * 1000;
        sendPings(toPing, stamp, pings);
        const auto answered = pings.waiting.empty()
            ? std::nullopt
            : waitPongs(pings, stamp, std::max(deadline, pingDeadline));
        if (answered) {
            const uint32_t owner = owners.count(*answered) ? owners[*answered] : rememberedPid_;
            remember(*answered, wanted, owner, true);
            noteAnswered(owner);
        }
        endPings(pings);
        if (answered)
            return CallState::Answered;
        if (lost())
            return CallState::ConnectionLost;
        return candidate ? CallState::Silent : CallState::NotFound;
    }

    // Of these hidden windows, those whose program (their X connection) shows no window among
    // the walked ones that lists _NET_WM_PING. One request per window of those programs.
    std::vector<xcb_window_t> noAskableSibling(const std::vector<xcb_window_t>& hidden, const Walked& walked)
    {
        std::unordered_set<uint32_t> clients;
        for (xcb_window_t w : hidden)
            clients.insert(clientOf(w));
        std::vector<xcb_window_t> siblings;
        for (const auto* set : {&walked.tops, &walked.others}) {
            for (xcb_window_t w : *set) {
                if (clients.count(clientOf(w)))
                    siblings.push_back(w);
            }
        }
        std::vector<xcb_get_property_cookie_t> cookies;
        cookies.reserve(siblings.size());
        for (xcb_window_t w : siblings)
            cookies.push_back(xcb_get_property(c_, 0, w, atoms_[WmProtocols], XCB_ATOM_ATOM, 0, 64));
        std::unordered_set<uint32_t> askable;
        for (size_t k = 0; k < siblings.size(); ++k) {
            const auto r = take(c_, xcb_get_property_reply, cookies[k]);
            if (listsPing(r.get()))
                askable.insert(clientOf(siblings[k]));
        }
        std::vector<xcb_window_t> out;
        for (xcb_window_t w : hidden) {
            if (!askable.count(clientOf(w)))
                out.push_back(w);
        }
        return out;
    }

    bool listsPing(const xcb_get_property_reply_t* protocols) const
    {
        const auto p = property(protocols);
        if (!p || p->type != XCB_ATOM_ATOM || p->format != 32)
            return false;
        for (size_t k = 0; k + 4 <= p->bytes; k += 4) {
            xcb_atom_t a;
            std::memcpy(&a, p->data + k, 4);
            if (a == atoms_[NetWmPing])
                return true;
        }
        return false;
    }

    // The answer decides: the silent ones noted on the way no longer count.
    void noteAnswered(uint32_t owner)
    {
        owners_.silent.clear();
        owners_.answered.clear();
        if (owner != 0)
            owners_.answered.push_back(static_cast<pid_t>(owner));
    }

    // Windows that have left the tree and the list since their title was read are no longer
    // watched for it; our selection on them is taken back unless a ping still waits on it.
    void keepOnly(const Walked& walked, const Pings& pings)
    {
        const uint32_t none = 0;
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (walked.has(*it)) {
                ++it;
                continue;
            }
            if (*it != remembered_ && !pings.waiting.count(*it))
                xcb_change_window_attributes(c_, *it, XCB_CW_EVENT_MASK, &none);
            titles_.erase(*it);
            it = watched_.erase(it);
        }
    }

    // The window is watched from now on: its end (StructureNotify) and any change of what
    // decides its standing (PropertyChange).
    void remember(xcb_window_t w, const Wanted& wanted, uint32_t ownerPid, bool pingable)
    {
        if (!remember_)
            return;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (!watched_.count(w)) // the title's watch selects the same
            xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
        remembered_ = w;
        rememberedTitle_ = wanted.key;
        rememberedPid_ = ownerPid;
        pingsRemembered_ = pingable;
        unchanged_ = true;
    }

    // Our watch on it is taken back now, or with the pings when it was pinged in this probe.
    void forget(const Pings& pings)
    {
        if (remembered_ != XCB_NONE && !pings.waiting.count(remembered_)
            && !watched_.count(remembered_) && !lost()) {
            const uint32_t none = 0;
            xcb_change_window_attributes(c_, remembered_, XCB_CW_EVENT_MASK, &none);
        }
        remembered_ = XCB_NONE;
    }

    // The pid from the X server itself where it knows it (local clients); otherwise what the
    // client claims, if it runs on this host. 0: unknown.
    uint32_t owningPid(const xcb_res_query_client_ids_reply_t* owner,
                       const xcb_get_property_reply_t* pid,
                       const xcb_get_property_reply_t* machine) const
    {
        if (owner) {
            const char* end = reinterpret_cast<const char*>(owner) + 32
                + 4 * static_cast<size_t>(owner->length);
            xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(owner);
            for (; it.rem > 0; xcb_res_client_id_value_next(&it)) {
                const char* value = reinterpret_cast<const char*>(
                    xcb_res_client_id_value_value(it.data));
                if (value > end || reinterpret_cast<const char*>(it.data) + sizeof *it.data > end
                    || value + static_cast<size_t>(it.data->length) > end) // length in bytes
                    break;
                // A value starts with the id it answers (client and mask).
                const auto& id = *reinterpret_cast<const xcb_res_client_id_spec_t*>(it.data);
                if ((id.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                    && it.data->length >= 4) {
                    uint32_t v;
                    std::memcpy(&v, value, 4);
                    if (v != 0) {
                        confirmed_.insert(v);
                        return v;
                    }
                }
            }
        }
        const auto claimed = firstCard32(pid, XCB_ATOM_CARDINAL);
        if (!claimed)
            return 0;
        if (const auto m = property(machine); m && m->format == 8) {
            const QByteArray host(reinterpret_cast<const char*>(m->data),
                                  static_cast<qsizetype>(m->bytes));
            if (host != hostName_)
                return 0;
        }
        return *claimed;
    }

    void sendPings(const std::vector<xcb_window_t>& windows, uint32_t stamp, Pings& pings)
    {
        if (windows.empty())
            return;
        // DestroyNotify of a client inside a frame reaches only those who select on it.
        const uint32_t windowMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        for (xcb_window_t w : windows) {
            if (w != remembered_ && !watched_.count(w)) // watched already, with more
                xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &windowMask);
        }
        for (xcb_window_t w : windows) {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = w;
            ev.type = atoms_[WmProtocols];
            ev.data.data32[0] = atoms_[NetWmPing];
            ev.data.data32[1] = stamp;
            ev.data.data32[2] = w;
            xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
            pings.sent.insert(w);
            pings.waiting.insert(w);
        }
        xcb_flush(c_);
    }

    // The window whose pong came first, or nothing when none came before the deadline, all are
    // gone, or the connection broke.
    std::optional<xcb_window_t> waitPongs(Pings& pings, uint32_t stamp, int64_t deadlineUs)
    {
        // What a walk took from the queue meanwhile comes first, in the order it arrived.
        std::vector<Reply<xcb_generic_event_t>> taken;
        taken.swap(held_);
        for (const auto& e : taken) {
            if (const auto w = pongFrom(e.get(), pings, stamp))
                return w;
        }
        while (!pings.waiting.empty() && !lost()) {
            while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(c_)}) {
                noteEvent(e.get());
                if (const auto w = pongFrom(e.get(), pings, stamp))
                    return w;
            }
            if (pings.waiting.empty() || lost())
                break;
            const int64_t leftUs = deadlineUs - monotonicUs();
            if (leftUs <= 0)
                break;
            const int64_t left = (leftUs + 999) / 1000; // never wake before the deadline
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
            if (r < 0 && errno != EINTR)
                break;
        }
        return std::nullopt;
    }

    // The window whose pong this is; a pinged window known to be gone is waited for no longer.
    std::optional<xcb_window_t> pongFrom(const xcb_generic_event_t* e, Pings& pings, uint32_t stamp)
    {
        const uint8_t type = e->response_type & 0x7f;
        if (type == 0) {
            // BadWindow (3): the window went away before our request reached it.
            const auto* err = reinterpret_cast<const xcb_generic_error_t*>(e);
            if (err->error_code == XCB_WINDOW)
                pings.waiting.erase(err->resource_id);
        } else if (type == XCB_DESTROY_NOTIFY) {
            pings.waiting.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
            if (m->type == atoms_[WmProtocols] && m->format == 32
                && m->data.data32[0] == atoms_[NetWmPing] && m->data.data32[1] == stamp
                && pings.waiting.count(m->data.data32[2]))
                return m->data.data32[2];
        }
        return std::nullopt;
    }

    // Our selection on the pinged windows is taken back, except on the remembered one; errors
    // for windows gone meanwhile are dropped with the next drain.
    void endPings(const Pings& pings)
    {
        if (lost())
            return;
        const uint32_t none = 0;
        for (xcb_window_t w : pings.waiting) { // the others are known to be gone
            if (w != remembered_ && !watched_.count(w))
                xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &none);
        }
        xcb_flush(c_);
    }

    const int timeoutMs_;
    const bool remember_;
    xcb_window_t remembered_ = XCB_NONE;
    bool pingsRemembered_ = false; // it lists _NET_WM_PING
    uint32_t rememberedPid_ = 0;   // its owner, 0 when unknown
    bool unchanged_ = false;       // nothing that decides its standing changed since it was judged
    QString rememberedTitle_;
    TitleMatch how_ = TitleMatch::Exact;
    ProbeOwners owners_; // of the last probe
    mutable std::unordered_set<uint32_t> confirmed_; // owners the X server named in it
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    uint32_t idMask_ = 0;
    std::array<xcb_atom_t, AtomCount> atoms_{};
    xcb_atom_t wmSelection_ = XCB_NONE;
    bool hasRes_ = false;
    QByteArray hostName_;
    uint32_t lastStamp_ = 0;
    // The title verdicts of windows read on this connection, for the title `titlesFor_`; each
    // is dropped when its window renames or ends, so that it stays what a read would give.
    std::unordered_map<xcb_window_t, Name> titles_;
    QString titlesFor_;
    // The windows we hold PropertyChange and StructureNotify on for their titles.
    std::unordered_set<xcb_window_t> watched_;
    // Events a walk took from the queue that the following wait for pongs must still see.
    std::vector<Reply<xcb_generic_event_t>> held_;
};

// Every window that could be the program's main one (hidden helpers that cannot be asked left
// out) whose owner is one of `pids`, read whole. Rare (a restart that failed), so it walks
// everything: the kept title verdicts are for the watched title and are read again after.
WindowProbe::WindowTitles X11WindowProbe::windowTitlesOf(const std::vector<pid_t>& pids)
{
    WindowTitles out;
    if (pids.empty())
        return out;
    try {
        if (c_ && xcb_connection_has_error(c_))
            disconnect();
        if (!c_ && !connect())
            return out;
        const Wanted any(QStringLiteral("*"), TitleMatch::Pattern);
        std::optional<Walked> walked;
        const std::vector<Match> found = findMatches(any, false, nullptr, walked);
        if (walked)
            keepOnly(*walked, Pings{});
        std::vector<Detail> details;
        std::vector<xcb_get_property_cookie_t> net, legacy;
        for (const Match& m : found) {
            details.push_back(requestDetail(m.window));
            net.push_back(xcb_get_property(c_, 0, m.window, atoms_[NetWmName],
                                           XCB_GET_PROPERTY_TYPE_ANY, 0, MaxTitleBytes / 4));
            legacy.push_back(xcb_get_property(c_, 0, m.window, XCB_ATOM_WM_NAME,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, MaxTitleBytes / 4));
        }
        for (size_t i = 0; i < found.size(); ++i) {
            uint32_t owner = 0;
            bool shown = false;
            const Kind k = judge(details[i], found[i].topLevel, &owner, &shown);
            const auto n = take(c_, xcb_get_property_reply, net[i]);
            const auto l = take(c_, xcb_get_property_reply, legacy[i]);
            if (k == Kind::NoCandidate || k == Kind::HiddenUnaskable
                || std::find(pids.begin(), pids.end(), static_cast<pid_t>(owner)) == pids.end())
                continue;
            QString title;
            if (const auto p = property(n.get()); p && p->type == atoms_[Utf8String] && p->format == 8) {
                title = Wanted::text(*p, true);
            } else if (const auto q = property(l.get()); q && q->format == 8) {
                if (q->type == atoms_[CompoundText])
                    title = decodeCompoundText(QByteArray(reinterpret_cast<const char*>(q->data),
                                                          static_cast<qsizetype>(q->bytes)))
                                .value_or(QString());
                else
                    title = Wanted::text(*q, q->type == atoms_[Utf8String]);
            }
            QStringList& list = shown ? out.visible : out.hidden;
            if (!title.isEmpty() && !list.contains(title))
                list << title;
        }
    } catch (...) {
        // Only allocation failures get here: nothing to tell then.
    }
    return out;
}

} // namespace

std::unique_ptr<WindowProbe> makeX11WindowProbe(int timeoutMs, bool remember)
{
    return std::make_unique<X11WindowProbe>(timeoutMs, remember);
}

} // namespace tendelo
