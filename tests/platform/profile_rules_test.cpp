// What a profile file reads and writes: tables of file bytes against values, through the real
// ProfileFile on real files.

#include "ProfileTestSupport.h"

#include "platform/profile/ProfileFile.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using tendelo::ProfileFile;
using namespace tendelo::testing;

namespace {

// One row of the read table: the bytes put on disk, the section and key asked for, and the text
// `read` must give. Rows run in separate scratch directories, so none can see another's file.
struct ReadCase {
    // Also becomes the test's name once the characters that are neither letters nor digits are
    // turned into '_', so two names must not differ in punctuation alone.
    const char* name;
    // An empty string is not the same as nullopt: it still creates a file, one of zero bytes.
    std::optional<std::string> file; // nullopt: no file at all
    // Passed to `read` as it stands. Some rows give it blanks around or another letter case than
    // the file has, to show that the look-up evens these out.
    QString section;
    QString key;
    QString expected; // the fallback is "<none>"
};

// Passed as the fallback in the table, so a missing key gives this text while a key stored without
// a value gives "". With an empty fallback the two could not be told apart.
const QString kNone = QStringLiteral("<none>");

// Files with the line ends and encodings Windows tools leave behind.
const std::string kLoneCr = "[a]\r\nk1=v1\nk2=v2\rk3=v3\r\n";
// No LF anywhere: a reader that splits at LF alone would see one long line here, and neither the
// key `pfad` nor the second section.
const std::string kCrOnly = "[Tester]\rprogi=Editor\rpfad=/usr/bin/ed\r[Teser]\rapplication=ed\r";
// Six lines when split by hand: "[A]" ended by LF, "x=1" by CRLF, an empty line by a lone CR,
// "[B]" by a lone CR, "y=2" by LF and "z=3" by CRLF. The first break is LF, which the write table
// relies on for the ends of new lines.
const std::string kMixed = "[A]\nx=1\r\n\r[B]\ry=2\nz=3\r\n";
// Shared by the read and the write table, so a change here must be repeated in the expected bytes
// of the write rows. It holds blanks around a key and its value, characters beyond ASCII, and one
// that takes a surrogate pair in UTF-16.
const std::string kUtf16Settings = utf16File("[Tester]\r\nprogi=Unbenannt - Editor\r\n  Logfile = yes \r\n"
                                             "[Teser]\r\napplication=Größe € \xF0\x9F\x98\x80\r\n");

// Builds the rows of the read table. For names, ASCII letters match in either case but others must
// match exactly: "ÄRGER" finds "[Ärger]", "ärger" does not. For duplicates the first one counts,
// even if it lacks the key: with "[A] x=1 [a] k=2", asking A for k gives the fallback.
std::vector<ReadCase> readCases()
{
    // The plain file the first rows share: two sections with LF ends and no key in common, so a
    // key found in the wrong section shows up at once.
    const std::string two = "[Tester]\nprogi=Editor\npfad=/usr/bin/ed\n[Teser]\napplication=ed\n";
    // Bytes that form no valid UTF-8 are decoded one by one: ED A0 80 gives "í", a no-break space
    // and "€", and the cut-off E2 82 gives "â‚", while a valid C3 A4 beside a bare E4 gives "ää".
    // In a UTF-16LE file of odd length the last byte counts as a character of its own, so "k=v"
    // followed by the single byte 'x' reads as "vx".
    return {
        {"no file", std::nullopt, "Tester", "progi", kNone},
        {"empty file", "", "Tester", "progi", kNone},
        {"plain", two, "Tester", "pfad", "/usr/bin/ed"},
        {"second section", two, "Teser", "application", "ed"},
        {"missing section", two, "Other", "progi", kNone},
        {"missing key", two, "Tester", "Alpha", kNone},
        {"key of another section", two, "Teser", "progi", kNone},
        {"empty value is a value", "[A]\nk=\n", "A", "k", ""},
        {"CRLF", "[A]\r\nk=v\r\nz=w\r\n", "A", "k", "v"},
        {"CRLF last line", "[A]\r\nk=v\r\n", "A", "k", "v"},
        {"no final line break", "[A]\nk=v", "A", "k", "v"},
        {"bare CR at the very end", "[A]\nk=v\r", "A", "k", "v"},
        {"byte-order mark", "\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
        {"blanks around everything", "  [ A ]  \n \t k \t= \t v w \t\n", "A", "k", "v w"},
        {"letter case of names", "[tEsTeR]\nPROGI=x\n", "Tester", "progi", "x"},
        {"letter case of the value kept", "[A]\nk=Yes\n", "A", "k", "Yes"},
        {"double quotes", "[A]\nk=\"  a b  \"\n", "A", "k", "  a b  "},
        {"single quotes", "[A]\nk=' x '\n", "A", "k", " x "},
        {"quotes not matching", "[A]\nk=\"x'\n", "A", "k", "\"x'"},
        {"one quote alone", "[A]\nk=\"\n", "A", "k", "\""},
        {"only the outer pair goes", "[A]\nk=\"\"x\"\"\n", "A", "k", "\"x\""},
        {"inner quotes kept", "[A]\nk=say \"hi\"\n", "A", "k", "say \"hi\""},
        {"equals sign in value", "[A]\nk=a=b\n", "A", "k", "a=b"},
        {"first duplicate key wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
        {"first duplicate section wins", "[A]\nx=1\n[a]\nk=2\n", "A", "k", kNone},
        {"first duplicate section's key", "[A]\nk=1\n[B]\n[A]\nk=2\n", "A", "k", "1"},
        {"key before any section", "k=1\n[A]\n", "A", "k", kNone},
        {"stray lines ignored", "[A]\n; comment\ngarbage\n\n# k=no\nk=v\n", "A", "k", "v"},
        {"open bracket without close is no section", "[A]\n[B\nk=v\n", "A", "k", "v"},
        {"text after the header", "[A] ; note\nk=v\n", "A", "k", "v"},
        {"bracket inside a section name", "[a]b]\nk=v\n", "a]b", "k", "v"},
        {"section name with blanks inside", "[Last Restart]\nk=v\n", "last restart", "k", "v"},
        {"asked name with blanks around", "[A]\nk=v\n", "  A\t", " k ", "v"},
        {"timestamp key", "[Logfile]\n12/15/26 13:05:09=Running\n", "Logfile", "12/15/26 13:05:09",
         "Running"},
        {"leading blank of a value dropped", "[Logfile]\nt= ### Tendelo is restarting ###\n", "Logfile",
         "t", "### Tendelo is restarting ###"},
        // Encodings: valid UTF-8 as UTF-8, every other byte as Windows-1252.
        {"UTF-8 value", "[A]\nk=Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\n", "A", "k",
         QString::fromUtf8("Größe € \xF0\x9F\x98\x80")},
        {"Latin-1 value", "[A]\nk=M\xFCller \xE9t\xE9\n", "A", "k", QString::fromUtf8("Müller été")},
        {"Windows-1252 only bytes", "[A]\nk=\x80 \x93q\x94 \x85\n", "A", "k", QString::fromUtf8("€ “q” …")},
        {"bytes Windows-1252 leaves undefined", "[A]\nk=\x81\x8D\n", "A", "k", QString::fromUtf8("\xC2\x81\xC2\x8D")},
        {"UTF-8 and Latin-1 in one value", "[A]\nk=\xC3\xA4\xE4\n", "A", "k", QString::fromUtf8("ää")},
        {"overlong form is not UTF-8", "[A]\nk=\xC0\xAF\n", "A", "k", QString::fromUtf8("À¯")},
        {"encoded surrogate is not UTF-8", "[A]\nk=\xED\xA0\x80\n", "A", "k", QString::fromUtf8("í\xC2\xA0€")},
        {"cut-off sequence at the end", "[A]\nk=a\xE2\x82\n", "A", "k", QString::fromUtf8("aâ‚")},
        {"Latin-1 section and key", "[Gr\xF6\xDF" "e]\nH\xF6he=1\n", "Größe", "Höhe", "1"},
        {"UTF-8 names, ASCII letter case", "[\xC3\x84rger]\nk=1\n", QString::fromUtf8("ÄRGER"), "K", "1"},
        {"non-ASCII letter case counts", "[\xC3\x84rger]\nk=1\n", QString::fromUtf8("ärger"), "k", kNone},
        // Line ends as Windows reads them: LF, CRLF and a lone CR each end a line.
        {"lone CR ends the value", kLoneCr, "a", "k2", "v2"},
        {"key after a lone CR", kLoneCr, "a", "k3", "v3"},
        {"key before a lone CR", kLoneCr, "a", "k1", "v1"},
        {"CR only", kCrOnly, "Tester", "pfad", "/usr/bin/ed"},
        {"CR only, second section", kCrOnly, "Teser", "application", "ed"},
        {"CR only, first section ends at the second", kCrOnly, "Tester", "application", kNone},
        {"mixed line ends", kMixed, "B", "y", "2"},
        {"CR CR is an empty line", "[A]\rx=1\r\r\ny=2", "A", "y", "2"},
        // UTF-16LE with its byte-order mark, as Windows saves "Unicode" text.
        {"UTF-16LE CRLF", kUtf16Settings, "Tester", "progi", "Unbenannt - Editor"},
        {"UTF-16LE letter case and blanks", kUtf16Settings, "TESTER", "logfile", "yes"},
        {"UTF-16LE non-ASCII value", kUtf16Settings, "Teser", "application",
         QString::fromUtf8("Größe € \xF0\x9F\x98\x80")},
        {"UTF-16LE non-ASCII names", utf16File("[Größe]\r\nHöhe=1\r\n"), QString::fromUtf8("GRöße"),
         QString::fromUtf8("HöHE"), "1"},
        {"UTF-16LE quotes", utf16File("[A]\r\nk = \" v \" \r\n"), "A", "k", " v "},
        {"UTF-16LE missing key", kUtf16Settings, "Tester", "method", kNone},
        {"UTF-16LE lone CR and LF", utf16File("[A]\rx=1\ny=2\r"), "A", "y", "2"},
        {"UTF-16LE surrogate without partner kept", utf16File("[A]\r\nk=") + std::string("\x00\xD8", 2)
                                                          + utf16Units("z\r\n"),
         "A", "k", QString(QChar(0xD800)) + "z"},
        {"UTF-16LE cut short by one byte", utf16File("[A]\r\nk=v") + "x", "A", "k", "vx"},
        {"UTF-16LE '=' as the lone last byte", utf16File("[A]\r\nk") + "=", "A", "k", ""},
        {"UTF-16LE without byte-order mark is not taken for UTF-16", utf16Units("[A]\r\nk=v\r\n"), "A", "k",
         kNone},
    };
}

// GoogleTest finds this overload by the argument's type, as it stands in the same namespace.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Needs no members: it ties the row type to the test, and the scratch directory is made in the
// test body.
class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

// Runs once for each row of `readCases`. Stored values and missing ones go through the same
// comparison, since a missing one is expected to come back as the fallback.
TEST_P(ProfileRead, GivesStoredValueOrFallback)
{
    // A reference is enough, because GoogleTest keeps the parameter for as long as the test runs.
    const ReadCase& c = GetParam();
    ScratchDir dir;
    if (c.file)
        putFile(dir.file("p.ini"), *c.file);
    // Made whether or not the file exists: a profile on a missing path is a valid object whose
    // reads give the fallback.
    const ProfileFile profile(dir.qfile("p.ini"));
    EXPECT_EQ(profile.read(c.section, c.key, kNone), c.expected);
}

// The third argument names the tests after their rows instead of by number, so that one row can be
// picked with a filter and a failure says which it was.
INSTANTIATE_TEST_SUITE_P(Table, ProfileRead, ::testing::ValuesIn(readCases()),
                         [](const auto& info) {
                             std::string n;
                             // GoogleTest accepts only letters, digits and underscores here: "CR
                             // only, second section" becomes "CR_only__second_section". The cast
                             // is needed because `isalnum` is undefined for a negative `char`.
                             for (char ch : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// The limit counts UTF-16 units of the decoded value, not bytes of the file: 3000 euro signs take
// 9000 bytes and still give 2047 characters.
TEST(ProfileReadLimits, ValueIsCutAt2047UnitsWithoutSplittingACharacter)
{
    ScratchDir dir;
    // Made once, before the file exists, and used for all the rows below. Each row puts new bytes
    // at the same path, so a read that answered from what an earlier call had loaded would fail.
    const ProfileFile profile(dir.qfile("p.ini"));
    const std::string smile = "\xF0\x9F\x98\x80"; // two UTF-16 units
    // The two pair rows sit on either side of the edge. After 2046 units a pair would end at 2048,
    // so it is dropped whole and 2046 units remain; after 2045 it ends at exactly 2047 and stays.
    // In both the "z" behind it is lost, so nothing later is moved up into the free unit.
    struct {
        const char* name;
        std::string value;
        QString expected;
    } cases[] = {
        {"exactly 2047", std::string(2047, 'x'), QString(2047, 'x')},
        {"longer", std::string(5000, 'y'), QString(2047, 'y')},
        {"pair would cross the limit", std::string(2046, 'x') + smile + "z", QString(2046, 'x')},
        {"pair ends at the limit", std::string(2045, 'x') + smile + "z",
         QString(2045, 'x') + QString::fromUtf8(smile.c_str())},
        {"three-byte characters", [] { std::string s; for (int i = 0; i < 3000; ++i) s += "\xE2\x82\xAC"; return s; }(),
         QString(2047, QChar(0x20AC))},
        {"8-bit bytes", std::string(3000, '\xE9'), QString(2047, QChar(0xE9))},
    };
    for (const auto& c : cases) {
        // Replaces the file of the row before; the line break shows that the cut comes from the
        // limit and not from the end of the file.
        putFile(dir.file("p.ini"), "[A]\nk=" + c.value + "\n");
        const QString got = profile.read("A", "k", kNone);
        // Compared before the text, so that an error of one unit can be read off as two numbers
        // rather than searched for in two strings of some 2000 characters.
        EXPECT_EQ(got.size(), c.expected.size()) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A path that cannot be read as a profile is treated like a missing one: the caller gets its
// fallback and no error.
TEST(ProfileReadLimits, PathsThatAreNoFileGiveTheFallback)
{
    ScratchDir dir;
    ::mkdir(dir.file("adir").c_str(), 0755);
    // An ordinary open of a FIFO for reading waits until someone opens it for writing. Nobody does
    // so here, so a reader that opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0); // must not block the reader
    // A regular file used as if it were a directory: opening "plain/below" fails for another
    // reason (ENOTDIR) than opening "missing" (ENOENT).
    putFile(dir.file("plain"), "x");
    for (const char* p : {"adir", "fifo", "missing", "plain/below"})
        EXPECT_EQ(ProfileFile(dir.qfile(p)).read("A", "k", kNone), kNone) << p;
}

// ---------------------------------------------------------------------------------------------

enum class Way { Created, Appended, Rewritten, Untouched };

// One row of the write table: the file before, one call to `write`, and the whole file after it.
// Comparing the whole file shows that bytes the call had no business with are kept.
struct WriteCase {
    const char* name;
    // With nullopt the write has to create the file. An empty string gives an existing file of
    // zero bytes, which is appended to and keeps its inode.
    std::optional<std::string> before;
    QString section;
    QString key;
    // Handed to `write` unchanged. It may hold line breaks, which must come out as blanks, one for
    // each character: "a\r\nb\n" is stored as "a  b ", since a break kept in the value would start
    // a new line of the file.
    QString value;
    // The exact bytes, line ends and byte-order mark included. For an untouched file it repeats
    // `before`.
    std::string after;
    // How the bytes came to be there, which the content alone does not show. The test judges it by
    // the inode and, for an untouched file, by the modification time as well.
    Way way;
};

// Builds the rows of the write table. Text that goes at the very end is appended to the file; a
// change further up gives a rewritten one. A new key goes below the last key of its section, ahead
// of blank lines and notes that follow, or right below the header if there is no key yet.
std::vector<WriteCase> writeCases()
{
    // A replaced value keeps the text up to '=': "x = a  b" set to "a b" becomes "x =a b". New
    // lines take the file's first break, with one exception: in "[A]\ra=1\n\n[B]\r" a new "b=2\r"
    // would join the LF of the empty line into one CRLF and swallow that line, so "b=2\r\n" is
    // written. In UTF-16LE a lone last byte is completed to a full unit: "a=1" and the byte 'x'
    // become "a=1x" before the new line follows.
    return {
        {"new file", std::nullopt, "Tester", "progi", "Editor", "[Tester]\nprogi=Editor\n", Way::Created},
        {"empty file", "", "A", "k", "v", "[A]\nk=v\n", Way::Appended},
        {"replace where it stands", "[A]\nk=old\nz=1\n", "A", "k", "new", "[A]\nk=new\nz=1\n", Way::Rewritten},
        {"replace keeps the text before '='", "[a]\r\n  K \t=  old  \r\nz=1\r\n", "A", "k", "new",
         "[a]\r\n  K \t=new\r\nz=1\r\n", Way::Rewritten},
        {"replace on a last line without break", "[A]\nk=old", "A", "k", "new", "[A]\nk=new", Way::Rewritten},
        {"replace the first of duplicates", "[A]\nk=1\nk=2\n", "A", "k", "3", "[A]\nk=3\nk=2\n", Way::Rewritten},
        {"replace in the first of duplicate sections", "[A]\nk=1\n[A]\nk=2\n", "A", "k", "3",
         "[A]\nk=3\n[A]\nk=2\n", Way::Rewritten},
        {"same value leaves the file alone", "[A]\nk=same\n", "A", "k", "same", "[A]\nk=same\n", Way::Untouched},
        {"new key after the section's last key", "[A]\na=1\n\n; note\n[B]\nb=1\n", "A", "c", "3",
         "[A]\na=1\nc=3\n\n; note\n[B]\nb=1\n", Way::Rewritten},
        {"new key in a section without keys", "[A]\n; note\n[B]\nb=1\n", "A", "k", "v",
         "[A]\nk=v\n; note\n[B]\nb=1\n", Way::Rewritten},
        {"new key at the end of the last section", "[A]\na=1\n[B]\nb=1\n", "B", "c", "2",
         "[A]\na=1\n[B]\nb=1\nc=2\n", Way::Appended},
        {"new key after a last line without break", "[A]\na=1", "A", "b", "2", "[A]\na=1\nb=2\n", Way::Appended},
        {"new key under a bare last header", "[A]", "A", "k", "v", "[A]\nk=v\n", Way::Appended},
        {"new key before trailing blank lines", "[A]\na=1\n\n", "A", "b", "2", "[A]\na=1\nb=2\n\n", Way::Rewritten},
        {"new section at the end", "[A]\na=1\n", "B", "b", "2", "[A]\na=1\n[B]\nb=2\n", Way::Appended},
        {"new section after a last line without break", "[A]\na=1", "B", "b", "2", "[A]\na=1\n[B]\nb=2\n",
         Way::Appended},
        {"new section after stray text", "junk", "A", "k", "v", "junk\n[A]\nk=v\n", Way::Appended},
        {"CRLF file gets CRLF lines", "[A]\r\na=1\r\n", "B", "b", "2", "[A]\r\na=1\r\n[B]\r\nb=2\r\n", Way::Appended},
        {"first line break decides", "[A]\r\na=1\nz=2\n", "A", "b", "3", "[A]\r\na=1\nz=2\nb=3\r\n", Way::Appended},
        {"CRLF file without final break", "[A]\r\na=1", "A", "b", "2", "[A]\r\na=1\r\nb=2\r\n", Way::Appended},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\na=1\n", "A", "a", "2", "\xEF\xBB\xBF[A]\na=2\n", Way::Rewritten},
        {"byte-order mark alone", "\xEF\xBB\xBF", "A", "k", "v", "\xEF\xBB\xBF[A]\nk=v\n", Way::Appended},
        {"8-bit bytes elsewhere kept, new text UTF-8", "[A]\nn=M\xFCller\n[B]\nx=1\n", "A", "k",
         QString::fromUtf8("Größe"), "[A]\nn=M\xFCller\nk=Gr\xC3\xB6\xC3\x9F" "e\n[B]\nx=1\n", Way::Rewritten},
        {"line breaks become blanks", std::nullopt, "s\rt", "x\ny", "a\r\nb\n", "[s t]\nx y=a  b \n", Way::Created},
        {"value written unchanged", "[L]\n", "L", "12/15/26 13:05:09", " ### Tendelo is restarting ###",
         "[L]\n12/15/26 13:05:09= ### Tendelo is restarting ###\n", Way::Appended},
        {"quotes and '=' written unchanged", "[A]\nk=1\n", "A", "k", "\"a=b\"", "[A]\nk=\"a=b\"\n", Way::Rewritten},
        {"names trimmed in new lines", std::nullopt, " A ", "\tk ", "v", "[A]\nk=v\n", Way::Created},
        {"letter case of the file's names kept", "[TESTER]\nPROGI=a\nz=1\n", "Tester", "progi", "b",
         "[TESTER]\nPROGI=b\nz=1\n", Way::Rewritten},
        // The value a read gives decides whether the file already holds it.
        {"same value, blanks around '='", "[A]\nx = 1\n", "A", "x", "1", "[A]\nx = 1\n", Way::Untouched},
        {"same value, quoted to keep its blank", "[A]\nx=\" 1\"\n", "A", "x", " 1", "[A]\nx=\" 1\"\n",
         Way::Untouched},
        {"a blank that reading drops changes nothing", "[A]\nx=1\n", "A", "x", "1 ", "[A]\nx=1\n", Way::Untouched},
        {"same value, quotes dropped by reading", "[A]\nx='1'\n", "A", "x", "1", "[A]\nx='1'\n", Way::Untouched},
        {"same value, 8-bit in the file", "[A]\nn = M\xFCller\n", "A", "n", QString::fromUtf8("Müller"),
         "[A]\nn = M\xFCller\n", Way::Untouched},
        {"inner blanks count", "[A]\nx = a  b\n", "A", "x", "a b", "[A]\nx =a b\n", Way::Rewritten},
        // Line ends: only the line concerned changes, new lines take the file's first line break.
        {"lone CR, replace", kLoneCr, "a", "k2", "new", "[a]\r\nk1=v1\nk2=new\rk3=v3\r\n", Way::Rewritten},
        {"lone CR, replace the key after it", kLoneCr, "a", "k3", "new", "[a]\r\nk1=v1\nk2=v2\rk3=new\r\n",
         Way::Rewritten},
        {"lone CR, new key", kLoneCr, "a", "k4", "4", kLoneCr + "k4=4\r\n", Way::Appended},
        {"CR only, replace", kCrOnly, "Tester", "progi", "vi",
         "[Tester]\rprogi=vi\rpfad=/usr/bin/ed\r[Teser]\rapplication=ed\r", Way::Rewritten},
        {"CR only, new key in the first section", kCrOnly, "Tester", "Alpha", "50",
         "[Tester]\rprogi=Editor\rpfad=/usr/bin/ed\rAlpha=50\r[Teser]\rapplication=ed\r", Way::Rewritten},
        {"CR only, new key in the last section", kCrOnly, "Teser", "x", "1", kCrOnly + "x=1\r", Way::Appended},
        {"CR only, new section", kCrOnly, "Neu", "k", "v", kCrOnly + "[Neu]\rk=v\r", Way::Appended},
        {"CR only without final break", "[A]\ra=1", "A", "b", "2", "[A]\ra=1\rb=2\r", Way::Appended},
        {"mixed, new key", kMixed, "A", "w", "0", "[A]\nx=1\r\nw=0\n\r[B]\ry=2\nz=3\r\n", Way::Rewritten},
        {"mixed, replace", kMixed, "B", "y", "5", "[A]\nx=1\r\n\r[B]\ry=5\nz=3\r\n", Way::Rewritten},
        {"a new lone CR never joins the LF of an empty line", "[A]\ra=1\n\n[B]\r", "A", "b", "2",
         "[A]\ra=1\nb=2\r\n\n[B]\r", Way::Rewritten},
        // UTF-16LE files stay UTF-16LE, byte-order mark and CRLF included.
        {"UTF-16LE, replace", kUtf16Settings, "Tester", "progi", "Editor",
         utf16File("[Tester]\r\nprogi=Editor\r\n  Logfile = yes \r\n[Teser]\r\napplication=Größe € \xF0\x9F\x98\x80\r\n"),
         Way::Rewritten},
        {"UTF-16LE, non-ASCII value", kUtf16Settings, "Tester", "progi", QString::fromUtf8("Zürich € \xF0\x9F\x98\x80"),
         utf16File("[Tester]\r\nprogi=Zürich € \xF0\x9F\x98\x80\r\n  Logfile = yes \r\n[Teser]\r\napplication=Größe € "
                   "\xF0\x9F\x98\x80\r\n"),
         Way::Rewritten},
        {"UTF-16LE, new key at the end", kUtf16Settings, "Teser", QString::fromUtf8("Größe"), QString::fromUtf8("groß"),
         kUtf16Settings + utf16Units("Größe=groß\r\n"), Way::Appended},
        {"UTF-16LE, new key in the first section", kUtf16Settings, "Tester", "Alpha", "155",
         utf16File("[Tester]\r\nprogi=Unbenannt - Editor\r\n  Logfile = yes \r\nAlpha=155\r\n[Teser]\r\napplication=Größe "
                   "€ \xF0\x9F\x98\x80\r\n"),
         Way::Rewritten},
        {"UTF-16LE, new section", kUtf16Settings, "Neu", "k", "v", kUtf16Settings + utf16Units("[Neu]\r\nk=v\r\n"),
         Way::Appended},
        {"UTF-16LE, same value with blanks", kUtf16Settings, "Tester", "Logfile", "yes", kUtf16Settings,
         Way::Untouched},
        {"UTF-16LE, LF file gets LF", utf16File("[A]\na=1\n"), "A", "b", "2", utf16File("[A]\na=1\nb=2\n"),
         Way::Appended},
        {"UTF-16LE, lone CR", utf16File("[A]\ra=1\rb=2\r"), "A", "a", "9", utf16File("[A]\ra=9\rb=2\r"),
         Way::Rewritten},
        {"UTF-16LE, no final break", utf16File("[A]\r\na=1"), "A", "b", "2", utf16File("[A]\r\na=1\r\nb=2\r\n"),
         Way::Appended},
        {"UTF-16LE, byte-order mark alone", "\xFF\xFE", "A", "k", "v", utf16File("[A]\r\nk=v\r\n"), Way::Appended},
        {"UTF-16LE '=' as the lone last byte", utf16File("[A]\r\nk") + "=", "A", "k", "v", utf16File("[A]\r\nk=v"),
         Way::Rewritten},
        {"UTF-16LE cut short by one byte", utf16File("[A]\r\na=1") + "x", "A", "b", "2",
         utf16File("[A]\r\na=1x\r\nb=2\r\n"), Way::Appended},
    };
}

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

// One call of `write` per row, judged three times: by the bytes, by what else lies in the
// directory, and by the file's identity.
TEST_P(ProfileWrite, ChangesOnlyWhatItMust)
{
    const WriteCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("p.ini");
    // Stays zero when the row starts without a file; the `Created` branch below therefore compares
    // nothing with it.
    struct stat before {};
    if (c.before) {
        putFile(path, *c.before);
        // Taken after the file is filled and before the write, so that the later comparison sees
        // the effect of `write` alone. An assertion, because the checks below mean nothing without
        // it.
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
    }
    ProfileFile profile(QString::fromStdString(path));
    // The only call that may change the file between the two `stat` calls.
    profile.write(c.section, c.key, c.value);

    EXPECT_EQ(visible(fileBytes(path)), visible(c.after));
    // A rewritten file is a new one that takes the old one's place, so the name it was first
    // written under has to be gone by now.
    EXPECT_EQ(dir.entries(), std::set<std::string>{"p.ini"}) << "a temporary file was left behind";
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // An append must go to the existing file, and a change in the middle must come as a new file,
    // so that the old content is not overwritten piece by piece.
    switch (c.way) {
    case Way::Created:
        break;
    case Way::Appended:
    case Way::Untouched:
        // Same inode: the file was appended to (or not written at all), never replaced.
        EXPECT_EQ(after.st_ino, before.st_ino);
        break;
    case Way::Rewritten:
        // A new file made while the old one still exists cannot have the same inode number, so an
        // equal number means that the old file was written over in place.
        EXPECT_NE(after.st_ino, before.st_ino);
        break;
    }
    // The inode cannot tell an untouched file from one that was written in place with the same
    // bytes. The modification time is compared for that, seconds and nanoseconds both.
    if (c.way == Way::Untouched) {
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

// Names the tests as for the read table; the row names must stay distinct here too once
// punctuation is replaced.
INSTANTIATE_TEST_SUITE_P(Table, ProfileWrite, ::testing::ValuesIn(writeCases()),
                         [](const auto& info) {
                             std::string n;
                             for (char ch : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// Key lines after `head` up to exactly `upTo` characters, each ended by `eol`.
std::string fillTo(std::string head, std::size_t upTo, const std::string& eol)
{
    // Adds nothing if `head` is already long enough. Otherwise the gap must have room for a key
    // and its line end, or the subtraction below would wrap around.
    for (int i = 0; head.size() < upTo; ++i) {
        const std::string key = "f" + std::to_string(i) + "=";
        // Counted anew for each line, because the keys grow from "f0=" to "f1000=" and beyond, so
        // the lines are not of one length.
        const std::size_t room = upTo - head.size();
        // While 64 bytes or more are free the line gets 20 filling characters, 28 bytes at most
        // for the sizes used here, so at least 36 stay free for the last line. That one takes up
        // the rest exactly: with 50 bytes free, "f9=" and CRLF, it gets 50 - 3 - 2 = 45.
        head += key + std::string(room >= 64 ? 20 : room - key.size() - eol.size(), 'x') + eol;
    }
    return head;
}

// A file is read 64 KiB at a time: a line break, a CRLF pair or a line that crosses a read counts
// as it would in one piece.
TEST(ProfileBigFiles, LinesAcrossReads)
{
    // The positions below are counted from this size. If the reader's block size changes, this has
    // to change with it, or the breaks no longer fall on the edge of a read.
    constexpr std::size_t kRead = 64 * 1024;
    // CR the last byte of the first read, its LF the first of the next.
    const std::string crlfHead = fillTo("[A]\r\n", kRead - 1 - 6, "\r\n") + "last=1";
    // The filling ends at 65529 bytes and "last=1" adds 6, so the CR stands at offset 65535, the
    // last of the first read, and the LF at 65536. A reader that took them for two breaks would
    // see an empty line between them.
    const std::string crlfSplit = crlfHead + "\r\n[B]\r\nb=1\r\n";
    // A lone CR the last byte of the first read.
    const std::string loneCr = fillTo("[A]\r", kRead - 1 - 6, "\r") + "last=1\rnext=2\r[B]\rb=1\r";
    // UTF-16LE: the CR unit the last two bytes of the first read (the byte-order mark takes two).
    const std::string wideText = fillTo("[A]\r\n", kRead / 2 - 1 - 1 - 6, "\r\n") + "last=1";
    // Counted in units of two bytes: 32760 of filling and 6 for "last=1" make 65532 bytes, 65534
    // with the byte-order mark. The CR fills offsets 65534 and 65535, and the LF opens the next
    // read.
    const std::string wideSplit = utf16File(wideText + "\r\n[B]\r\nb=1\r\n");
    // One line longer than several reads.
    const std::string longLine = "[A]\nlong=" + std::string(200000, 'x') + "\nk=v\n";
    // Checks the arithmetic above: if a break missed the edge by one byte, the cases would still
    // pass without testing what they are for.
    ASSERT_EQ(crlfSplit.substr(kRead - 1, 2), "\r\n");
    // The length is given because the text holds zero bytes; without it the string would end at
    // the first of them.
    ASSERT_EQ(wideSplit.substr(kRead - 2, 4), std::string("\r\0\n\0", 4));

    // Each row writes once and then reads another key of section A, so that a write at the edge
    // which damaged a neighbouring line is noticed. The 200000 characters of the long line reach
    // into a fourth read; read back, they are cut to `MaxValueLength`.
    const struct {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
        const char* readKey; // a key of section A ...
        QString readValue;   // ... and what it reads after the write
    } cases[] = {
        {"CRLF across reads, new key", crlfSplit, "A", "new", "2", crlfHead + "\r\nnew=2\r\n[B]\r\nb=1\r\n", "last", "1"},
        {"CRLF across reads, replace", crlfSplit, "A", "last", "3", crlfHead.substr(0, crlfHead.size() - 1) + "3\r\n[B]\r\nb=1\r\n",
         "f0", QString(20, 'x')},
        {"lone CR at the end of a read", loneCr, "A", "last", "3",
         fillTo("[A]\r", kRead - 1 - 6, "\r") + "last=3\rnext=2\r[B]\rb=1\r", "next", "2"},
        {"UTF-16LE CRLF across reads", wideSplit, "A", "new", "2",
         utf16File(wideText + "\r\nnew=2\r\n[B]\r\nb=1\r\n"), "last", "1"},
        {"a line longer than a read, replaced", longLine, "A", "long", "short", "[A]\nlong=short\nk=v\n", "k", "v"},
        {"a line longer than a read, key after it", longLine, "A", "z", "1", longLine + "z=1\n", "long",
         QString(ProfileFile::MaxValueLength, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each row, so that a write starts from that row's bytes only.
        ScratchDir dir;
        putFile(dir.file("p.ini"), c.before);
        ProfileFile profile(dir.qfile("p.ini"));
        profile.write(c.section, c.key, c.value);
        const std::string after = fileBytes(dir.file("p.ini"));
        // Compared with `==` inside EXPECT_TRUE, so a failure reports the offset of the first
        // difference instead of printing two files of 64 KiB or more.
        EXPECT_TRUE(after == c.after) << "differs from byte "
                                      << std::mismatch(after.begin(), after.end(), c.after.begin(), c.after.end()).first - after.begin()
                                      << " of " << after.size() << " (expected " << c.after.size() << ")";
        // Reads back through the same object that wrote, past the same edge of a read.
        EXPECT_EQ(profile.read(c.section, c.key, kNone), c.value);
        EXPECT_EQ(profile.read("A", c.readKey, kNone), c.readValue);
        // Section B lies behind the edge and must still be found with its value. The file with the
        // long line has no such section, hence the fallback for it.
        EXPECT_EQ(profile.read("B", "b", kNone), c.before == longLine ? kNone : QStringLiteral("1"));
    }
}

// What one call writes, the next call reads; the files the program keeps grow as designed.
TEST(ProfileWriteThenRead, SettingsAndLogLayouts)
{
    ScratchDir dir;
    ProfileFile settings(dir.qfile("tdset.ini"));
    const char* keys[] = {"progi", "pfad", "Logfile", "Alpha", "method"};
    const char* values[] = {"Untitled - Editor", "/opt/editor/bin/editor", "yes", "155", "normal"};
    // The order of the calls is the order in the file: the first one creates the file with its
    // section, and each later key goes below the one before.
    for (int i = 0; i < 5; ++i)
        settings.write("Tester", keys[i], values[i]);
    settings.write("Teser", "application", "editor");
    EXPECT_EQ(fileBytes(dir.file("tdset.ini")),
              "[Tester]\nprogi=Untitled - Editor\npfad=/opt/editor/bin/editor\nLogfile=yes\nAlpha=155\n"
              "method=normal\n[Teser]\napplication=editor\n");
    // A second save replaces values where they stand; a hand-added key survives.
    {
        // Adds a line the way a user with an editor would, just before the next header, which
        // makes it the last key of "Tester".
        std::string text = fileBytes(dir.file("tdset.ini"));
        text.insert(text.find("[Teser]"), "timing=90000\n");
        putFile(dir.file("tdset.ini"), text);
    }
    // The same object goes on after the file was changed behind its back. It has to work from the
    // current bytes, or the line added by hand would be lost in this write.
    settings.write("Tester", "Alpha", "50");
    settings.write("Teser", "application", QString::fromUtf8("éditeur"));
    EXPECT_EQ(settings.read("Tester", "Alpha", ""), "50");
    // The fallback differs from the stored number on purpose: 160000 here would mean that the
    // added line was not found.
    EXPECT_EQ(settings.read("Tester", "timing", "160000"), "90000");
    EXPECT_EQ(settings.read("Teser", "application", ""), QString::fromUtf8("éditeur"));
    // Alpha and application have new values at their old places, and `timing` is still there. The
    // literal is split after \xA9 because the "d" that follows is a hexadecimal digit and would be
    // taken into the escape.
    EXPECT_EQ(fileBytes(dir.file("tdset.ini")),
              "[Tester]\nprogi=Untitled - Editor\npfad=/opt/editor/bin/editor\nLogfile=yes\nAlpha=50\n"
              "method=normal\ntiming=90000\n[Teser]\napplication=\xC3\xA9" "diteur\n");

    // A log is kept in the same format, with the time as the key and the message as the value, so
    // each entry is an ordinary `write`.
    ProfileFile log(dir.qfile("Tendelo.log"));
    // The blank at the front of the value goes into the file, although a read would drop it.
    log.write("Logfile", "12/15/26 13:05:09", " ### Tendelo is restarting ###");
    log.write("Logfile", "12/15/26 13:06:09", "Running");
    log.write("Logfile", "12/15/26 13:07:09", "Restarted");
    // An equal time is an equal key, so this replaces "Running" where it stands and adds no line
    // below.
    log.write("Logfile", "12/15/26 13:06:09", " *** Shuting down Tendelo ***"); // same second again
    // Four writes leave three lines, in the order in which their keys were first written: the
    // message written last stands in the middle.
    EXPECT_EQ(fileBytes(dir.file("Tendelo.log")),
              "[Logfile]\n12/15/26 13:05:09= ### Tendelo is restarting ###\n"
              "12/15/26 13:06:09= *** Shuting down Tendelo ***\n12/15/26 13:07:09=Restarted\n");
}

} // namespace
