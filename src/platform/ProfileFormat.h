#pragma once
// The byte-level rules of profile files (defined in ProfileFile.cpp), declared apart from the file
// I/O so that they can be tested and fuzzed in memory. Nothing here builds a string per line: a
// lookup walks the bytes once and only the value that is returned gets decoded.

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace tendelo::profile {

constexpr std::size_t npos = std::string_view::npos;

// A section or key name as a caller gives it. Line breaks become blanks and surrounding blanks are
// dropped, the same way for reading and writing, so what one call writes the next call finds.
// Matching ignores ASCII letter case.
class Name {
public:
    explicit Name(const QString& name);

    // `bytes` is a name as it stands in the file, blanks already trimmed.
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

// Where a section and a key stand in a file's text. Offsets are byte offsets into that text.
struct Location {
    bool sectionFound = false;
    std::size_t headerEnd = 0;       // just past the header line and its line break (or end of text)
    std::size_t afterLastKey = npos; // just past the section's last key line, npos when it has none
                                     // (only worked out when the key is missing)
    bool keyFound = false;
    std::size_t valueBegin = 0;      // just past the '=' of the key line
    std::size_t valueEnd = 0;        // end of that line, before its line break
};

// Finds the first section called `section` and, in it, the first key called `key`. The walk stops
// at that key; only when the key is missing does it go on to the section's end (its last key line
// is where a new key goes).
Location locate(std::string_view text, const Name& section, const Name& key);

// A stored value as a reader gets it: blanks around it dropped, one pair of matching quotes
// removed, valid UTF-8 decoded as such and any other byte as Windows-1252, cut to `maxLength`
// UTF-16 units without splitting a surrogate pair.
QString decodeValue(std::string_view raw, int maxLength);

// The same per-byte decoding, uncut, for names and tests.
std::u32string decodeChars(std::string_view bytes);

// The file's own line break: the first one found, "\n" when there is none.
std::string_view lineBreakOf(std::string_view text);

// A value as it goes into the file: line breaks become blanks, everything else unchanged, UTF-8.
std::string encodeValue(const QString& value);

// One change to a file's text: `erase` bytes at `at` give way to `insert`.
struct Edit {
    std::size_t at = 0;
    std::size_t erase = 0;
    std::string insert;
};

// Plans the write of one key. Returns false when the file already holds exactly that value.
bool planWrite(std::string_view text, const Name& section, const Name& key,
               const std::string& encodedValue, Edit& edit);

// The text with the edit applied (for tests and the fuzzer; the writer streams the three parts).
std::string applyEdit(std::string_view text, const Edit& edit);

} // namespace tendelo::profile
