// COMPOUND_TEXT is what Xlib's XmbTextListToTextProperty makes of a title that is not Latin-1:
// Xt programs (xterm, xclock) set only WM_NAME, and a title such as "Überwachung – Test ✓" becomes
// "\334berwachung \033%G\342\200\223\033%@ Test \033%G\342\234\223\033%@" (Latin-1 for what it
// can, UTF-8 segments for the rest). Older locales send ISO 8859 parts or EUC-style double-byte
// sets instead. The sets are converted with the C library's iconv, so no X locale is needed.
#include "platform/probe/x11/CompoundText.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tendelo {

namespace {

// Converts bytes in `charset` to UTF-8; false when iconv lacks the set or a byte is invalid.
bool convert(const char* charset, const std::string& in, std::string& out)
{
    if (in.empty())
        return true;
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buffer(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || srcLeft != 0)
        return false;
    out.append(buffer.data(), buffer.size() - dstLeft);
    return true;
}

// The 96-character sets of ISO 8859, by the final byte of their designation ESC - F.
const char* set96(char final)
{
    switch (final) {
    case 'A': return "ISO-8859-1";
    case 'B': return "ISO-8859-2";
    case 'C': return "ISO-8859-3";
    case 'D': return "ISO-8859-4";
    case 'F': return "ISO-8859-7";
    case 'G': return "ISO-8859-6";
    case 'H': return "ISO-8859-8";
    case 'L': return "ISO-8859-5";
    case 'M': return "ISO-8859-9";
    case 'T': return "TIS-620";
    case 'V': return "ISO-8859-10";
    case 'Y': return "ISO-8859-13";
    case '_': return "ISO-8859-14";
    case 'b': return "ISO-8859-15";
    case 'f': return "ISO-8859-16";
    default: return nullptr;
    }
}

// The 94x94 sets, read through their EUC form (both bytes with the high bit set).
const char* set94x94(char final)
{
    switch (final) {
    case 'A': return "EUC-CN"; // GB 2312
    case 'B': return "EUC-JP"; // JIS X 0208
    case 'C': return "EUC-KR"; // KS C 5601
    default: return nullptr;
    }
}

// What a half (GL or GR) holds at the moment.
struct Half {
    enum Kind { Ascii, JisRoman, JisKana, Single96, Double } kind;
    const char* charset = nullptr; // for Single96 and Double
};

// Extended segments name their set; the ones Xlib writes for sets it has no escape for.
const char* extendedSet(const std::string& name)
{
    std::string lower;
    for (char ch : name)
        lower += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    if (lower == "big5-0")
        return "BIG5";
    if (lower == "iso10646-1")
        return "UCS-2BE";
    if (lower == "iso8859-14")
        return "ISO-8859-14";
    if (lower == "iso8859-15")
        return "ISO-8859-15";
    if (lower == "koi8-r")
        return "KOI8-R";
    if (lower == "gbk-0")
        return "GBK";
    return nullptr;
}

} // namespace

std::optional<QString> decodeCompoundText(const QByteArray& bytes)
{
    const std::string in = bytes.toStdString();
    std::string out;
    Half gl{Half::Ascii};
    Half gr{Half::Single96, "ISO-8859-1"};
    size_t i = 0;

    // Appends a run of bytes of one half, converted by what that half holds.
    auto emitRun = [&](const Half& h, std::string run, bool high) -> bool {
        switch (h.kind) {
        case Half::Ascii:
        case Half::JisRoman: // differs from ASCII in two glyphs (yen, overline); read as ASCII
            for (char& ch : run)
                ch = static_cast<char>(ch & 0x7f);
            out += run;
            return true;
        case Half::JisKana: {
            std::string euc;
            for (char ch : run) {
                euc += '\x8e';
                euc += static_cast<char>(ch | 0x80);
            }
            return convert("EUC-JP", euc, out);
        }
        case Half::Single96:
        case Half::Double:
            if (!high) // a GL designation of these sets: the same characters a half lower
                for (char& ch : run)
                    ch = static_cast<char>(ch | 0x80);
            if (h.kind == Half::Double && run.size() % 2 != 0)
                return false;
            return convert(h.charset, run, out);
        }
        return false;
    };

    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b == 0x1b) {
            // Intermediate bytes 0x20-0x2f, then a final byte 0x30-0x7e.
            size_t j = i + 1;
            while (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x20
                   && static_cast<unsigned char>(in[j]) <= 0x2f)
                ++j;
            if (j >= in.size() || j == i + 1)
                return std::nullopt;
            const std::string inter = in.substr(i + 1, j - i - 1);
            const char final = in[j];
            i = j + 1;
            if (inter == "(") {
                if (final == 'B')
                    gl = {Half::Ascii};
                else if (final == 'J')
                    gl = {Half::JisRoman};
                else
                    return std::nullopt;
            } else if (inter == ")") {
                if (final == 'I')
                    gr = {Half::JisKana};
                else
                    return std::nullopt;
            } else if (inter == "-") {
                const char* cs = set96(final);
                if (!cs)
                    return std::nullopt;
                gr = {Half::Single96, cs};
            } else if (inter == "$(" || inter == "$)") {
                const char* cs = set94x94(final);
                if (!cs)
                    return std::nullopt;
                (inter == "$(" ? gl : gr) = {Half::Double, cs};
            } else if (inter == "%" && final == 'G') {
                // UTF-8 up to ESC % @ (or the end).
                const size_t end = in.find("\x1b%@", i);
                const std::string segment = in.substr(i, end == std::string::npos ? end : end - i);
                // Invalid UTF-8 comes back changed (replacement characters).
                const QByteArray raw = QByteArray::fromStdString(segment);
                if (QString::fromUtf8(raw).toUtf8() != raw)
                    return std::nullopt;
                out += segment;
                i = end == std::string::npos ? in.size() : end + 3;
            } else if (inter == "%/" && final >= '0' && final <= '4') {
                // Extended segment: two length bytes (M, L), the set's name, STX, the text.
                if (i + 2 > in.size())
                    return std::nullopt;
                const size_t length = (static_cast<unsigned char>(in[i]) & 0x7f) * 128
                    + (static_cast<unsigned char>(in[i + 1]) & 0x7f);
                i += 2;
                if (i + length > in.size())
                    return std::nullopt;
                const std::string segment = in.substr(i, length);
                i += length;
                const size_t stx = segment.find('\x02');
                if (stx == std::string::npos)
                    return std::nullopt;
                const char* cs = extendedSet(segment.substr(0, stx));
                if (!cs || !convert(cs, segment.substr(stx + 1), out))
                    return std::nullopt;
            } else {
                return std::nullopt; // an escape we do not know: the text cannot be trusted
            }
            continue;
        }
        if (b == 0x9b) {
            // Direction (CSI 1 ] / CSI 2 ] / CSI ]): says nothing about the characters.
            size_t j = i + 1;
            while (j < in.size() && in[j] != ']')
                ++j;
            if (j >= in.size())
                return std::nullopt;
            i = j + 1;
            continue;
        }
        if (b == '\t' || b == '\n') {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (b < 0x20 || (b >= 0x7f && b < 0xa0))
            return std::nullopt; // other controls are not allowed in compound text
        // A run of bytes of the same half.
        const bool high = b >= 0x80;
        size_t j = i;
        while (j < in.size()) {
            const auto c = static_cast<unsigned char>(in[j]);
            if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || (c >= 0x80) != high)
                break;
            ++j;
        }
        // The space is always ASCII: a GL double-byte set never holds it.
        const Half& h = high ? gr : gl;
        if (!high && h.kind == Half::Double) {
            size_t k = i;
            while (k < j) {
                if (in[k] == ' ') {
                    out += ' ';
                    ++k;
                    continue;
                }
                size_t e = k;
                while (e < j && in[e] != ' ')
                    ++e;
                if (!emitRun(h, in.substr(k, e - k), false))
                    return std::nullopt;
                k = e;
            }
        } else if (!emitRun(h, in.substr(i, j - i), high)) {
            return std::nullopt;
        }
        i = j;
    }
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

} // namespace tendelo
