// Feeds arbitrary bytes to profile files as a file's text, then reads and writes keys through the
// real ProfileFile on a file in /dev/shm, checking after every write:
//  - the written key reads back as written (under the read rules: blanks and one pair of matching
//    quotes dropped, line breaks as blanks, at most 2047 UTF-16 units);
//  - every other key reads as before;
//  - the file's lines (LF, CRLF and a lone CR each end one; 16-bit units in a UTF-16LE file) are
//    all still there with their own line breaks, save the one line whose value changed or up to
//    two new ones; the bytes are exactly those the in-memory plan gives, and this build reads files
//    a few bytes at a time (TENDELO_PROFILE_CHUNK), so every line break and every UTF-16 unit falls
//    across a read somewhere;
//  - a UTF-16LE file stays UTF-16LE;
//  - no temporary file is left.
//
// Input: optional operation lines, then "====\n", then the file's text; without "====\n" the whole
// input is the file and a few writes are derived from its names. An operation line is
// "w<section>|<key>|<value>" or "r<section>|<key>"; bytes 0x01 and 0x02 in it stand for LF and CR.

#include "platform/profile/ProfileFile.h"
#include "platform/profile/ProfileFormat.h"

#include <QStringDecoder>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tendelo::ProfileFile;

[[noreturn]] void fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "INVARIANT BROKEN: %s %s\n", what, detail.c_str());
    std::abort();
}

const std::string& workDir()
{
    static const std::string dir = [] {
        std::string d = "/dev/shm/fuzz_profile." + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// UTF-8 to QString keeping a leading U+FEFF, which QString::fromUtf8 would drop as a byte-order
// mark: inside a value or a name it is a character like any other.
QString utf8Exact(std::string_view bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimBytes(std::string_view s)
{
    while (!s.empty() && isBlankByte(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlankByte(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isUtf16(std::string_view text) { return text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE'; }

// The text as 16-bit units (UTF-16LE, a lone last byte a unit of its own) or as bytes.
std::u32string unitsOf(std::string_view text)
{
    std::u32string out;
    if (isUtf16(text)) {
        for (std::size_t i = 0; i < text.size(); i += 2)
            out += char32_t(static_cast<unsigned char>(text[i])
                            | (i + 1 < text.size() ? unsigned(static_cast<unsigned char>(text[i + 1])) << 8 : 0u));
    } else {
        for (char c : text)
            out += char32_t(static_cast<unsigned char>(c));
    }
    return out;
}

struct SplitLine {
    std::u32string text, brk;
    bool operator==(const SplitLine& o) const { return text == o.text && brk == o.brk; }
};

// The lines of a text, split on LF, CRLF and a lone CR, written here apart from the product's code.
std::vector<SplitLine> splitLines(std::string_view text)
{
    std::u32string u = unitsOf(text);
    const std::size_t bom = isUtf16(text) ? 1 : (text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
    std::vector<SplitLine> lines;
    SplitLine cur;
    for (std::size_t i = bom; i < u.size(); ++i) {
        if (u[i] == '\n' || u[i] == '\r') {
            cur.brk = u.substr(i, (u[i] == '\r' && i + 1 < u.size() && u[i + 1] == '\n') ? 2 : 1);
            i += cur.brk.size() - 1;
            lines.push_back(cur);
            cur = {};
        } else {
            cur.text += u[i];
        }
    }
    if (!cur.text.empty())
        lines.push_back(cur);
    return lines;
}

QString unitsToQString(const std::u32string& units)
{
    QString s;
    for (char32_t u : units)
        s += QChar(char16_t(u));
    return s;
}

// Two names are the same entry of the file when they agree after line breaks become blanks,
// surrounding blanks go, and ASCII letters lose their case.
QString normalName(const QString& name)
{
    const QByteArray u = QString(name).replace('\r', ' ').replace('\n', ' ').toUtf8();
    QString s = utf8Exact(trimBytes(std::string_view(u.constData(), std::size_t(u.size()))));
    for (QChar& c : s)
        if (c >= 'A' && c <= 'Z')
            c = QChar(c.unicode() + 32);
    return s;
}

// What a reader gets for a value written as `value` into an 8-bit or a UTF-16LE file.
QString expectedRead(const QString& value, bool utf16)
{
    QString s;
    if (utf16) {
        s = QString(value).replace('\r', ' ').replace('\n', ' ');
        auto blank = [](QChar c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!s.isEmpty() && blank(s.front()))
            s.remove(0, 1);
        while (!s.isEmpty() && blank(s.back()))
            s.chop(1);
        if (s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\''))
            s = s.mid(1, s.size() - 2);
    } else {
        const QByteArray u = QString(value).replace('\r', ' ').replace('\n', ' ').toUtf8();
        std::string_view v = trimBytes(std::string_view(u.constData(), std::size_t(u.size())));
        if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
            v = v.substr(1, v.size() - 2);
        s = utf8Exact(v);
    }
    if (s.size() > ProfileFile::MaxValueLength) {
        qsizetype cut = ProfileFile::MaxValueLength;
        if (s.at(cut - 1).isHighSurrogate() && s.at(cut).isLowSurrogate())
            --cut;
        s.truncate(cut);
    }
    return s;
}

// A key that a new line could not carry: an '=' in it ends the key early, and a leading '[' may
// turn the line into a section header.
bool representableKey(const QString& key)
{
    const QString n = normalName(key);
    return !n.contains('=') && !n.startsWith('[');
}

struct Probe {
    QString section, key;
    QString value; // what a read gives now
};

const QString kNone = QStringLiteral("\x01<none>");

// The names in the text, found by a plain split of its own, so that the keys the file already
// holds are checked too.
void collectNames(std::string_view text, std::vector<Probe>& probes)
{
    const bool utf16 = isUtf16(text);
    QString section;
    bool haveSection = false;
    for (const SplitLine& l : splitLines(text)) {
        if (probes.size() >= 24)
            break;
        // Each name as UTF-8 or Latin-1 would give it (8-bit), or as its units (UTF-16).
        auto decodings = [&](const std::u32string& units) {
            if (utf16) {
                std::u32string t = units;
                while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                    t.erase(0, 1);
                while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
                    t.pop_back();
                return std::vector<QString>{unitsToQString(t)};
            }
            std::string b;
            for (char32_t u : units)
                b += char(u);
            const std::string_view t = trimBytes(b);
            std::vector<QString> out{utf8Exact(t)};
            const QString latin = QString::fromLatin1(t.data(), qsizetype(t.size()));
            if (latin != out[0])
                out.push_back(latin);
            return out;
        };
        std::u32string line = l.text;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.erase(0, 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        const std::size_t rb = line.rfind(U']');
        if (!line.empty() && line[0] == '[' && rb != std::u32string::npos && rb > 0) {
            section = decodings(line.substr(1, rb - 1)).back();
            haveSection = true;
            probes.push_back({section, QStringLiteral("k"), {}});
        } else if (haveSection && line.find(U'=') != std::u32string::npos) {
            for (const QString& k : decodings(line.substr(0, line.find(U'='))))
                probes.push_back({section, k, {}});
        }
    }
}

// Every line of the old text is still there with its own line break, save one line whose text
// changed, or up to two new lines (three when the last line had no break and got one).
void checkLinesKept(const std::string& before, const std::string& after)
{
    const std::vector<SplitLine> b = splitLines(before), a = splitLines(after);
    std::size_t p = 0;
    while (p < b.size() && p < a.size() && b[p] == a[p])
        ++p;
    std::size_t s = 0;
    while (s < b.size() - p && s < a.size() - p && b[b.size() - 1 - s] == a[a.size() - 1 - s])
        ++s;
    const std::size_t bm = b.size() - p - s, am = a.size() - p - s;
    if (bm == 0 && am <= 2)
        return; // nothing changed, or new lines
    if (bm == 1 && am == 1 && b[p].brk == a[p].brk)
        return; // one line's value
    if (bm == 1 && p + 1 == b.size() && b[p].brk.empty() && (am == 2 || am == 3) && a[p].text == b[p].text
        && !a[p].brk.empty())
        return; // the last line got its line break, new lines follow
    fail("lines changed beyond one", std::to_string(bm) + " old lines became " + std::to_string(am));
}

QString fieldOf(std::string_view bytes)
{
    std::string s(bytes);
    for (char& c : s)
        c = c == '\x01' ? '\n' : c == '\x02' ? '\r' : c;
    return utf8Exact(s);
}

struct Op {
    bool write;
    QString section, key, value;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view text = input;
    std::vector<Op> ops;
    const std::size_t sep = input.find("====\n");
    if (sep != std::string_view::npos) {
        text = input.substr(sep + 5);
        std::string_view head = input.substr(0, sep);
        while (!head.empty() && ops.size() < 8) {
            const std::size_t nl = std::min(head.find('\n'), head.size());
            std::string_view line = head.substr(0, nl);
            head.remove_prefix(std::min(nl + 1, head.size()));
            if (line.empty() || (line[0] != 'w' && line[0] != 'r'))
                continue;
            const bool write = line[0] == 'w';
            line.remove_prefix(1);
            const std::size_t a = line.find('|');
            const std::size_t b = a == std::string_view::npos ? a : line.find('|', a + 1);
            Op op{write, fieldOf(line.substr(0, a)), {}, {}};
            if (a != std::string_view::npos)
                op.key = fieldOf(line.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
            if (b != std::string_view::npos)
                op.value = fieldOf(line.substr(b + 1));
            ops.push_back(op);
        }
    }

    std::vector<Probe> probes;
    collectNames(text, probes);
    if (sep == std::string_view::npos) {
        const QString s = probes.empty() ? QStringLiteral("S") : probes.front().section;
        const QString k = probes.size() > 1 ? probes[1].key : QStringLiteral("k");
        ops.push_back({true, s, k, QStringLiteral("replaced")});
        ops.push_back({true, s, QStringLiteral("new key"), QStringLiteral(" v ")});
        ops.push_back({true, QStringLiteral("New Section"), QStringLiteral("k"), QStringLiteral("\"q\"")});
    }
    for (const Op& op : ops)
        probes.push_back({op.section, op.key, {}});

    const std::string path = workDir() + "/p.ini";
    spit(path, text);
    ProfileFile profile(QString::fromStdString(path));
    for (Probe& p : probes)
        p.value = profile.read(p.section, p.key, kNone);

    for (const Op& op : ops) {
        if (!op.write) {
            const QString got = profile.read(op.section, op.key, kNone);
            for (const Probe& p : probes)
                if (normalName(p.section) == normalName(op.section) && normalName(p.key) == normalName(op.key)
                    && p.value != got)
                    fail("a read disagrees with an earlier read of the same key");
            continue;
        }
        if (!representableKey(op.key))
            continue;
        const std::string before = slurp(path);
        tendelo::profile::Edit plan;
        const bool changes = tendelo::profile::planWrite(before, tendelo::profile::Name(op.section),
                                                          tendelo::profile::Name(op.key), op.value, plan);
        try {
            profile.write(op.section, op.key, op.value);
        } catch (const std::exception& e) {
            fail("write failed", e.what());
        }
        const std::string after = slurp(path);
        if (after != (changes ? tendelo::profile::applyEdit(before, plan) : before))
            fail("the file is not what the plan says");
        checkLinesKept(before, after);
        if (isUtf16(before) != isUtf16(after) && !before.empty())
            fail("the file changed its encoding");
        const auto names = entries(workDir());
        if (names.size() != 1)
            fail("a temporary file was left behind");

        QString expected = expectedRead(op.value, isUtf16(after));
        const QString got = profile.read(op.section, op.key, kNone);
        // A file that already held the value (as a read gives it) is left alone.
        const QString asked = QString(op.value).replace('\r', ' ').replace('\n', ' ');
        if (!changes && got == asked.left(ProfileFile::MaxValueLength))
            expected = got;
        if (got != expected)
            fail("the written key does not read back");
        for (Probe& p : probes) {
            const bool same = normalName(p.section) == normalName(op.section) && normalName(p.key) == normalName(op.key);
            const QString now = profile.read(p.section, p.key, kNone);
            if (same)
                p.value = expected;
            if (now != p.value)
                fail("another key changed", (p.section + "/" + p.key).toStdString());
        }
    }
    return 0;
}
