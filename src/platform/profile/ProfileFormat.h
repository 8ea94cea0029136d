#pragma once
// The byte-level rules of profile files (defined in ProfileFile.cpp), declared apart from the file
// I/O so that they can be tested and fuzzed in memory. A file is walked line by line, a window of
// it at a time, so that neither a lookup nor a write holds the whole file: an event log that grows
// for a year costs no more memory than a short one.

#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tendelo::profile {

constexpr std::size_t npos = std::string_view::npos;

// How a file's text is stored. 8-bit files (valid UTF-8 read as such, any other byte as
// Windows-1252) may start with a UTF-8 byte-order mark; a file that starts with FF FE is UTF-16LE,
// as Windows saves "Unicode" text, and is read and written in UTF-16LE.
enum class Encoding { Bytes, Utf16le };

// A section or key name as a caller gives it. Line breaks become blanks and surrounding blanks are
// dropped, the same way for reading and writing, so what one call writes the next call finds.
// Matching ignores ASCII letter case.
class Name {
public:
    explicit Name(const QString& name);

    // `bytes` is a name as it stands in the file (UTF-16 text already turned into UTF-8), blanks
    // already trimmed.
    bool matches(std::string_view bytes) const;
    // The byte (in lower case) that every name in the file this one matches begins with; -1 when
    // no single byte tells (an empty or non-ASCII first character).
    int leadByte() const;
    // How the name is written into a new line.
    const std::string& utf8() const { return utf8_; }

private:
    std::string utf8_;
    std::u32string chars_; // for non-ASCII names, compared after decoding the file's bytes
    bool ascii_ = true;
};

// One line of a file: where it starts, its text without the line break, and the length of that
// break in bytes (0 for a last line without one). LF, CRLF and a lone CR each end a line; in a
// UTF-16LE file these are the 16-bit units.
struct Line {
    std::size_t begin = 0;
    std::string_view text; // valid until the next call of LineScanner::next
    std::size_t breakLength = 0;
};

// Splits a file's text into lines, holding one window of it at a time: a file descriptor is read
// `chunk` bytes at a time (more only while a single line does not fit), text in memory is used in
// place. The encoding is told by the first bytes.
class LineScanner {
public:
    static constexpr std::size_t DefaultChunk = 64 * 1024;

    explicit LineScanner(std::string_view text);
    // Reads from the descriptor's current offset, which must be the start of the file.
    LineScanner(int fd, std::size_t chunk = DefaultChunk);
    ~LineScanner();
    LineScanner(const LineScanner&) = delete;
    LineScanner& operator=(const LineScanner&) = delete;

    Encoding encoding() const { return encoding_; }
    // Bytes of the byte-order mark (0, 3 for UTF-8, 2 for UTF-16LE).
    std::size_t bomLength() const { return bom_; }

    // The next line; false at the end of the text or when a read failed.
    bool next(Line& line);
    // A read of the file failed: what was seen is not the whole file.
    bool failed() const { return failed_; }
    // The offset just past the last line given out; the file's size once next() said false.
    std::size_t offset() const { return base_ + pos_; }

private:
    void more(); // reads on; sets eof_ at the end of the file
    void takeByteOrderMark();
    std::size_t findByte(char c, std::size_t from, std::size_t& at, std::size_t& to) const;
    void nextBreak8(std::size_t& end, std::size_t& length);
    void nextBreak16(std::size_t& end, std::size_t& length);

    const char* data_ = nullptr;
    std::size_t len_ = 0;  // bytes in the window
    std::size_t base_ = 0; // file offset of the window's first byte
    std::size_t pos_ = 0;  // window index of the next line's start
    bool eof_ = true;
    bool failed_ = false;
    int fd_ = -1;
    std::unique_ptr<char[]> own_;
    std::size_t cap_ = 0;
    Encoding encoding_ = Encoding::Bytes;
    std::size_t bom_ = 0;
    // Where the next LF and CR were last found (`at`; `at == to` when there was none before `to`),
    // so that a file with only one kind of line end is not searched again for the other per line.
    mutable std::size_t lfAt_ = 0, lfTo_ = 0, crAt_ = 0, crTo_ = 0;
    std::size_t resume16_ = 0; // UTF-16: window index where the search for a break goes on
};

// What a walk through a file found out about a section and a key. Offsets are byte offsets into
// the file.
struct Location {
    Encoding encoding = Encoding::Bytes;
    std::size_t bomLength = 0;
    bool sectionFound = false;
    std::size_t headerEnd = 0;       // just past the header line and its line break
    std::size_t afterLastKey = npos; // just past the section's last key line, npos when it has none
                                     // (only worked out when the key is missing)
    bool keyFound = false;
    std::size_t valueBegin = 0;      // just past the '=' of the key line
    std::size_t valueEnd = 0;        // end of that line, before its line break
    std::string value;               // the bytes between the two
    bool lfAfterHeader = false;      // the line after the header, and the one after the last key
    bool lfAfterLastKey = false;     // line, is an empty line ended by a lone LF
    bool reachedEnd = false;         // the walk saw the whole file
    std::size_t size = 0;            // the file's size, when reachedEnd
    bool endsWithBreak = true;       // the file's last line has a line break (or there is none)
    std::string firstBreak;          // the file's first line break as ASCII ("\r\n", "\n", "\r"),
                                     // empty when it has none
    bool failed = false;             // a read failed on the way
};

// Finds the first section called `section` and, in it, the first key called `key`. The walk stops
// at that key, or at the end of that section when the key is missing (its last key line is where a
// new key goes); only a missing section makes it read the file to its end.
Location locate(LineScanner& lines, const Name& section, const Name& key);

// A stored value as a reader gets it: blanks around it dropped, one pair of matching quotes
// removed, then decoded (8-bit: valid UTF-8 as such and any other byte as Windows-1252; UTF-16LE:
// the units as they are, a lone last byte as a unit of its own), cut to `maxLength` UTF-16 units
// without splitting a surrogate pair.
QString decodeValue(std::string_view raw, int maxLength, Encoding encoding = Encoding::Bytes);

// The 8-bit per-byte decoding, uncut, for names and tests.
std::u32string decodeChars(std::string_view bytes);

// A value as it goes into a file of that encoding: line breaks become blanks, everything else
// unchanged.
std::string encodeValue(const QString& value, Encoding encoding = Encoding::Bytes);

// One change to a file's text: `erase` bytes at `at` give way to `insert`.
struct Edit {
    std::size_t at = 0;
    std::size_t erase = 0;
    std::string insert;
};

// Plans the write of one key from what locate() found. Returns false when the file already holds
// that value, that is when a read would give the same before and after the write.
bool planWrite(const Location& loc, const Name& section, const Name& key, const QString& value, Edit& edit);

// The same for a text held in memory (tests and the fuzzer).
bool planWrite(std::string_view text, const Name& section, const Name& key, const QString& value, Edit& edit);

// The text with the edit applied (for tests and the fuzzer; the writer streams the three parts).
std::string applyEdit(std::string_view text, const Edit& edit);

} // namespace tendelo::profile
