// Writes that cannot be made, what a write keeps of the file (mode bits, owner, symlinks), and
// writers killed in the middle of a rewrite.

#include "ProfileTestSupport.h"

#include "platform/profile/ProfileFile.h"

#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

using tendelo::ProfileFile;
using tendelo::ProfileWriteError;
using namespace tendelo::testing;

namespace {

constexpr uid_t kNobody = 65534;

// Runs `write` and says how it ended: the error's text, or "" when it succeeded.
std::string attempt(const std::function<void()>& write)
{
    try {
        write();
        return "";
    } catch (const ProfileWriteError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("unexpected exception: ") + e.what();
    }
}

enum class Runner {
    Self,          // this process as it is
    Nobody,        // a child that gave up root, so that permission bits count
    FileSizeLimit, // a child whose files may not grow past their present size (a full disk, in effect)
};

// Runs `write` in a child as `runner` asks and brings back what attempt() said.
std::string attemptIn(Runner runner, const std::function<void()>& write, off_t sizeLimit = 0)
{
    if (runner == Runner::Self || (runner == Runner::Nobody && ::geteuid() != 0))
        return attempt(write);
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (runner == Runner::Nobody) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                result = "cannot drop root";
        } else {
            ::signal(SIGXFSZ, SIG_IGN); // let write() fail with EFBIG instead of killing us
            const rlimit lim{rlim_t(sizeLimit), rlim_t(sizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
                result = "cannot set the file size limit";
        }
        if (result.empty())
            result = attempt(write);
        if (result.empty())
            result = "<succeeded>";
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result == "<succeeded>" ? "" : result;
}

bool setImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

const std::string kText = "[A]\na=1\n[B]\nb=1\n";

struct FailCase {
    const char* name;
    Runner runner;
    // Prepares the scratch directory; returns the path to write, or "" when the case cannot be
    // set up here (said on the output).
    std::function<std::string(const ScratchDir&)> setup;
};

// The three kinds of write: a value replaced (a rewrite), a key at the file's end (an append), a
// new section (an append as well).
struct Kind {
    const char* name;
    const char* section;
    const char* key;
} const kKinds[] = {{"replace", "A", "a"}, {"new key at the end", "B", "c"}, {"new section", "C", "c"}};

TEST(ProfileWriteFailure, ThrowsWithThePathAndChangesNothing)
{
    if (::geteuid() == 0)
        std::printf("running as root: permission bits are tested in a child that drops to uid %u\n",
                    unsigned(kNobody));
    const FailCase cases[] = {
        {"read-only file", Runner::Nobody,
         [](const ScratchDir& d) {
             ::chmod(d.path().c_str(), 0777);
             putFile(d.file("p.ini"), kText);
             ::chmod(d.file("p.ini").c_str(), 0444);
             return d.file("p.ini");
         }},
        {"writable file, read-only directory", Runner::Nobody,
         [](const ScratchDir& d) {
             putFile(d.file("p.ini"), kText);
             ::chmod(d.file("p.ini").c_str(), 0666);
             ::chmod(d.path().c_str(), 0555);
             return d.file("p.ini");
         }},
        {"no file, read-only directory", Runner::Nobody,
         [](const ScratchDir& d) {
             ::chmod(d.path().c_str(), 0555);
             return d.file("p.ini");
         }},
        {"immutable file", Runner::Self,
         [](const ScratchDir& d) {
             putFile(d.file("p.ini"), kText);
             return setImmutable(d.file("p.ini"), true) ? d.file("p.ini") : std::string();
         }},
        {"immutable directory", Runner::Self,
         [](const ScratchDir& d) {
             putFile(d.file("p.ini"), kText);
             return setImmutable(d.path(), true) ? d.file("p.ini") : std::string();
         }},
        {"no file, immutable directory", Runner::Self,
         [](const ScratchDir& d) { return setImmutable(d.path(), true) ? d.file("p.ini") : std::string(); }},
        {"path through a regular file", Runner::Self,
         [](const ScratchDir& d) {
             putFile(d.file("plain"), kText);
             return d.file("plain") + "/p.ini";
         }},
        {"missing directory", Runner::Self, [](const ScratchDir& d) { return d.file("gone") + "/p.ini"; }},
        {"path is a directory", Runner::Self,
         [](const ScratchDir& d) {
             ::mkdir(d.file("p.ini").c_str(), 0755);
             return d.file("p.ini");
         }},
        {"path is a FIFO", Runner::Self,
         [](const ScratchDir& d) {
             ::mkfifo(d.file("p.ini").c_str(), 0666);
             return d.file("p.ini");
         }},
        {"no room to grow", Runner::FileSizeLimit,
         [](const ScratchDir& d) {
             putFile(d.file("p.ini"), kText);
             return d.file("p.ini");
         }},
    };

    for (const FailCase& c : cases) {
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
            ScratchDir dir;
            ::chmod(dir.path().c_str(), 0755); // a child without root must reach into it
            const std::string path = c.setup(dir);
            if (path.empty()) {
                std::printf("[ skipped  ] %s: cannot be set up here\n", c.name);
                continue;
            }
            struct stat st {};
            const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            const std::string before = regular ? fileBytes(path) : std::string();
            const auto entries = dir.entries();

            const QString qpath = QString::fromStdString(path);
            const std::string result = attemptIn(
                c.runner,
                [&] { ProfileFile(qpath).write(kind.section, kind.key, "a value longer than any there"); },
                off_t(kText.size() + 5)); // room for a few bytes: an append gets cut short

            EXPECT_EQ(result, "Unable to write to " + path);
            if (regular) {
                EXPECT_EQ(visible(fileBytes(path)), visible(before));
            }
            EXPECT_EQ(dir.entries(), entries);
            // Reading never fails, whatever the write met.
            EXPECT_EQ(ProfileFile(qpath).read("B", "b", "fallback"), regular ? "1" : "fallback");
            setImmutable(dir.path(), false);
            setImmutable(path, false);
        }
    }
}

TEST(ProfileWriteFailure, ErrorTextAndPathForANonAsciiPath)
{
    ScratchDir dir;
    const QString path = QString::fromStdString(dir.path()) + QString::fromUtf8("/d\u00e9j\u00e0/p.ini");
    try {
        ProfileFile(path).write("A", "k", "v");
        FAIL() << "no error";
    } catch (const ProfileWriteError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Unable to write to ") + path);
        EXPECT_EQ(e.path(), path);
    }
}

// A value the file already holds is no write at all, so a read-only file raises nothing, whatever
// the blanks, quotes, line ends or encoding around it.
TEST(ProfileWriteFailure, ValueAlreadyThereOnAReadOnlyFileIsNoError)
{
    const struct {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        QString value;
    } cases[] = {
        {"blanks around '='", "[Tester]\r\nprogi = Editor \r\n", "Tester", "progi", "Editor"},
        {"quoted", "[A]\nk=\"  v\"\n", "A", "k", "  v"},
        {"lone CR", "[A]\rx = 1\ry=2", "a", "X", "1"},
        {"UTF-16LE", utf16File("[A]\r\n k = Größe \r\n"), "A", "k", QString::fromUtf8("Größe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.file("p.ini");
        putFile(path, c.text);
        ::chmod(path.c_str(), 0444);
        ::chmod(dir.path().c_str(), 0555); // a child without root reaches in, but may not write
        const QString qpath = QString::fromStdString(path);
        EXPECT_EQ(attemptIn(Runner::Nobody, [&] { ProfileFile(qpath).write(c.section, c.key, c.value); }), "");
        EXPECT_EQ(visible(fileBytes(path)), visible(c.text));
        // The same file refuses a value it does not hold, so the case above really was read-only.
        EXPECT_EQ(attemptIn(Runner::Nobody, [&] { ProfileFile(qpath).write(c.section, c.key, "other"); }),
                  "Unable to write to " + path);
        ::chmod(dir.path().c_str(), 0755);
    }
}

TEST(ProfileWriteKeeps, ModeBitsAndOwner)
{
    for (const Kind& kind : kKinds) {
        for (mode_t mode : {0600, 0640, 0664, 0604, 0700}) {
            SCOPED_TRACE(std::string(kind.name) + ", mode " + std::to_string(mode));
            ScratchDir dir;
            const std::string path = dir.file("p.ini");
            putFile(path, kText);
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            const bool root = ::geteuid() == 0;
            if (root) {
                ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
            }
            ProfileFile(QString::fromStdString(path)).write(kind.section, kind.key, "2");
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            if (root) {
                EXPECT_EQ(st.st_uid, kNobody);
                EXPECT_EQ(st.st_gid, kNobody);
            }
        }
    }
}

TEST(ProfileWriteKeeps, NewFileModeFollowsTheUmask)
{
    for (mode_t mask : {022, 077, 002}) {
        ScratchDir dir;
        const mode_t old = ::umask(mask);
        ProfileFile(dir.qfile("p.ini")).write("A", "k", "v");
        ::umask(old);
        struct stat st;
        ASSERT_EQ(::stat(dir.file("p.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
    }
}

TEST(ProfileWriteKeeps, Symlinks)
{
    struct {
        const char* name;
        const char* link;   // link in dir "links", pointing to this (relative to "links")
        const char* target; // the file it ends in, relative to the scratch dir
        bool targetExists;
    } cases[] = {
        {"relative link", "../real/p.ini", "real/p.ini", true},
        {"link to a link", "chain", "real/p.ini", true}, // links/chain -> ../real/p.ini
        {"dangling link", "../real/new.ini", "real/new.ini", false},
    };
    for (const auto& c : cases) {
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
            ScratchDir dir;
            ::mkdir(dir.file("links").c_str(), 0755);
            ::mkdir(dir.file("real").c_str(), 0755);
            if (c.targetExists)
                putFile(dir.file(c.target), kText);
            ::symlink("../real/p.ini", dir.file("links/chain").c_str());
            const std::string link = dir.file("links/p.ini");
            ASSERT_EQ(::symlink(c.link, link.c_str()), 0);

            ProfileFile(QString::fromStdString(link)).write(kind.section, kind.key, "2");

            struct stat st;
            ASSERT_EQ(::lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            char buf[256] = {};
            ASSERT_GT(::readlink(link.c_str(), buf, sizeof buf - 1), 0);
            EXPECT_STREQ(buf, c.link);
            EXPECT_EQ(ProfileFile(QString::fromStdString(dir.file(c.target))).read(kind.section, kind.key, ""), "2");
            std::set<std::string> expected{c.target + 5}; // the name after "real/"
            EXPECT_EQ(ScratchDir::entriesOf(dir.file("real")), expected);
            EXPECT_EQ(ScratchDir::entriesOf(dir.file("links")), (std::set<std::string>{"chain", "p.ini"}));
        }
    }
}

// A process id that no process has: a child that has ended and been reaped.
pid_t deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Temporary files of our own naming whose writer has ended are removed by the next write of that
// file; those of a live writer, of other files and of other naming stay.
TEST(ProfileWriteLeftovers, ThoseOfEndedWritersAreRemoved)
{
    const std::string dead = std::to_string(deadPid());
    const std::string self = std::to_string(::getpid());
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string live = std::to_string(child);
    const std::set<std::string> removed = {".p.ini." + dead + ".0.tmp", ".p.ini." + dead + ".417.tmp"};
    const std::set<std::string> kept = {
        ".p.ini." + live + ".0.tmp",   // its writer may be about to rename it
        ".p.ini." + self + ".3.tmp",   // our own
        ".q.ini." + dead + ".0.tmp",   // another file's
        "p.ini." + dead + ".0.tmp",    // not our naming: no leading dot
        ".p.ini." + dead + ".tmp",     // no serial number
        ".p.ini." + dead + ".x.tmp",   // not a number
        ".p.ini.-" + dead + ".0.tmp",  // nor this
        ".p.ini." + dead + ".0.tmp~",  // an editor's backup of one
    };
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        ScratchDir dir;
        putFile(dir.file("p.ini"), kText);
        for (const std::string& n : removed)
            putFile(dir.file(n), kText);
        for (const std::string& n : kept)
            putFile(dir.file(n), kText);
        ::mkdir(dir.file(".p.ini." + dead + ".9.tmp").c_str(), 0755); // a directory is not ours

        // A write that changes nothing touches nothing, the directory included.
        ProfileFile(dir.qfile("p.ini")).write("B", "b", "1");
        for (const std::string& n : removed)
            EXPECT_TRUE(exists(dir.file(n))) << n;

        ProfileFile(dir.qfile("p.ini")).write(kind.section, kind.key, "2");
        EXPECT_EQ(ProfileFile(dir.qfile("p.ini")).read(kind.section, kind.key, ""), "2");
        std::set<std::string> expected = kept;
        expected.insert("p.ini");
        expected.insert(".p.ini." + dead + ".9.tmp");
        EXPECT_EQ(dir.entries(), expected);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// `n` lines of a log's "Running" entries.
std::string runningEntries(int n)
{
    std::string body;
    for (int i = 0; i < n; ++i)
        body += "12/15/26 13:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 50) + "=Running\n";
    return body;
}

// A writer is killed again and again at random moments while it rewrites a big file. Every time
// the file must hold exactly the old text or the new one.
TEST(ProfileWriteKilled, FileIsOldOrNewNeverTorn)
{
    ScratchDir dir;
    const std::string path = dir.file("big.ini");
    const std::string body = runningEntries(40000);
    // The key sits in the first section, so every write rewrites all 1.2 MB after it.
    const std::string one = "[A]\nk=one\n[Logfile]\n" + body;
    const std::string two = "[A]\nk=two\n[Logfile]\n" + body;
    putFile(path, one);

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, 40000);
    int sawOne = 0, sawTwo = 0;
    std::set<std::string> strays;
    const int kills = 80;
    for (int round = 0; round < kills; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ProfileFile profile(QString::fromStdString(path));
            for (unsigned n = 0;; ++n)
                profile.write("A", "k", (n % 2 == 0) ? "two" : "one");
        }
        ::usleep(useconds_t(delayUs(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own";

        const std::string now = fileBytes(path);
        const bool isOne = now == one, isTwo = now == two;
        ASSERT_TRUE(isOne || isTwo) << "torn file after kill " << round << ": " << now.size() << " bytes";
        sawOne += isOne;
        sawTwo += isTwo;
        // A writer killed between naming its finished temporary file and the rename leaves it
        // behind; it is complete, never a partial copy, and the next writer removes it.
        for (const std::string& name : dir.entries()) {
            if (name == "big.ini")
                continue;
            const std::string stray = fileBytes(dir.file(name));
            EXPECT_TRUE(stray == one || stray == two) << "partial temporary file " << name;
            strays.insert(name);
        }
    }
    ProfileFile(QString::fromStdString(path)).write("A", "k", "three");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"big.ini"}) << "a leftover of a killed writer stayed";
    std::printf("%d kills: %d found the old text, %d the new, %zu left a finished temporary file\n", kills,
                sawOne, sawTwo, strays.size());
    // Both outcomes seen: the kills really fell across rewrites, not all before the first one.
    EXPECT_GT(sawOne, 0);
    EXPECT_GT(sawTwo, 0);
}

// One process appends entries to the log while another rewrites a line near the top of the same
// file again and again (two copies of the program sharing a log, or a settings save into it).
// Every appended entry must be in the file at the end: none may go into a file that a rewrite
// has just replaced.
TEST(ProfileWriteConcurrent, AppendsSurviveRewrites)
{
    ScratchDir dir;
    const std::string path = dir.file("Tendelo.log");
    putFile(path, "[A]\nk=0\n[Logfile]\n" + runningEntries(2000));

    constexpr int entries = 300;
    const pid_t appender = ::fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        ProfileFile log(QString::fromStdString(path));
        for (int i = 0; i < entries; ++i) {
            try {
                log.write("Logfile", QStringLiteral("entry %1").arg(i), "Restarted");
            } catch (const std::exception& e) {
                std::fprintf(stderr, "entry %d: %s\n", i, e.what());
                ::_exit(2);
            }
        }
        ::_exit(0);
    }
    ProfileFile rewriter(QString::fromStdString(path));
    int rewrites = 0;
    int status = 0;
    while (::waitpid(appender, &status, WNOHANG) == 0) {
        rewriter.write("A", "k", QString::number(++rewrites));
        ::usleep(300); // a busy writer, not one that never lets go of the file
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the appender failed";

    int missing = 0;
    for (int i = 0; i < entries; ++i)
        missing += rewriter.read("Logfile", QStringLiteral("entry %1").arg(i), "") != "Restarted";
    std::printf("%d appends beside %d rewrites: %d lost\n", entries, rewrites, missing);
    EXPECT_EQ(missing, 0);
    EXPECT_GT(rewrites, 10) << "the rewrites did not overlap the appends";
    EXPECT_EQ(rewriter.read("A", "k", ""), QString::number(rewrites));
}

} // namespace
