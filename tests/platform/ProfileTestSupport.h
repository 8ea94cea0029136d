#pragma once
// Small file helpers for the profile-file tests: a scratch directory and whole-file bytes.

#include <QString>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tendelo::testing {

class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/tendelo-profile-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir()
    {
        const std::string cmd = "chattr -R -i '" + path_ + "' 2>/dev/null; chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
        (void)!std::system(cmd.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    QString qfile(const std::string& name) const { return QString::fromStdString(file(name)); }

    // Names in the directory, dot entries left out; a stray temporary file shows up here.
    std::set<std::string> entries() const { return entriesOf(path_); }
    static std::set<std::string> entriesOf(const std::string& dir)
    {
        std::set<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.insert(n);
            }
            ::closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

inline void putFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// UTF-16LE bytes of a UTF-8 text, without a byte-order mark.
inline std::string utf16Units(const std::string& utf8)
{
    const QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    std::string out;
    for (QChar c : s) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// A file as Windows saves "Unicode" text: the byte-order mark FF FE, then UTF-16LE.
inline std::string utf16File(const std::string& utf8) { return "\xFF\xFE" + utf16Units(utf8); }

// Shows control bytes so that a failed comparison of file contents can be read.
inline std::string visible(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += char(c);
    }
    return out;
}

} // namespace tendelo::testing
