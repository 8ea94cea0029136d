#include "platform/profile/ProfileFile.h"

#include "platform/profile/ProfileFormat.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <limits>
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

// A CR ends a line and so never stands inside one; it still counts as a blank for names and values
// handed in by callers.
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

// A 16-bit unit of UTF-16LE text at byte `i`; a lone last byte counts as a unit of its own, so
// that a file cut short by one byte still reads up to its end.
inline char32_t unitAt(const char* p, std::size_t n, std::size_t i)
{
    const auto lo = static_cast<unsigned char>(p[i]);
    return i + 1 < n ? char32_t(lo | (unsigned(static_cast<unsigned char>(p[i + 1])) << 8)) : char32_t(lo);
}

inline bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A UTF-16LE line as UTF-8, so that one set of rules serves both encodings: a surrogate without
// its partner becomes U+FFFD. `eqUnit` is the unit index of the first '=' (npos when none); the
// first '=' of the UTF-8 text is the same character.
void narrowLine(std::string_view raw, std::string& out, std::size_t& eqUnit)
{
    out.clear();
    eqUnit = npos;
    const std::size_t units = (raw.size() + 1) / 2;
    for (std::size_t k = 0; k < units; ++k) {
        char32_t u = unitAt(raw.data(), raw.size(), 2 * k);
        if (u == '=' && eqUnit == npos)
            eqUnit = k;
        if (isHighSurrogate(u) && k + 1 < units && isLowSurrogate(unitAt(raw.data(), raw.size(), 2 * k + 2))) {
            const char32_t lo = unitAt(raw.data(), raw.size(), 2 * k + 2);
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            ++k;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            u = 0xFFFD;
        }
        appendUtf8(out, u);
    }
}

bool containsEquals(std::string_view raw, Encoding encoding)
{
    if (encoding == Encoding::Bytes)
        return std::memchr(raw.data(), '=', raw.size()) != nullptr;
    for (std::size_t i = 0; i < raw.size(); i += 2)
        if (unitAt(raw.data(), raw.size(), i) == '=')
            return true;
    return false;
}

// A line break as ASCII ("\r\n", "\n" or "\r"), whatever the encoding it stands in.
std::string breakText(const Line& line, Encoding encoding)
{
    const char first = line.text.data()[line.text.size()];
    if (first != '\r')
        return "\n";
    const std::size_t crBytes = encoding == Encoding::Bytes ? 1 : std::min<std::size_t>(2, line.breakLength);
    return line.breakLength > crBytes ? "\r\n" : "\r";
}

// ASCII text in the file's encoding.
std::string encodeAscii(std::string_view ascii, Encoding encoding)
{
    if (encoding == Encoding::Bytes)
        return std::string(ascii);
    std::string out;
    out.reserve(ascii.size() * 2);
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string encodeUtf16(const QString& s)
{
    std::string out;
    out.reserve(std::size_t(s.size()) * 2);
    for (QChar c : s) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// A name as it goes into a new line of a file of that encoding.
std::string encodeName(const Name& name, Encoding encoding)
{
    if (encoding == Encoding::Bytes)
        return name.utf8();
    return encodeUtf16(QString::fromUtf8(name.utf8().data(), qsizetype(name.utf8().size())));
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

// ---------------------------------------------------------------------------------------------
// LineScanner

LineScanner::LineScanner(std::string_view text) : data_(text.data()), len_(text.size()), eof_(true)
{
    takeByteOrderMark();
}

LineScanner::LineScanner(int fd, std::size_t chunk)
    : eof_(false), fd_(fd), own_(new char[std::max<std::size_t>(chunk, 4)]), cap_(std::max<std::size_t>(chunk, 4))
{
    data_ = own_.get();
    while (len_ < 3 && !eof_)
        more();
    takeByteOrderMark();
}

LineScanner::~LineScanner() = default;

// The encoding from the first bytes; reading starts after the mark.
void LineScanner::takeByteOrderMark()
{
    const auto* p = reinterpret_cast<const unsigned char*>(data_);
    if (len_ >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        encoding_ = Encoding::Utf16le;
        bom_ = 2;
    } else if (len_ >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        bom_ = 3;
    }
    pos_ = bom_;
}

void LineScanner::more()
{
    if (fd_ < 0 || eof_)
        return;
    if (pos_ > 0) {
        // Drop the lines already given out; only the line being looked at is kept.
        const std::size_t s = pos_;
        std::memmove(own_.get(), own_.get() + s, len_ - s);
        len_ -= s;
        base_ += s;
        pos_ = 0;
        for (std::size_t* at : {&lfAt_, &crAt_}) {
            std::size_t* to = at == &lfAt_ ? &lfTo_ : &crTo_;
            if (*at >= s) {
                *at -= s;
                *to -= s;
            } else {
                *at = *to = 0;
            }
        }
        resume16_ = resume16_ >= s ? resume16_ - s : 0;
    }
    if (len_ == cap_) {
        // One line fills the whole window: make room for the rest of it.
        std::unique_ptr<char[]> bigger(new char[cap_ * 2]);
        std::memcpy(bigger.get(), own_.get(), len_);
        own_ = std::move(bigger);
        cap_ *= 2;
        data_ = own_.get();
    }
    for (;;) {
        const ssize_t r = ::read(fd_, own_.get() + len_, cap_ - len_);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            failed_ = true;
        if (r <= 0)
            eof_ = true;
        else
            len_ += std::size_t(r);
        return;
    }
}

std::size_t LineScanner::findByte(char c, std::size_t from, std::size_t& at, std::size_t& to) const
{
    if (from <= at && at < to)
        return at; // found before and still ahead
    // Nothing was found before `to`: go on from there.
    const std::size_t start = (at == to && from <= to) ? to : from;
    const void* hit = start < len_ ? std::memchr(data_ + start, c, len_ - start) : nullptr;
    at = hit ? std::size_t(static_cast<const char*>(hit) - data_) : len_;
    to = len_;
    return at;
}

void LineScanner::nextBreak8(std::size_t& end, std::size_t& length)
{
    for (;;) {
        const std::size_t lf = findByte('\n', pos_, lfAt_, lfTo_);
        const std::size_t cr = findByte('\r', pos_, crAt_, crTo_);
        const std::size_t e = std::min(lf, cr);
        if (e < len_) {
            if (data_[e] == '\n' || e + 1 < len_ || eof_) {
                end = e;
                length = (data_[e] == '\r' && e + 1 < len_ && data_[e + 1] == '\n') ? 2 : 1;
                return;
            }
            // A CR at the window's end: whether an LF follows decides between CR and CRLF.
        } else if (eof_) {
            end = len_;
            length = 0;
            return;
        }
        more();
    }
}

void LineScanner::nextBreak16(std::size_t& end, std::size_t& length)
{
    for (;;) {
        std::size_t i = std::max(resume16_, pos_);
        bool readOn = false;
        for (; i < len_; i += 2) {
            if (i + 1 >= len_ && !eof_) {
                readOn = true; // half a unit
                break;
            }
            const char32_t u = unitAt(data_, len_, i);
            if (u == '\n') {
                end = i;
                length = std::min<std::size_t>(2, len_ - i);
                return;
            }
            if (u == '\r') {
                const std::size_t j = i + 2;
                if (!eof_ && j + 1 >= len_) {
                    readOn = true; // whether an LF follows is not known yet
                    break;
                }
                end = i;
                length = std::min<std::size_t>(2, len_ - i);
                if (j < len_ && unitAt(data_, len_, j) == '\n')
                    length += std::min<std::size_t>(2, len_ - j);
                return;
            }
        }
        resume16_ = i;
        if (!readOn && eof_) {
            end = len_;
            length = 0;
            return;
        }
        more();
    }
}

bool LineScanner::next(Line& line)
{
    while (pos_ >= len_ && !eof_)
        more();
    if (failed_ || pos_ >= len_)
        return false;
    std::size_t end = 0, length = 0;
    if (encoding_ == Encoding::Utf16le)
        nextBreak16(end, length);
    else
        nextBreak8(end, length);
    if (failed_)
        return false;
    line.begin = base_ + pos_;
    line.text = std::string_view(data_ + pos_, end - pos_);
    line.breakLength = length;
    pos_ = end + length;
    return true;
}

// ---------------------------------------------------------------------------------------------

Location locate(LineScanner& lines, const Name& section, const Name& key)
{
    Location loc;
    loc.encoding = lines.encoding();
    loc.bomLength = lines.bomLength();
    const bool wide = loc.encoding == Encoding::Utf16le;
    const int keyLead = key.leadByte();
    bool inSection = false;
    bool anyLine = false, lastHadBreak = true;
    std::string narrow;
    Line line;
    while (lines.next(line)) {
        anyLine = true;
        lastHadBreak = line.breakLength > 0;
        if (loc.firstBreak.empty() && line.breakLength > 0)
            loc.firstBreak = breakText(line, loc.encoding);
        const std::size_t lineEnd = line.begin + line.text.size() + line.breakLength;
        if (line.text.empty()) {
            // A new line that ends in a lone CR must not go right before a lone LF: the two would
            // become one CRLF and the empty line would be gone.
            const bool lf = line.breakLength > 0 && line.text.data()[0] == '\n';
            if (inSection && line.begin == loc.headerEnd)
                loc.lfAfterHeader = lf;
            if (inSection && line.begin == loc.afterLastKey)
                loc.lfAfterLastKey = lf;
            continue;
        }
        // Most lines of a long section are told apart by their first character: neither a header
        // nor the key asked for. Only the rest are looked at closely.
        const char32_t first = wide ? unitAt(line.text.data(), line.text.size(), 0)
                                    : char32_t(static_cast<unsigned char>(line.text[0]));
        if (first != '[' && first != ' ' && first != '\t'
            && (!inSection || (keyLead >= 0 && asciiLower(first) != char32_t(keyLead)))) {
            if (inSection && containsEquals(line.text, loc.encoding))
                loc.afterLastKey = lineEnd;
            continue;
        }
        std::string_view t = line.text;
        std::size_t eqUnit = npos;
        if (wide) {
            narrowLine(line.text, narrow, eqUnit);
            t = narrow;
        }
        const char* p = t.data();
        std::size_t b = 0, e = t.size();
        while (b < e && isBlank(p[b]))
            ++b;
        while (e > b && isBlank(p[e - 1]))
            --e;

        if (b < e && p[b] == '[') {
            // The last ']' closes the name, so a name that holds ']' still reads back.
            const auto* rb = static_cast<const char*>(memrchr(p + b + 1, ']', e - b - 1));
            if (rb) {
                if (inSection)
                    return loc; // the first section of that name is the one that counts
                if (section.matches(trimmed(std::string_view(p + b + 1, std::size_t(rb - p) - b - 1)))) {
                    inSection = true;
                    loc.sectionFound = true;
                    loc.headerEnd = lineEnd;
                }
                continue;
            }
        }
        if (!inSection)
            continue;
        const auto* eq = static_cast<const char*>(std::memchr(p + b, '=', e - b));
        if (!eq)
            continue;
        if (key.matches(trimmed(std::string_view(p + b, std::size_t(eq - p) - b)))) {
            loc.keyFound = true;
            loc.valueEnd = line.begin + line.text.size();
            // (An '=' that is the lone last byte of a UTF-16 file ends where the file does.)
            loc.valueBegin = std::min(loc.valueEnd, line.begin + (wide ? 2 * (eqUnit + 1) : std::size_t(eq - p) + 1));
            loc.value = std::string(line.text.substr(loc.valueBegin - line.begin));
            return loc;
        }
        loc.afterLastKey = lineEnd;
    }
    loc.failed = lines.failed();
    loc.reachedEnd = !loc.failed;
    loc.size = lines.offset();
    loc.endsWithBreak = !anyLine || lastHadBreak;
    return loc;
}

QString decodeValue(std::string_view raw, int maxLength, Encoding encoding)
{
    if (encoding == Encoding::Utf16le) {
        std::size_t b = 0, e = (raw.size() + 1) / 2; // in units
        auto unit = [&](std::size_t k) { return unitAt(raw.data(), raw.size(), 2 * k); };
        auto blank = [](char32_t u) { return u == ' ' || u == '\t' || u == '\r'; };
        while (b < e && blank(unit(b)))
            ++b;
        while (e > b && blank(unit(e - 1)))
            --e;
        if (e - b >= 2 && unit(b) == unit(e - 1) && (unit(b) == '"' || unit(b) == '\'')) {
            ++b;
            --e;
        }
        std::size_t n = std::min<std::size_t>(e - b, std::size_t(std::max(maxLength, 0)));
        if (n < e - b && n > 0 && isHighSurrogate(unit(b + n - 1)) && isLowSurrogate(unit(b + n)))
            --n; // never half a surrogate pair
        QString out(qsizetype(n), Qt::Uninitialized);
        for (std::size_t k = 0; k < n; ++k)
            out[qsizetype(k)] = QChar(char16_t(unit(b + k)));
        return out;
    }

    std::string_view v = trimmed(raw);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);

    QString out;
    out.reserve(int(std::min<std::size_t>(v.size(), std::size_t(std::max(maxLength, 0)))));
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

std::string encodeValue(const QString& value, Encoding encoding)
{
    QString s = value;
    s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (encoding == Encoding::Utf16le)
        return encodeUtf16(s);
    const QByteArray u = s.toUtf8();
    return std::string(u.constData(), std::size_t(u.size()));
}

bool planWrite(const Location& loc, const Name& section, const Name& key, const QString& value, Edit& edit)
{
    const Encoding enc = loc.encoding;
    const std::string encoded = encodeValue(value, enc);
    if (loc.keyFound) {
        // What a read gives is what counts: a file whose read gives the value ("x = 1" holds 1,
        // 'x=" 1"' holds " 1"), or gives what it would give after the write, is left alone (a
        // read-only one raises nothing).
        constexpr int uncut = std::numeric_limits<int>::max();
        const QString now = decodeValue(loc.value, uncut, enc);
        QString asked = value;
        asked.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (now == asked || now == decodeValue(encoded, uncut, enc))
            return false;
        // Everything before the '=' stays as the file has it; the new value follows it directly.
        edit.at = loc.valueBegin;
        edit.erase = loc.valueEnd - loc.valueBegin;
        edit.insert = encoded;
        if (enc == Encoding::Utf16le && edit.at % 2 == 1)
            edit.insert.insert(0, 1, '\0'); // that lone '=' byte becomes a whole unit first
        return true;
    }

    // New lines take the file's first line break; a file without one gets LF, or CRLF when it is
    // UTF-16 (only Windows writes those).
    const std::string eolText = !loc.firstBreak.empty() ? loc.firstBreak
                                : enc == Encoding::Utf16le ? std::string("\r\n") : std::string("\n");
    std::string insert;
    std::size_t at;
    bool lfFollows = false;
    if (loc.sectionFound) {
        at = loc.afterLastKey != npos ? loc.afterLastKey : loc.headerEnd;
        lfFollows = loc.afterLastKey != npos ? loc.lfAfterLastKey : loc.lfAfterHeader;
    } else {
        at = loc.size; // a missing section means the walk went to the end
    }
    const std::string eol = encodeAscii(eolText == "\r" && lfFollows ? "\r\n" : eolText, enc);
    if (!loc.sectionFound) {
        insert.append(encodeAscii("[", enc)).append(encodeName(section, enc)).append(encodeAscii("]", enc)).append(eol);
    }
    insert.append(encodeName(key, enc)).append(encodeAscii("=", enc)).append(encoded).append(eol);
    if (loc.reachedEnd && at == loc.size && at > loc.bomLength) {
        // Only the end of the file can lack a line break (every other line start follows one).
        if (!loc.endsWithBreak)
            insert.insert(0, eol);
        // A UTF-16 file cut short by one byte: its last unit is completed, so that what follows
        // stays in step.
        if (enc == Encoding::Utf16le && at % 2 == 1)
            insert.insert(0, 1, '\0');
    }
    edit.at = at;
    edit.erase = 0;
    edit.insert = std::move(insert);
    return true;
}

bool planWrite(std::string_view text, const Name& section, const Name& key, const QString& value, Edit& edit)
{
    LineScanner lines(text);
    return planWrite(locate(lines, section, key), section, key, value, edit);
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
using profile::LineScanner;
using profile::Name;

namespace {

// How much of a file is read at a time: the memory a lookup or a write costs, whatever the size
// of the file (only a single line longer than this takes more).
#ifdef TENDELO_PROFILE_CHUNK
constexpr std::size_t kChunk = TENDELO_PROFILE_CHUNK;
#else
constexpr std::size_t kChunk = LineScanner::DefaultChunk;
#endif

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

enum class Copy { Done, Failed, SourceShort };

// Copies `length` bytes from `offset` of `src` to the current offset of `dst`, in the kernel where
// it can (no copy of a big log passes through our memory), else a window at a time.
Copy copyRange(int src, std::size_t offset, std::size_t length, int dst)
{
    off_t off = off_t(offset);
    bool kernel = true;
    std::unique_ptr<char[]> buf;
    while (length > 0) {
        ssize_t n;
        if (kernel) {
            n = ::copy_file_range(src, &off, dst, nullptr, length, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL
                          || errno == EBADF)) {
                kernel = false;
                continue;
            }
        } else {
            if (!buf)
                buf.reset(new char[kChunk]);
            n = ::pread(src, buf.get(), std::min(length, kChunk), off);
            if (n > 0) {
                if (!writeAll(dst, std::string_view(buf.get(), std::size_t(n))))
                    return Copy::Failed;
                off += n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Copy::Failed;
        if (n == 0)
            return Copy::SourceShort;
        length -= std::size_t(n);
    }
    return Copy::Done;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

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

// Temporary files are named ".<name>.<pid>.<n>.tmp" beside the file. A writer killed between
// naming its temporary file and the rename leaves one behind; once that writer is gone, nothing
// will ever rename it, so the next write of the file removes it. A live writer's are left alone.
void removeLeftovers(const std::string& dir, const std::string& base)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    const std::string prefix = "." + base + ".";
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0
            || name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        // "<pid>.<n>" in between, both decimal.
        const std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        const std::size_t dot = mid.find('.');
        auto digits = [](std::string_view s) {
            return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
        };
        if (dot == std::string_view::npos || !digits(mid.substr(0, dot)) || !digits(mid.substr(dot + 1)))
            continue;
        const long long pid = std::stoll(std::string(mid.substr(0, dot)));
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid_t(pid) == self)
            continue;
        // EPERM: a process of another user lives under that number; it may be the writer.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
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

// Whether the open file `fd` is still the file found at `path` (not replaced by a rename).
// How long a writer waits for its turn while another holds the file's lock. Writers of ours
// hold it for the moments of one write; another program (a backup tool, an editor, a script)
// may hold it for as long as it likes, and past this the write fails as any failed write does.
constexpr int TurnWaitMs = 2000;
constexpr int QuickTurnsMs = 50;

enum class Turn { Taken, NoLocks, Refused };

// Takes the file's lock, waiting at most TurnWaitMs. On the GUI thread the wait runs the event
// loop, so that timers, menus and signals go on meanwhile (a timer whose handler is waiting does
// not tick again until it returns, so a check never starts inside its own write); once the
// program is ending the wait gives up at once.
Turn takeTurn(int fd)
{
    const QDeadlineTimer deadline(TurnWaitMs);
    // Writers of ours let go within a millisecond or two: for a short while the turn is asked for
    // often, without the event loop, so that two busy writers of one file still alternate
    // quickly. Only a lock held longer than that is waited for with the loop running.
    const QDeadlineTimer quickTurns(QuickTurnsMs);
    int pauseMs = 5;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Turn::Taken;
        if (errno == EINTR)
            continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP)
            return Turn::NoLocks; // a file system without locks: nothing to wait for
        if (errno != EWOULDBLOCK || deadline.hasExpired())
            return Turn::Refused;
        if (!quickTurns.hasExpired()) {
            ::usleep(250);
            continue;
        }
        const int pause = int(std::min<qint64>(pauseMs, std::max<qint64>(1, deadline.remainingTime())));
        pauseMs = std::min(pauseMs * 2, 50);
        QCoreApplication* app = QCoreApplication::instance();
        // Set once a wait's loop was told to end. A nested loop run after QCoreApplication::exit()
        // keeps the main loop from ending (measured with Qt 6.4: SIGTERM then did not end the
        // program), so from then on a wait only sleeps; it is bounded all the same.
        static bool ending = false;
        if (!ending && app && QThread::currentThread() == app->thread()) {
            QEventLoop loop;
            bool slept = false;
            QTimer::singleShot(pause, &loop, [&] {
                slept = true;
                loop.quit();
            });
            loop.exec();
            if (!slept) {
                ending = true;
                return Turn::Refused; // the loop was told to end: the program is ending
            }
        } else {
            ::usleep(useconds_t(pause) * 1000);
        }
    }
}

bool stillAtPath(int fd, const std::string& path)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

enum class Outcome { Done, Failed, Changed };

// Writes the new text beside the old file and renames it over, so that the file holds either the
// old text or the new one whatever happens meanwhile. The new file is made unnamed (O_TMPFILE)
// where the file system allows it, so a writer killed while writing leaves nothing behind; it gets
// a name only for the moment before the rename. The old text is copied from `src` as it stands on
// disk; when the file changed while it was read (another writer), nothing is renamed and the
// caller starts again.
Outcome replaceFile(const std::string& target, int src, const struct stat* old, const Edit& edit)
{
    const std::string dir = directoryOf(target);
    const std::string base = baseNameOf(target);
    static unsigned serial = 0;
    auto tempName = [&] {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", int(::getpid()), serial++);
        return dir + "/." + base + suffix;
    };
    Outcome failure = Outcome::Failed;
    auto fill = [&](int fd) {
        if (old) {
            // Keep the owner where we may (root editing a user's file) and always the mode bits.
            if (old->st_uid != ::geteuid() || old->st_gid != ::getegid())
                (void)!::fchown(fd, old->st_uid, old->st_gid);
            if (::fchmod(fd, old->st_mode & 07777) != 0)
                return false;
        }
        const std::size_t size = old ? std::size_t(old->st_size) : 0;
        const std::size_t tail = edit.at + edit.erase;
        if (tail > size) {
            failure = Outcome::Changed; // the walk saw more than the file had when it began
            return false;
        }
        const Copy head = src >= 0 ? copyRange(src, 0, edit.at, fd) : Copy::Done;
        const Copy rest = head == Copy::Done && writeAll(fd, edit.insert)
            ? (src >= 0 ? copyRange(src, tail, size - tail, fd) : Copy::Done)
            : Copy::Failed;
        if (head == Copy::SourceShort || rest == Copy::SourceShort) {
            failure = Outcome::Changed;
            return false;
        }
        if (head != Copy::Done || rest != Copy::Done || ::fdatasync(fd) != 0)
            return false;
        if (src >= 0) {
            struct stat now;
            if (::fstat(src, &now) != 0)
                return false;
            if (now.st_size != old->st_size || now.st_mtim.tv_sec != old->st_mtim.tv_sec
                || now.st_mtim.tv_nsec != old->st_mtim.tv_nsec) {
                failure = Outcome::Changed;
                return false;
            }
        }
        return true;
    };
    // An existing file's bits are applied by fchmod; until then the text is visible to its owner only.
    const mode_t createMode = old ? 0600 : 0666;

    std::string temp;
    Fd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode));
    if (fd.get() >= 0) {
        if (!fill(fd.get()))
            return failure;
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
                return Outcome::Failed;
        }
        if (fd.get() < 0)
            return Outcome::Failed;
        if (!fill(fd.get())) {
            ::unlink(temp.c_str());
            return failure;
        }
        fd.reset();
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return Outcome::Failed;
    }
    // Make the rename itself durable; the file is already complete either way.
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0)
        ::fsync(d.get());
    return Outcome::Done;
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
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fallback;
    LineScanner lines(fd.get(), kChunk);
    const profile::Location loc = profile::locate(lines, Name(section), Name(key));
    if (loc.failed || !loc.keyFound)
        return fallback;
    return profile::decodeValue(loc.value, MaxValueLength, loc.encoding);
}

void ProfileFile::write(const QString& section, const QString& key, const QString& value)
{
    const Name sectionName(section);
    const Name keyName(key);
    const std::string target = resolveLinks(QFile::encodeName(path_).toStdString());

    // Another writer may change the file while it is read, or replace it while we append; then
    // the write starts again on the file that is at the path now.
    // Each new round follows a change another writer completed, so the rounds are bounded only
    // against a file that changes without end.
    for (int round = 0; round < 100; ++round) {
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

        // Writers of one file take turns (a bounded wait, see takeTurn), from reading it to
        // appending or renaming the new text over it: a line appended while a rewrite copies the file would be lost with the old
        // file. Whoever waited checks that the file is still the one at the path; a rewrite that
        // came in between means starting again on the new one.
        if (exists && writable) {
            if (takeTurn(fd.get()) == Turn::Refused)
                throw ProfileWriteError(path_);
            if (!stillAtPath(fd.get(), target))
                continue;
        }

        struct stat st {};
        profile::Location loc;
        loc.reachedEnd = true; // a missing file is an empty text
        if (exists) {
            if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
                throw ProfileWriteError(path_);
            LineScanner lines(fd.get(), kChunk);
            loc = profile::locate(lines, sectionName, keyName);
            if (loc.failed)
                throw ProfileWriteError(path_);
        }

        Edit edit;
        if (!profile::planWrite(loc, sectionName, keyName, value, edit))
            return;
        if (!writable)
            throw ProfileWriteError(path_);

        removeLeftovers(directoryOf(target), baseNameOf(target));
        if (exists && edit.erase == 0 && loc.reachedEnd && edit.at == loc.size) {
            // The log's case: a new line at the very end is appended, not written with the whole
            // file. A rewrite would need the directory, so an append asks for it too: whether a write
            // may be made does not depend on where in the file the key lands.
            if (::faccessat(AT_FDCWD, directoryOf(target).c_str(), W_OK, AT_EACCESS) != 0
                || !appendInPlace(fd.get(), edit.insert, loc.size))
                throw ProfileWriteError(path_);
            // A writer that does not take the lock (another program) may still have replaced the
            // file meanwhile: the line went into a file nobody will read again, so write it anew.
            if (!stillAtPath(fd.get(), target))
                continue;
            return;
        }
        switch (replaceFile(target, exists ? fd.get() : -1, exists ? &st : nullptr, edit)) {
        case Outcome::Done:
            return;
        case Outcome::Failed:
            throw ProfileWriteError(path_);
        case Outcome::Changed:
            break;
        }
    }
    throw ProfileWriteError(path_);
}

void replaceWholeFile(const QString& path, const QByteArray& bytes)
{
    const std::string target = resolveLinks(QFile::encodeName(path).toStdString());
    // The file's writers take turns, another program's lock included: the file at the path is
    // replaced only in our turn (bounded like every write's wait).
    Fd held(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (held.get() >= 0 && takeTurn(held.get()) == Turn::Refused)
        throw ProfileWriteError(path);
    removeLeftovers(directoryOf(target), baseNameOf(target));
    Edit edit;
    edit.insert.assign(bytes.constData(), std::size_t(bytes.size()));
    if (replaceFile(target, -1, nullptr, edit) != Outcome::Done)
        throw ProfileWriteError(path);
}

} // namespace tendelo
