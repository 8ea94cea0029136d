// Only what is ours is ever ended: a session number handed on to a stranger, a program whose
// main thread has ended, copies in another graphical session or of another user, and a window
// whose pid is only claimed. Every part is real: Xvfb, the X11 probe, the process control.
#include "RealWatchdog.h"

#include "platform/profile/ProfileFile.h"
#include "platform/system/ProgramDir.h"
#include "platform/system/ShellOpen.h"
#include "watchdog/Watchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tendelo;
using namespace tendelo::test;

namespace {

std::vector<pid_t> liveRunning(const QString& exe)
{
    return runningCopies(exe, false);
}

// Starts argv as a session leader under exactly `pid` (clone3 with set_tid: root only), once the
// number is free. 0 when the kernel will not.
pid_t startWithPid(pid_t pid, const QStringList& argv, const QString& display)
{
    std::vector<QByteArray> args;
    for (const QString& a : argv)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> av;
    for (QByteArray& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    QByteArray displayVar = "DISPLAY=" + display.toLocal8Bit();
    char* env[] = {displayVar.data(), nullptr};
    pid_t tid = pid;
    clone_args ca{};
    ca.exit_signal = SIGCHLD;
    ca.set_tid = reinterpret_cast<quint64>(&tid);
    ca.set_tid_size = 1;
    for (int tries = 0; tries < 500; ++tries) {
        const long r = ::syscall(SYS_clone3, &ca, sizeof ca);
        if (r == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execve(av[0], av.data(), env);
            ::_exit(127);
        }
        if (r > 0)
            return static_cast<pid_t>(r);
        if (errno != EEXIST)
            return 0;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20); // not reaped yet
        ::usleep(10000);
    }
    return 0;
}

class OwnershipTest : public RealWatchdogTest {
protected:
    OwnershipTest() : RealWatchdogTest(XServer::Wm::None, true) {}

    void SetUp() override
    {
        RealWatchdogTest::SetUp();
        watchdog->setEndBounds(500, 3000);
        app = dir.filePath("app");
        ASSERT_TRUE(QFile::copy(client, app));
    }
    void TearDown() override
    {
        watchdog.reset();
        for (pid_t pid : strangers) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const QString& exe : {app, client}) {
            for (pid_t pid : liveRunning(exe)) {
                if (parentOf(pid) == ::getpid() || std::find(byHand.begin(), byHand.end(), pid) != byHand.end()) {
                    ::kill(pid, SIGCONT);
                    ::kill(pid, SIGKILL);
                }
            }
        }
        setProgramDirForTesting({});
    }

    QString launcher(const QString& title, const QString& extra = {})
    {
        const QString path = dir.filePath("watched.sh");
        QFile s(path);
        EXPECT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(QStringLiteral("#!/bin/sh\nexec '%1' --net-name '%2' %3\n").arg(app, title, extra).toUtf8());
        s.close();
        s.setPermissions(s.permissions() | QFile::ExeOwner | QFile::ExeOther | QFile::ReadOther);
        return path;
    }
    const QString client = QStringLiteral(TENDELO_TESTCLIENT);
    QString app;
    std::vector<pid_t> strangers, byHand;
};

TEST_F(OwnershipTest, ANumberHandedOnToAStrangerIsNeverOurs)
{
    const QString title = QStringLiteral("Ours");
    const QString stranger = dir.filePath("innocent");
    ASSERT_TRUE(QFile::copy(client, stranger));
    settings(title, launcher(title));
    const struct {
        const char* name;
        QStringList argv;
    } cases[] = {
        {"a session leader with no window", {"/bin/sleep", "600"}},
        {"a session leader with a window", {stranger, "--net-name", "Innocent clock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(check());
        const pid_t ours = watchdog->lastStarted();
        ASSERT_GT(ours, 0);
        ASSERT_TRUE(answers(title, RealStartMs));
        // Our copy crashes; once it is reaped its number is free, and a stranger gets it.
        ::kill(ours, SIGKILL);
        const pid_t s = startWithPid(ours, c.argv, x.display());
        if (s == 0)
            GTEST_SKIP() << "clone3 with set_tid is refused here (needs root): " << std::strerror(errno);
        ASSERT_EQ(s, ours);
        strangers.push_back(s);
        if (c.argv[0] == stranger)
            ASSERT_TRUE(answers("Innocent clock", RealStartMs));
        const int restarts = watchdog->restartCount();
        ASSERT_NO_FATAL_FAILURE(check());
        EXPECT_EQ(watchdog->restartCount(), restarts + 1);
        EXPECT_EQ(reason(), "gone") << "the stranger counts as nothing of the program";
        EXPECT_GT(watchdog->lastStarted(), 0) << "started at once";
        EXPECT_TRUE(answers(title, RealStartMs));
        const char st = processState(s);
        EXPECT_TRUE(st == 'S' || st == 'R') << "the stranger was signalled: " << st;
        ::kill(s, SIGKILL);
        ::waitpid(s, nullptr, 0);
        strangers.clear();
        for (pid_t p : liveRunning(app))
            ::kill(p, SIGKILL);
        ASSERT_TRUE(waitUntil([&] { QCoreApplication::processEvents(); return liveRunning(app).empty(); }, 10000));
    }
}

TEST_F(OwnershipTest, AProgramWhoseMainThreadEndedRunsAndIsNeverEnded)
{
    const QString title = QStringLiteral("Leader gone");
    settings(title, launcher(title, "--leader-exits"));
    ASSERT_NO_FATAL_FAILURE(check());
    const pid_t copy = watchdog->lastStarted();
    ASSERT_GT(copy, 0);
    ASSERT_TRUE(answers(title, RealStartMs));
    ASSERT_TRUE(waitUntil([&] { return processState(copy) == 'Z'; }, 10000)) << "its leader thread still runs";
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(watchdog->testCount(), 3);
    EXPECT_EQ(watchdog->restartCount(), 1) << reason().toStdString();
    // Still the one copy, its leader a zombie beside the thread that answers.
    EXPECT_EQ(processState(copy), 'Z');
    EXPECT_GE(QDir(QStringLiteral("/proc/%1/task").arg(copy)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(OwnershipTest, CopiesOfAnotherSessionOrAnotherUserAreNeitherCountedNorEnded)
{
    const QString title = QStringLiteral("Shared program");
    const QString path = launcher(title);
    settings(title, path);
    // The user's own copy on another display, and another user's copy on ours: both stopped.
    XServer other;
    ASSERT_TRUE(other.ok());
    const pid_t elsewhere = spawnOn(other.display(), {path});
    byHand.push_back(elsewhere);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(app).constData(), 0755);
    const pid_t runner = spawnOn(x.display(), {"runuser", "-u", "nobody", "--", path});
    ASSERT_TRUE(answers(title, RealStartMs)) << "the other user's copy did not show";
    std::vector<pid_t> theirs;
    ASSERT_TRUE(waitUntil([&] {
        theirs.clear();
        for (pid_t p : liveRunning(app)) {
            if (p != elsewhere)
                theirs.push_back(p);
        }
        return theirs.size() == 1 && processState(elsewhere) != '?';
    }, RealStartMs));
    const pid_t users = theirs[0];
    byHand.push_back(users);
    byHand.push_back(runner);
    ASSERT_TRUE(freeze(elsewhere, Freeze::Stop));
    ASSERT_TRUE(freeze(users, Freeze::Stop));

    // Each check finds no copy of ours that answers: ours is started, and after a kill, again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int restarts = watchdog->restartCount();
        ASSERT_NO_FATAL_FAILURE(check());
        EXPECT_EQ(watchdog->restartCount(), restarts + 1);
        const pid_t ours = watchdog->lastStarted();
        ASSERT_GT(ours, 0);
        ASSERT_NO_FATAL_FAILURE([&] { ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return probe->probe(title) == ProbeVerdict::Answered;
        }, RealStartMs)); }());
        ASSERT_NO_FATAL_FAILURE(check());
        EXPECT_EQ(watchdog->restartCount(), restarts + 1) << "ours answers: " << reason().toStdString();
        ::kill(ours, SIGKILL);
        ASSERT_TRUE(waitUntil([&] { QCoreApplication::processEvents(); return processState(ours) == '?'; }, 10000));
    }
    EXPECT_EQ(processState(elsewhere), 'T');
    EXPECT_EQ(processState(users), 'T');
    for (const QString& t : told)
        EXPECT_FALSE(t.contains("does not answer")) << t.toStdString();
}

TEST_F(OwnershipTest, AClaimedPidOverTcpIsNeverEnded)
{
    const QString title = QStringLiteral("Claimed");
    settings(title, app);
    // An answering copy of the program under another title, and a frozen client over TCP whose
    // window claims that copy's pid.
    const pid_t honest = spawnOn(x.display(), {app, "--net-name", "Honest copy"});
    byHand.push_back(honest);
    ASSERT_TRUE(answers("Honest copy", RealStartMs));
    const QString tcp = QStringLiteral("127.0.0.1") + x.display();
    const pid_t liar = spawnOn(tcp, {client, "--net-name", title, "--claim-pid", QString::number(honest)});
    byHand.push_back(liar);
    ASSERT_TRUE(answers(title, RealStartMs)) << "the client over TCP did not show";
    ASSERT_TRUE(freeze(liar, Freeze::Stop));

    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(watchdog->restartCount(), 1);
    EXPECT_EQ(reason(), "did not answer within 5000 ms");
    EXPECT_GT(watchdog->lastStarted(), 0) << "started as before";
    QCoreApplication::processEvents();
    const char st = processState(honest);
    EXPECT_TRUE(st == 'S' || st == 'R') << "the honest copy was ended: " << st;
    EXPECT_EQ(processState(liar), 'T');
}

} // namespace

namespace {

// A copy that stops answering leaves a report of where it hung, read before it is ended; it is
// ended all the same and a new copy answers.
TEST_F(OwnershipTest, AHungCopyLeavesAReportOfWhereItHungAndIsEnded)
{
    const QString title = QStringLiteral("Hangs somewhere");
    const QString once = dir.filePath("hung-once");
    const QString ready = dir.filePath("ready");
    // The first copy blocks its event thread inside a function of a known name when pinged; the
    // ones after it answer.
    const QString path = dir.filePath("watched.sh");
    QFile s(path);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(QStringLiteral("#!/bin/sh\nif [ -e '%3' ]; then exec '%1' --net-name '%2'; fi\n"
                           ": > '%3'\nexec '%1' --net-name '%2' --stall-on-ping --ready '%4'\n")
                .arg(app, title, once, ready)
                .toUtf8());
    s.close();
    s.setPermissions(s.permissions() | QFile::ExeOwner);
    QFile ini(dir.filePath("tdset.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Tester]\nprogi=%1\npfad=%2\nhangreports=reports\n").arg(title, path).toUtf8());
    ini.close();

    ASSERT_NO_FATAL_FAILURE(check());
    const pid_t hung = watchdog->lastStarted();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready); }, RealStartMs));
    ASSERT_NO_FATAL_FAILURE(check()); // pinged: it stalls, and is judged after 5000 ms
    EXPECT_EQ(reason(), "did not answer within 5000 ms");
    EXPECT_NE(processState(hung), 'S') << "the hung copy was not ended";
    EXPECT_TRUE(answers(title, RealStartMs)) << "no new copy answers";

    const QStringList files = QDir(dir.filePath("reports")).entryList({"hang-*.txt"});
    ASSERT_EQ(files.size(), 1);
    QFile r(dir.filePath("reports/" + files[0]));
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(r.readAll());
    // The hung thread comes first, and its stack names the function it is stuck in.
    const qsizetype firstThread = text.indexOf(QLatin1String("Thread "));
    const qsizetype secondThread = text.indexOf(QLatin1String("Thread "), firstThread + 1);
    const qsizetype at = text.indexOf(QLatin1String("tendelo_test_stall_here"));
    EXPECT_GE(at, 0) << text.toStdString();
    EXPECT_TRUE(secondThread < 0 || at < secondThread) << text.toStdString();
    EXPECT_EQ(ProfileFile(dir.filePath("Td.log")).read("Restart", "Report", ""), dir.filePath("reports/" + files[0]));
}

} // namespace
