// Titles in COMPOUND_TEXT as Xlib writes them for Xt programs, in the locales people use.
#include "platform/probe/x11/CompoundText.h"

#include <gtest/gtest.h>

using tendelo::decodeCompoundText;

namespace {

QByteArray bytes(const char* s, size_t n)
{
    // The explicit length keeps a NUL byte inside the input from ending it early.
    return QByteArray(s, static_cast<qsizetype>(n));
}
// Needs a string literal: sizeof counts the closing NUL, so "xclock" gives 7 and 6 is passed,
// while a pointer would give the pointer's own size. Rows split a literal after a hex escape where
// the next letter is a hex digit, as in "\xdc" "berwachung", or the escape would swallow it.
#define CT(literal) bytes(literal, sizeof(literal) - 1)

TEST(CompoundText, DecodesWhatClientsSend)
{
    const struct {
        const char* what;
        // In the Big5 row, \x80\x8b is the segment length, seven bits per byte: 0 * 128 + 11,
        // covering "big5-0", the \x02 and four bytes of text.
        QByteArray in;
        // Empty input must still give a value, an empty string, not a refusal.
        const char* utf8;
    } cases[] = {
        {"ASCII", CT("xclock"), "xclock"},
        {"Latin-1 in GR by default", CT("\xdc" "berwachung"), "Überwachung"},
        // What xclock -title "Überwachung – Test ✓" sets in a UTF-8 locale.
        {"UTF-8 segments", CT("\xdc" "berwachung \x1b%G\xe2\x80\x93\x1b%@ Test \x1b%G\xe2\x9c\x93\x1b%@"),
         "Überwachung – Test ✓"},
        {"UTF-8 to the end", CT("a \x1b%G\xe2\x9c\x93"), "a ✓"},
        {"ISO 8859-5", CT("\x1b-L\xbf\xe0\xd8\xd2\xd5\xe2"), "Привет"},
        {"ISO 8859-7", CT("\x1b-F\xd9\xec\xdd\xe3\xe1"), "Ωμέγα"},
        {"ISO 8859-2 then Latin-1 again", CT("\x1b-B\xa3\xf3" "d\xbc \x1b-A\xe9"), "Łódź é"},
        {"JIS X 0208 in GL", CT("\x1b$(B\x46\x7c\x4b\x5c\x1b(B!"), "日本!"},
        {"KS C 5601 in GR", CT("\x1b$)C\xc7\xd1\xb1\xb9"), "한국"},
        {"GB 2312 in GR", CT("\x1b$)A\xd6\xd0\xce\xc4 x"), "中文 x"},
        {"Big5 extended segment", CT("\x1b%/2\x80\x8b" "big5-0\x02\xa4\xa4\xa4\xe5"), "中文"},
        {"direction marks", CT("\x9b" "2]abc\x9b]"), "abc"},
        {"empty", QByteArray(), ""},
    };
    for (const auto& c : cases) {
        const auto out = decodeCompoundText(c.in);
        // ASSERT leaves the test at the first refused row, because the next line dereferences the
        // optional.
        ASSERT_TRUE(out.has_value()) << c.what;
        EXPECT_EQ(QString::fromUtf8(c.utf8), *out) << c.what;
    }
}

TEST(CompoundText, RefusesWhatItCannotRead)
{
    // A title we cannot read must match nothing, rather than something it was not.
    const struct {
        const char* what;
        QByteArray in;
    } cases[] = {
        {"unknown 96-set", CT("\x1b-Zabc\xe0")},
        {"unknown escape", CT("a\x1b~b")},
        {"escape cut short", CT("abc\x1b")},
        {"escape without final", CT("abc\x1b$(")},
        {"broken UTF-8 segment", CT("\x1b%G\xe2\x80\x1b%@")},
        {"odd double-byte run", CT("\x1b$)C\xc7\xd1\xb1")},
        {"C0 control", CT("a\x01" "b")},
        {"C1 control", CT("a\x85" "b")},
        {"extended segment longer than the text", CT("\x1b%/2\x80\x7f" "big5-0\x02\xa4")},
        {"unknown extended set", CT("\x1b%/2\x80\x87" "nope-0\x02\xa4\xa4")},
    };
    // EXPECT lets the remaining rows run after a failure.
    for (const auto& c : cases)
        EXPECT_FALSE(decodeCompoundText(c.in).has_value()) << c.what;
}

} // namespace
