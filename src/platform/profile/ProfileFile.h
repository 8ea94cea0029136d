#pragma once

#include <QString>

#include <stdexcept>

namespace tendelo {

// A write that could not be made. what() is "Unable to write to <full path>".
class ProfileWriteError : public std::runtime_error {
public:
    explicit ProfileWriteError(const QString& path);
    const QString& path() const { return path_; }

private:
    QString path_;
};

// A profile (INI) file of sections and key=value lines, read and written one key at a time.
// Creating the object touches no file; every call opens, uses and closes the file, so each read
// sees what the disk holds at that moment.
//
// Reading is forgiving (LF, CRLF or a lone CR end a line, UTF-8 byte-order mark, UTF-16LE with its
// byte-order mark, blanks around names and values, names in any letter case, matching quotes around
// a value, the first of duplicate sections or keys wins). Files are read a window at a time, never
// whole. Writing changes only the line it must and keeps every other byte, the file's line ends and
// its encoding; a value the file already holds is no write. A rewrite goes through a temporary file
// renamed over the original (leftovers of killed writers are removed at the next write), and a new
// key at the end of the file's last section is appended in place.
class ProfileFile {
public:
    static constexpr int MaxValueLength = 2047;

    explicit ProfileFile(QString path);

    const QString& path() const { return path_; }

    // The stored value (at most MaxValueLength characters), or `fallback` when the file, the
    // section or the key is missing.
    QString read(const QString& section, const QString& key, const QString& fallback) const;

    // Creates the file, the section and the key as needed. Line breaks in the section, key or value
    // are written as blanks, so one call always makes exactly one line.
    // Throws ProfileWriteError when the file cannot be written.
    void write(const QString& section, const QString& key, const QString& value);

private:
    QString path_;
};

// Replaces the whole file at `path` with `bytes` the way a rewrite of a profile file goes (a
// temporary file beside it, renamed over it), so a reader sees the old file or the new one, never
// a part. Throws ProfileWriteError when it cannot be written.
void replaceWholeFile(const QString& path, const QByteArray& bytes);

} // namespace tendelo
