// Feeds arbitrary bytes to profile files as a file's text, then reads and writes keys through the
// real ProfileFile on a file in /dev/shm, checking after every write:
//  - the written key reads back as written (under the read rules: blanks and one pair of matching
//    quotes dropped, line breaks as blanks, at most 2047 UTF-16 units);
//  - every other key reads as before;
//  - every line break of the old text is still there and at most one line changed, the rest is
//    new lines; the bytes are exactly those the in-memory plan gives;
//  - no temporary file is left.
//
// Input: optional operation lines, then "====\n", then the file's text; without "====\n" the whole
// input is the file and a few writes are derived from its names. An operation line is
// "w<section>|<key>|<value>" or "r<section>|<key>"; bytes 0x01 and 0x02 in it stand for LF and CR.

#include "platform/ProfileFile.h"
#include "platform/ProfileFormat.h"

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

// What a reader gets for a value written as `value`.
QString expectedRead(const QString& value)
{
    const QByteArray u = QString(value).replace('\r', ' ').replace('\n', ' ').toUtf8();
    std::string_view v = trimBytes(std::string_view(u.constData(), std::size_t(u.size())));
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);
    QString s = utf8Exact(v);
    if (s.size() > ProfileFile::MaxValueLength) {
        qsizetype cut = ProfileFile::MaxValueLength;
        if (s.at(cut - 1).isHighSurrogate())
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
    QString section;
    bool haveSection = false;
    std::size_t pos = 0;
    while (pos < text.size() && probes.size() < 24) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        const std::string_view line = trimBytes(text.substr(pos, nl - pos));
        pos = nl + 1;
        auto decodings = [](std::string_view b) {
            std::vector<QString> out{utf8Exact(b)};
            const QString latin = QString::fromLatin1(b.data(), qsizetype(b.size()));
            if (latin != out[0])
                out.push_back(latin);
            return out;
        };
        const std::size_t rb = line.rfind(']');
        if (!line.empty() && line[0] == '[' && rb != std::string_view::npos && rb > 0) {
            section = decodings(line.substr(1, rb - 1)).back();
            haveSection = true;
            probes.push_back({section, QStringLiteral("k"), {}});
        } else if (haveSection && line.find('=') != std::string_view::npos) {
            for (const QString& k : decodings(line.substr(0, line.find('='))))
                probes.push_back({section, k, {}});
        }
    }
}

// Line breaks kept and at most one line changed: the old text's changed stretch holds no LF and
// the new text has at most three more (a line break added at the end, a header, a key line).
void checkOnlyOneLineTouched(const std::string& before, const std::string& after)
{
    std::size_t prefix = 0;
    const std::size_t shorter = std::min(before.size(), after.size());
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const std::string_view removed(before.data() + prefix, before.size() - prefix - suffix);
    if (removed.find('\n') != std::string_view::npos)
        fail("a line break of the old text is gone");
    const auto count = [](std::string_view s) { return std::count(s.begin(), s.end(), '\n'); };
    const auto added = count(after) - count(before);
    if (added < 0 || added > 3)
        fail("too many new lines", std::to_string(added));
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
                                                          tendelo::profile::Name(op.key),
                                                          tendelo::profile::encodeValue(op.value), plan);
        try {
            profile.write(op.section, op.key, op.value);
        } catch (const std::exception& e) {
            fail("write failed", e.what());
        }
        const std::string after = slurp(path);
        if (after != (changes ? tendelo::profile::applyEdit(before, plan) : before))
            fail("the file is not what the plan says");
        checkOnlyOneLineTouched(before, after);
        const auto names = entries(workDir());
        if (names.size() != 1)
            fail("a temporary file was left behind");

        const QString expected = expectedRead(op.value);
        if (profile.read(op.section, op.key, kNone) != expected)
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
