// The launcher against the real system: real fork and exec, real files with hostile names, and a
// stand-in `xdg-open` on PATH that records what it was given.
#include "platform/system/ShellOpen.h"
#include "platform/process/ProgramControl.h"

#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts small shell scripts through the launcher code and checks, from what they wrote down and
// from /proc, how they were really run. The fixture builds a temporary directory holding the
// scripts, a `records` directory and a fake opener placed first on PATH. A test starts or opens a
// target, waits for a record file to appear, then compares its bytes with what was asked for.
// Records that are waited for are renamed into place last, so their presence means the rest can be
// read.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& condition, int ms = 20000)
{
    return tendelo::test::waitUntil(condition, ms);
}

// A file that is missing or cannot be opened reads as empty, just like an empty one, so a test
// waits for the file to exist before it trusts the content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Without `extra` the file has no executable bit and so serves as a plain document. A failed
// ASSERT here returns from this helper only; the calling test runs on.
void writeScript(const QString& path, const QByteArray& body, QFile::Permissions extra = {})
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(body);
    // Closed before anyone starts it: Linux refuses to execute a file that is still open for
    // writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | extra);
}

// Fields of /proc/PID/stat after the command name: state is [0], ppid [1], pgrp [2], session [3].
QList<QByteArray> statFields(pid_t pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name stands in parentheses and may itself hold spaces or `)`, so the last `)` is
    // the one to cut at. From "42 (a) b) S 7 42 42" this leaves "S 7 42 42", and [1] is the
    // parent, 7. A process that is gone gives an empty list, hence the size checks in the tests.
    const int close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
}

class LauncherTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        records_ = dir_.filePath("records");
        ASSERT_TRUE(QDir().mkpath(records_));
        // Every program started here writes down how it was started, then waits to be looked at.
        programBody_ = "#!/bin/sh\n"
                       "R='" + QFile::encodeName(records_) + "'\n"
                       "printf '%s' \"$0\" > \"$R/argv0\"\n"
                       "printf '%s' \"$#\" > \"$R/argc\"\n"
                       "pwd > \"$R/cwd\"\n"
                       "echo $$ > \"$R/pid.tmp\" && mv \"$R/pid.tmp\" \"$R/pid\"\n"
                       "exec sleep 30\n";
        const QString bin = dir_.filePath("bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        // `opened-argc` is written before `opened` is renamed into place, so a test that sees
        // `opened` can read both. `printf '%s'` adds no newline, which lets the argument be
        // compared byte for byte.
        writeScript(bin + "/xdg-open",
                    "#!/bin/sh\n"
                    "R='" + QFile::encodeName(records_) + "'\n"
                    "printf '%s' \"$1\" > \"$R/opened.tmp\"\n"
                    "printf '%s' \"$#\" > \"$R/opened-argc\"\n"
                    "mv \"$R/opened.tmp\" \"$R/opened\"\n",
                    QFile::ExeOwner);
        const char* path = std::getenv("PATH");
        // Copied, because the setenv below may invalidate the pointer getenv returned.
        savedPath_ = path ? path : "";
        setenv("PATH", QFile::encodeName(bin + ":" + QString::fromLocal8Bit(savedPath_.c_str())).constData(), 1);
    }

    // A started script turns into its sleep by `exec` and keeps its pid, so the recorded pid is
    // the one to kill; otherwise it could linger for up to 30 seconds after the test.
    void TearDown() override
    {
        const QByteArray pid = readAll(records_ + "/pid").trimmed();
        if (!pid.isEmpty())
            kill(pid.toInt(), SIGKILL);
        setenv("PATH", savedPath_.c_str(), 1);
    }

    QString record(const char* name) const { return records_ + "/" + name; }
    // 0 while nothing has been recorded.
    pid_t startedPid() const { return readAll(record("pid")).trimmed().toInt(); }

    // A directory whose name a shell would take apart, with decoys where a split would land.
    QString hostileDir()
    {
        const QString d = dir_.filePath(QStringLiteral("a b'c\"d;e$(touch PWNED)f`touch PWNED2`*g"));
        EXPECT_TRUE(QDir().mkpath(d));
        // Cut at its first space, the hostile path ends in "/a", which is this decoy; running it
        // leaves a `decoy` record.
        writeScript(dir_.filePath("a"), "#!/bin/sh\ntouch '" + QFile::encodeName(records_) + "/decoy'\n",
                    QFile::ExeOwner);
        return d;
    }

    // The `touch` commands in the hostile names use relative paths, so their files would land in
    // the working directory of whichever shell ran them. The likely ones are searched, and the
    // pattern matches PWNED2 as well.
    void expectNothingElseRan()
    {
        EXPECT_FALSE(QFile::exists(record("decoy")));
        for (const QString& where : {QDir::currentPath(), dir_.path(), records_})
            EXPECT_TRUE(QDir(where).entryList({"PWNED*"}).isEmpty()) << where.toStdString();
    }

    QTemporaryDir dir_;
    QString records_;
    QByteArray programBody_;
    std::string savedPath_;
};

TEST_F(LauncherTest, ExecutableStartsExactlyAsNamedDetachedAndWithoutOurDescriptors)
{
    const QString program = hostileDir() + QStringLiteral("/run me; $(id) `id` *.sh");
    writeScript(program, programBody_, QFile::ExeOwner);
    // Descriptors a careless launcher would hand on: no close-on-exec on any of them.
    const int leakyFile = ::open("/dev/null", O_RDONLY);
    int leakyPipe[2];
    ASSERT_EQ(0, ::pipe(leakyPipe));

    // The watched program is started by the process control, which keeps it as its child.
    const auto control = tendelo::makeLocalProgramControl();
    const auto start = Clock::now();
    const auto started = control->start(program);
    EXPECT_EQ(started.how, tendelo::ProgramControl::Start::Started);
    // The program sleeps for 30 seconds, so a launcher that waited for its end would go far past
    // this bound.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "returns without waiting";
    ASSERT_TRUE(waitFor([&] { return QFile::exists(record("pid")); }));

    EXPECT_EQ(QFile::encodeName(program), readAll(record("argv0")));
    EXPECT_EQ("0", readAll(record("argc")));
    EXPECT_EQ(QDir::currentPath().toUtf8(), readAll(record("cwd")).trimmed());
    expectNothingElseRan();

    const pid_t pid = startedPid();
    ASSERT_GT(pid, 0);
    // Until the script has reached its `exec`, the process is still the shell, which may hold the
    // script itself open on a further descriptor.
    ASSERT_TRUE(waitFor([&] {
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith("sleep");
    }));
    // The kernel shows the new program a moment before it has closed the close-on-exec
    // descriptors, so a leak is one that stays.
    const auto fds = [&] {
        // QDir::System is needed to list links to devices and pipes; without it /dev/null and a
        // leaked pipe would not show up.
        return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    };
    // The result is ignored on purpose: on a timeout the next line fails and prints the
    // descriptors that stayed.
    waitFor([&] { return fds() == QStringList({"0", "1", "2"}); });
    EXPECT_EQ(QStringList({"0", "1", "2"}), fds());
    EXPECT_EQ("/dev/null", QFileInfo(QStringLiteral("/proc/%1/fd/0").arg(pid)).symLinkTarget());

    const QList<QByteArray> stat = statFields(pid);
    ASSERT_GE(stat.size(), 4);
    // Our child, so that its end is seen; the leader of a session of its own.
    EXPECT_EQ(QByteArray::number(getpid()), stat[1]);
    EXPECT_NE(QByteArray::number(getsid(0)), stat[3]);
    EXPECT_EQ(QByteArray::number(pid), stat[3]);
    EXPECT_NE(stat[0], "Z");
    // Once it has ended it is reaped, and its end kept: nothing is left a zombie.
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return control->lastExit(program).has_value(); }));
    const auto exit = control->lastExit(program);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->pid, pid);
    EXPECT_EQ(exit->signal, SIGKILL);
    // ECHILD means this process has no children at all, so the control has already collected the
    // program. Another child started by this test and still around would change the result.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);

    ::close(leakyFile);
    ::close(leakyPipe[0]);
    ::close(leakyPipe[1]);
}

TEST_F(LauncherTest, StartedProgramOutlivesTheProcessThatStartedIt)
{
    const QString program = dir_.filePath("long runner");
    writeScript(program, programBody_, QFile::ExeOwner);
    // The helper starts it and exits; then its whole process group gets the hangup a closing
    // terminal would send.
    const QByteArray helper = TENDELO_LAUNCH_HELPER;
    const QByteArray target = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(helper.constData()), const_cast<char*>(target.constData()), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the helper the leader of a new group numbered by its own pid, so the hangup
    // sent to `-helperPid` below cannot reach the test itself.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t helperPid = -1;
    ASSERT_EQ(0, posix_spawn(&helperPid, helper.constData(), nullptr, &attr, argv, environ));
    posix_spawnattr_destroy(&attr);
    int status = 0;
    ASSERT_EQ(helperPid, waitpid(helperPid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the helper's open() said it failed";
    ASSERT_TRUE(waitFor([&] { return QFile::exists(record("pid")); }));
    const pid_t pid = startedPid();
    kill(-helperPid, SIGHUP);

    // Gives the hangup time to act; a program still in the helper's group would be ended by it, as
    // neither the script nor sleep handles SIGHUP.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const QList<QByteArray> stat = statFields(pid);
    ASSERT_GE(stat.size(), 4) << "the started program is gone";
    EXPECT_NE("Z", stat[0]);
    EXPECT_NE(QByteArray::number(helperPid), stat[2]) << "it must not share the helper's group";
}

TEST_F(LauncherTest, EverythingButAProgramGoesToTheDesktopOpenerAsOneArgument)
{
    const QString hostile = hostileDir();
    const QString document = hostile + "/notes $(id).txt";
    writeScript(document, "just text\n");
    const QString notAProgram = hostile + "/copied from windows.log"; // executable bit, no program
    writeScript(notAProgram, "just text\n", QFile::ExeOwner);
    // Relative to the test's working directory; the opener is expected to receive the absolute
    // path, the same bytes as for `document`.
    const QString relative = QDir::current().relativeFilePath(document);

    const struct {
        QString target;
        QByteArray expected;
    } cases[] = {
        {"https://example.org/a b?x=$(touch PWNED)&y=`id`;*", "https://example.org/a b?x=$(touch PWNED)&y=`id`;*"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {document, QFile::encodeName(document)},
        {relative, QFile::encodeName(document)},
        {hostile, QFile::encodeName(hostile)},
        {notAProgram, QFile::encodeName(notAProgram)},
        {QUrl::fromLocalFile(document).toString(), QUrl::fromLocalFile(document).toString().toUtf8()},
    };
    for (const auto& c : cases) {
        // Removes the previous case's record, or the wait below would succeed at once on old
        // content.
        QFile::remove(record("opened"));
        EXPECT_TRUE(tendelo::makeDesktopShellOpen()->open(c.target)) << c.target.toStdString();
        ASSERT_TRUE(waitFor([&] { return QFile::exists(record("opened")); })) << c.target.toStdString();
        EXPECT_EQ(c.expected, readAll(record("opened")));
        EXPECT_EQ("1", readAll(record("opened-argc")));
    }
    expectNothingElseRan();
}

TEST_F(LauncherTest, MissingTargetsAndUnstartableProgramsFail)
{
    // The file exists and is executable, yet exec fails because the interpreter on its first line
    // does not.
    const QString brokenInterpreter = dir_.filePath("needs a missing interpreter");
    writeScript(brokenInterpreter, "#!/nonexistent/interpreter\n", QFile::ExeOwner);
    // The last entry has a NUL inside: passed on as a C string it would end there and run
    // /bin/true, so it must be refused whole.
    const QString missing[] = {
        QString(),
        dir_.filePath("no such program"),
        "no such file.txt",
        QUrl::fromLocalFile(dir_.filePath("gone.txt")).toString(),
        brokenInterpreter,
        QStringLiteral("/bin/true") + QChar(0) + QStringLiteral("tail"),
    };
    for (const QString& target : missing)
        EXPECT_FALSE(tendelo::makeDesktopShellOpen()->open(target)) << target.toStdString();

    // No opener on PATH: a web address cannot be handed on.
    setenv("PATH", QFile::encodeName(dir_.filePath("records")).constData(), 1);
    // PATH is now the records directory alone, which holds no `xdg-open`; TearDown puts the old
    // value back.
    EXPECT_FALSE(tendelo::makeDesktopShellOpen()->open("https://example.org/"));

    // A wrongly started opener or program would write its record a little later, so its absence is
    // only checked after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(QFile::exists(record("opened"))) << "a failed target reached the opener";
    EXPECT_FALSE(QFile::exists(record("pid")));
}

} // namespace
