// One watchdog per folder of files: the claim held by a live process keeps a second one out, in
// this process or another, also when all start in the same instant; a killed holder leaves no
// stale claim, and a program it started does not carry the claim on.
#include "platform/system/FolderClaim.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using tendelo::FolderClaim;
using tendelo::alreadyRunningNotice;
using tendelo::folderLockHolder;
using Result = FolderClaim::Result;

namespace {

// A child that claims `dir`, reports the result through a pipe and, when it got the claim,
// holds it until it is killed (optionally after starting `sleep` as a program of its own).
struct Claimant {
    pid_t pid = -1;
    int answer = -1;

    // With `gate` (a pipe), the child claims only once the pipe's write end is closed everywhere.
    static Claimant start(const QString& dir, const int* gate = nullptr, bool startProgram = false)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (startProgram)
                ::setpgid(0, 0); // so that the test can end the program it starts
            char go;
            if (gate) {
                ::close(gate[1]);
                if (::read(gate[0], &go, 1) < 0)
                    ::_exit(3);
            }
            FolderClaim claim(dir);
            if (claim.result() == Result::Claimed && startProgram) {
                // The program holds what it inherited once it runs: wait for its exec (the pipe
                // closes there) before the claim is reported.
                int execed[2];
                if (::pipe2(execed, O_CLOEXEC) != 0)
                    ::_exit(3);
                if (::fork() == 0) {
                    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                ::close(execed[1]);
                char none;
                (void)!::read(execed[0], &none, 1);
            }
            const char r = char(claim.result());
            (void)!::write(fds[1], &r, 1);
            if (claim.result() == Result::Claimed)
                ::pause();
            ::_exit(0);
        }
        ::close(fds[1]);
        return {pid, fds[0]};
    }
    Result result() const
    {
        char r = -1;
        return ::read(answer, &r, 1) == 1 ? Result(r) : Result::Unavailable;
    }
    void kill()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(answer);
    }
};

TEST(FolderClaim, OneHolderPerFolderAndNoneLeftByAKilledOne)
{
    QTemporaryDir tmp;
    const QString a = tmp.filePath("a"), b = tmp.filePath("b/made/on/demand");

    Claimant first = Claimant::start(a);
    ASSERT_EQ(first.result(), Result::Claimed);
    {
        FolderClaim again(a);
        EXPECT_EQ(again.result(), Result::HeldElsewhere) << "a second copy for the same folder";
        FolderClaim other(b);
        EXPECT_EQ(other.result(), Result::Claimed) << "a copy for another folder runs beside it";
        EXPECT_TRUE(QDir(b).exists());
        FolderClaim sameInThisProcess(b);
        EXPECT_EQ(sameInThisProcess.result(), Result::HeldElsewhere);
    }
    // Killed, as a crash would end it: the next copy gets the folder at once.
    first.kill();
    FolderClaim next(a);
    EXPECT_EQ(next.result(), Result::Claimed);
    EXPECT_EQ(QDir(a).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "the claim writes nothing into the folder";
}

// Another program (a backup tool, a script: util-linux flock here) holding the folder's lock is
// not a running Tendelo: the notice names that program and its process.
TEST(FolderClaim, TheNoticeNamesAnotherProgramHoldingTheFolder)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("files");
    ASSERT_TRUE(QDir().mkdir(dir));
    QProcess holder;
    holder.start("flock", {"--exclusive", "--no-fork", dir, "sleep", "600"});
    ASSERT_TRUE(holder.waitForStarted(5000));
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        held = FolderClaim(dir).result() == Result::HeldElsewhere;
        if (!held)
            QThread::msleep(10);
    }
    ASSERT_TRUE(held) << "flock did not take the folder";
    const auto h = folderLockHolder(dir);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->pid, holder.processId());
    EXPECT_EQ(h->name, "sleep"); // flock runs it in its own process
    const QString notice = alreadyRunningNotice(dir);
    EXPECT_TRUE(notice.startsWith(QStringLiteral("Another program (sleep, process %1) holds the lock on the folder %2")
                                      .arg(holder.processId()).arg(dir))) << notice.toStdString();
    EXPECT_FALSE(notice.contains("already running"));
    holder.kill();
    holder.waitForFinished(5000);
    EXPECT_FALSE(folderLockHolder(dir).has_value()) << "a holder named after it let go";
}

TEST(FolderClaim, CopiesStartingInTheSameInstantGetOneClaim)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("files");
    for (int round = 0; round < 10; ++round) {
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<Claimant> copies;
        for (int i = 0; i < 6; ++i)
            copies.push_back(Claimant::start(dir, gate));
        ::close(gate[0]);
        ::close(gate[1]); // every copy leaves its wait now
        int claimed = 0, refused = 0;
        for (Claimant& c : copies) {
            const Result r = c.result();
            claimed += r == Result::Claimed;
            refused += r == Result::HeldElsewhere;
        }
        for (Claimant& c : copies)
            c.kill();
        ASSERT_EQ(claimed, 1) << "round " << round;
        ASSERT_EQ(refused, 5) << "round " << round;
    }
}

TEST(FolderClaim, AProgramStartedByTheHolderDoesNotKeepTheFolder)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("files");
    Claimant holder = Claimant::start(dir, nullptr, true);
    ASSERT_EQ(holder.result(), Result::Claimed);
    holder.kill(); // its `sleep 60` goes on running
    FolderClaim next(dir);
    EXPECT_EQ(next.result(), Result::Claimed);
    ::kill(-holder.pid, SIGKILL);
}

} // namespace
