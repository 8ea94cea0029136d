#include "platform/ProfileFile.h"

#include "platform/ProfileFormat.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tendelo::profile {

namespace {

// Windows-1252 for 0x80..0x9F; the five bytes it leaves undefined keep their C1 code points, as
// Windows itself maps them. 0xA0..0xFF are the same as Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// CR counts as a blank so that a stray CR (a CRLF file edited with an LF tool, a file ending in a
// bare CR) never ends up inside a name or a value.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char32_t asciiLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

std::string_view trimmed(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// One character from `p[i]` on: a well-formed UTF-8 sequence (no overlong forms, no surrogates,
// nothing past U+10FFFF) or else the single byte as Windows-1252. Never a replacement character:
// files carried over from Windows are 8-bit, and a file we have since written to holds both.
char32_t nextChar(const unsigned char* p, std::size_t n, std::size_t& i)
{
    const unsigned b = p[i];
    if (b < 0x80) {
        ++i;
        return b;
    }
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    }
    if (len != 0 && i + len <= n) {
        bool ok = true;
        for (std::size_t k = 1; k < len && ok; ++k) {
            const unsigned c = p[i + k];
            ok = c >= (k == 1 ? lo : 0x80u) && c <= (k == 1 ? hi : 0xBFu);
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok) {
            i += len;
            return cp;
        }
    }
    ++i;
    return b < 0xA0 ? char32_t(kCp1252High[b - 0x80]) : char32_t(b);
}

std::size_t bomLength(std::string_view text)
{
    return text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

} // namespace

std::u32string decodeChars(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();)
        out.push_back(nextChar(p, bytes.size(), i));
    return out;
}

Name::Name(const QString& name)
{
    QString s = name;
    s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray u = s.toUtf8();
    utf8_ = std::string(trimmed(std::string_view(u.constData(), std::size_t(u.size()))));
    for (char c : utf8_)
        ascii_ = ascii_ && static_cast<unsigned char>(c) < 0x80;
    if (!ascii_) {
        chars_ = decodeChars(utf8_);
        for (char32_t& c : chars_)
            c = asciiLower(c);
    }
}

int Name::leadByte() const
{
    if (utf8_.empty() || static_cast<unsigned char>(utf8_[0]) >= 0x80)
        return -1;
    return asciiLower(utf8_[0]);
}

bool Name::matches(std::string_view bytes) const
{
    if (ascii_) {
        // A byte of 0x80 or more never decodes to an ASCII character, so plain bytes decide.
        if (bytes.size() != utf8_.size())
            return false;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (asciiLower(bytes[i]) != asciiLower(utf8_[i]))
                return false;
        return true;
    }
    // Each character takes one to four bytes, whichever way the file's bytes decode.
    if (bytes.size() < chars_.size() || bytes.size() > 4 * chars_.size())
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0, k = 0;
    while (i < bytes.size()) {
        if (k == chars_.size() || asciiLower(nextChar(p, bytes.size(), i)) != chars_[k])
            return false;
        ++k;
    }
    return k == chars_.size();
}

Location locate(std::string_view text, const Name& section, const Name& key)
{
    Location loc;
    const char* p = text.data();
    const std::size_t n = text.size();
    const int keyLead = key.leadByte();
    bool inSection = false;
    std::size_t sectionEnd = n;
    for (std::size_t pos = bomLength(text); pos < n;) {
        const auto* nl = static_cast<const char*>(std::memchr(p + pos, '\n', n - pos));
        const std::size_t end = nl ? std::size_t(nl - p) : n;
        const std::size_t next = nl ? end + 1 : n;
        // Most lines of a long section are told apart by their first byte: neither a header nor
        // the key asked for. Only the rest are looked at closely.
        const char first = p[pos];
        if (first != '[' && !isBlank(first) && (!inSection || (keyLead >= 0 && asciiLower(first) != keyLead))) {
            pos = next;
            continue;
        }
        std::size_t b = pos, e = end;
        while (b < e && isBlank(p[b]))
            ++b;
        while (e > b && isBlank(p[e - 1]))
            --e;

        if (b < e && p[b] == '[') {
            // The last ']' closes the name, so a name that holds ']' still reads back.
            const auto* rb = static_cast<const char*>(memrchr(p + b + 1, ']', e - b - 1));
            if (rb) {
                if (inSection) {
                    sectionEnd = pos; // the first section of that name is the one that counts
                    break;
                }
                if (section.matches(trimmed(std::string_view(p + b + 1, std::size_t(rb - p) - b - 1)))) {
                    inSection = true;
                    loc.sectionFound = true;
                    loc.headerEnd = next;
                }
                pos = next;
                continue;
            }
        }
        if (inSection) {
            const auto* eq = static_cast<const char*>(std::memchr(p + b, '=', e - b));
            if (eq && key.matches(trimmed(std::string_view(p + b, std::size_t(eq - p) - b)))) {
                loc.keyFound = true;
                loc.valueBegin = std::size_t(eq - p) + 1;
                // The value runs to the line break; the CR of a CRLF is not part of it.
                loc.valueEnd = (end > loc.valueBegin && p[end - 1] == '\r') ? end - 1 : end;
                return loc;
            }
        }
        pos = next;
    }
    if (!loc.sectionFound)
        return loc;
    // The key is missing: find the section's last key line, walking back from the section's end
    // (usually it is the very last line, so this costs one line).
    for (std::size_t lineEnd = sectionEnd; lineEnd > loc.headerEnd;) {
        const std::size_t contentEnd = p[lineEnd - 1] == '\n' ? lineEnd - 1 : lineEnd;
        const auto* prev = static_cast<const char*>(memrchr(p + loc.headerEnd, '\n', contentEnd - loc.headerEnd));
        const std::size_t lineStart = prev ? std::size_t(prev - p) + 1 : loc.headerEnd;
        // No line inside the section is a header, so any '=' makes it a key line.
        if (std::memchr(p + lineStart, '=', contentEnd - lineStart)) {
            loc.afterLastKey = lineEnd;
            break;
        }
        lineEnd = lineStart;
    }
    return loc;
}

QString decodeValue(std::string_view raw, int maxLength)
{
    std::string_view v = trimmed(raw);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);

    QString out;
    out.reserve(int(std::min<std::size_t>(v.size(), std::size_t(maxLength))));
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    for (std::size_t i = 0; i < v.size();) {
        const char32_t c = nextChar(p, v.size(), i);
        if (c > 0xFFFF) {
            if (out.size() + 2 > maxLength)
                break; // never half a surrogate pair
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            if (out.size() + 1 > maxLength)
                break;
            out.append(QChar(char16_t(c)));
        }
    }
    return out;
}

std::string_view lineBreakOf(std::string_view text)
{
    const std::size_t nl = text.find('\n');
    if (nl != npos && nl > 0 && text[nl - 1] == '\r')
        return "\r\n";
    return "\n";
}

std::string encodeValue(const QString& value)
{
    QString s = value;
    s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray u = s.toUtf8();
    return std::string(u.constData(), std::size_t(u.size()));
}

bool planWrite(std::string_view text, const Name& section, const Name& key,
               const std::string& encodedValue, Edit& edit)
{
    const Location loc = locate(text, section, key);
    if (loc.keyFound) {
        // Everything before the '=' stays as the file has it; the new value follows it directly.
        const std::string_view old = text.substr(loc.valueBegin, loc.valueEnd - loc.valueBegin);
        if (old == encodedValue)
            return false;
        edit.at = loc.valueBegin;
        edit.erase = old.size();
        edit.insert = encodedValue;
        return true;
    }

    const std::string_view eol = lineBreakOf(text);
    std::string insert;
    std::size_t at;
    if (loc.sectionFound) {
        at = loc.afterLastKey != npos ? loc.afterLastKey : loc.headerEnd;
    } else {
        at = text.size();
        insert.append("[").append(section.utf8()).append("]").append(eol);
    }
    insert.append(key.utf8()).append("=").append(encodedValue).append(eol);
    // Only the end of the text can lack a line break (every other line start follows one).
    if (at == text.size() && at > bomLength(text) && text.back() != '\n')
        insert.insert(0, eol);
    edit.at = at;
    edit.erase = 0;
    edit.insert = std::move(insert);
    return true;
}

std::string applyEdit(std::string_view text, const Edit& edit)
{
    std::string out;
    out.reserve(text.size() - edit.erase + edit.insert.size());
    out.append(text.substr(0, edit.at));
    out.append(edit.insert);
    out.append(text.substr(edit.at + edit.erase));
    return out;
}

} // namespace tendelo::profile

namespace tendelo {

using profile::Edit;
using profile::Name;

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A file's bytes, read with one read() into an uninitialised buffer (a 16 MB log costs a copy,
// not a copy and a clear).
struct Content {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

bool readAll(int fd, const struct stat& st, Content& c)
{
    const std::size_t want = std::size_t(st.st_size);
    c.data.reset(new char[want ? want : 1]);
    c.size = 0;
    while (c.size < want) {
        const ssize_t r = ::read(fd, c.data.get() + c.size, want - c.size);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break; // shrank meanwhile: take what is there
        c.size += std::size_t(r);
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        bytes.remove_prefix(std::size_t(w));
    }
    return true;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a symlinked path ends in, so that a rewrite replaces the target and the link survives.
// Only the last component matters: a rename through symlinked directories lands in the right place.
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string link(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size())
            return path; // changed under us: let open() report what it finds
        link.resize(std::size_t(n));
        path = link.front() == '/' ? link : directoryOf(path) + "/" + link;
    }
    return path; // a loop: open() fails with ELOOP
}

// Appends one whole line with a single write and waits for it to reach the disk. A failure leaves
// the file at its old length.
bool appendInPlace(int fd, std::string_view bytes, std::size_t oldSize)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | O_APPEND) != 0)
        return false;
    ssize_t w;
    do {
        w = ::write(fd, bytes.data(), bytes.size());
    } while (w < 0 && errno == EINTR);
    if (w == ssize_t(bytes.size()) && ::fdatasync(fd) == 0)
        return true;
    struct stat now;
    if (w > 0 && ::fstat(fd, &now) == 0 && std::size_t(now.st_size) == oldSize + std::size_t(w))
        (void)!::ftruncate(fd, off_t(oldSize));
    return false;
}

// Writes the new text beside the old file and renames it over, so that the file holds either the
// old text or the new one whatever happens meanwhile. The new file is made unnamed (O_TMPFILE)
// where the file system allows it, so a writer killed while writing leaves nothing behind; it gets
// a name only for the moment before the rename.
bool replaceFile(const std::string& target, const struct stat* old, std::string_view head,
                 std::string_view middle, std::string_view tail)
{
    const std::string dir = directoryOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    static unsigned serial = 0;
    auto tempName = [&] {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", int(::getpid()), serial++);
        return dir + "/." + base + suffix;
    };
    auto fill = [&](int fd) {
        if (old) {
            // Keep the owner where we may (root editing a user's file) and always the mode bits.
            if (old->st_uid != ::geteuid() || old->st_gid != ::getegid())
                (void)!::fchown(fd, old->st_uid, old->st_gid);
            if (::fchmod(fd, old->st_mode & 07777) != 0)
                return false;
        }
        return writeAll(fd, head) && writeAll(fd, middle) && writeAll(fd, tail) && ::fdatasync(fd) == 0;
    };
    // An existing file's bits are applied by fchmod; until then the text is visible to its owner only.
    const mode_t createMode = old ? 0600 : 0666;

    std::string temp;
    Fd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode));
    if (fd.get() >= 0) {
        if (!fill(fd.get()))
            return false;
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
        for (int attempt = 0; attempt < 100 && temp.empty(); ++attempt) {
            std::string name = tempName();
            if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp = std::move(name);
            else if (errno != EEXIST)
                break;
        }
        fd.reset();
    }
    if (temp.empty()) {
        // No O_TMPFILE here (or no /proc to name it through): a named temporary file instead.
        for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
            temp = tempName();
            fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode));
            if (fd.get() < 0 && errno != EEXIST)
                return false;
        }
        if (fd.get() < 0)
            return false;
        if (!fill(fd.get())) {
            ::unlink(temp.c_str());
            return false;
        }
        fd.reset();
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; the file is already complete either way.
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0)
        ::fsync(d.get());
    return true;
}

} // namespace

ProfileWriteError::ProfileWriteError(const QString& path)
    : std::runtime_error(("Unable to write to " + path).toStdString()), path_(path)
{
}

ProfileFile::ProfileFile(QString path) : path_(std::move(path)) {}

QString ProfileFile::read(const QString& section, const QString& key, const QString& fallback) const
{
    const QByteArray native = QFile::encodeName(path_);
    // O_NONBLOCK: a FIFO at that path must not hang the reader.
    Fd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    Content c;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !readAll(fd.get(), st, c))
        return fallback;
    const std::string_view text = c.view();
    const profile::Location loc = profile::locate(text, Name(section), Name(key));
    if (!loc.keyFound)
        return fallback;
    return profile::decodeValue(text.substr(loc.valueBegin, loc.valueEnd - loc.valueBegin), MaxValueLength);
}

void ProfileFile::write(const QString& section, const QString& key, const QString& value)
{
    const Name sectionName(section);
    const Name keyName(key);
    const std::string encoded = profile::encodeValue(value);
    const std::string target = resolveLinks(QFile::encodeName(path_).toStdString());

    bool exists = true;
    bool writable = true;
    Fd fd(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            exists = false;
        } else if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) {
            // Read it anyway: writing a value the file already holds is not a failure.
            writable = false;
            fd.reset(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
            if (fd.get() < 0)
                throw ProfileWriteError(path_);
        } else {
            throw ProfileWriteError(path_); // a directory, a path through a regular file, ...
        }
    }

    struct stat st {};
    Content c;
    if (exists && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !readAll(fd.get(), st, c)))
        throw ProfileWriteError(path_);

    Edit edit;
    if (!profile::planWrite(c.view(), sectionName, keyName, encoded, edit))
        return;
    if (!writable)
        throw ProfileWriteError(path_);

    const std::string_view text = c.view();
    if (exists && edit.erase == 0 && edit.at == text.size()) {
        // The log's case: a new line at the very end is appended, not written with the whole file.
        // A rewrite would need the directory, so an append asks for it too: whether a write may be
        // made does not depend on where in the file the key lands.
        if (::faccessat(AT_FDCWD, directoryOf(target).c_str(), W_OK, AT_EACCESS) != 0
            || !appendInPlace(fd.get(), edit.insert, text.size()))
            throw ProfileWriteError(path_);
        return;
    }
    fd.reset();
    if (!replaceFile(target, exists ? &st : nullptr, text.substr(0, edit.at), edit.insert,
                     text.substr(edit.at + edit.erase)))
        throw ProfileWriteError(path_);
}

} // namespace tendelo
