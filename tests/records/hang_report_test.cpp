// The hang report as text and as files in a folder, and the settings keys that govern it, over real
// files in a program folder of the test's own.
#include "platform/profile/ProfileFile.h"
#include "platform/system/ProgramDir.h"
#include "records/HangReport.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tendelo;
using namespace tendelo::records;

// GoogleTest finds this overload by argument-dependent lookup, so it stays in the global namespace
// beside QString and outside the unnamed one below; a failed comparison then prints readable
// quoted text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty program
// folder, and the settings are read from there.
class HangReportTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setProgramDirForTesting(dir.path());
    }
    // The override is global state. It is cleared here, before the dir member is destroyed and its
    // folder deleted, so that no later test inherits a path that is gone.
    void TearDown() override { setProgramDirForTesting({}); }
    // Replaces the whole file; the content is on disk at return because f closes as it goes out of
    // scope. A failed ASSERT leaves only this helper, not the calling test.
    void settingsFile(const QByteArray& content) const
    {
        QFile f(dir.filePath("tdset.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QStringList reports(const QString& folder) const
    {
        QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        return names;
    }
    QTemporaryDir dir;
};

TEST_F(HangReportTest, TextHasTheHeaderThenEachThreadsNumberedFrames)
{
    HangCapture c;
    c.pid = 4242;
    c.state = 'S';
    // An incomplete capture adds the "Not read:" line, which carries the refusal text.
    c.complete = false;
    c.refusal = "time bound of 2000 ms reached after 1 of 2 threads";
    c.tookMs = 2003;
    c.threads = {
        {4242, "kiosk <gui>", 'S', {{0x7f0011223344, "__poll", "libc.so.6", "../sysdeps/unix/sysv/linux/poll.c", 29},
                                    {0x5500aabb, "Board::wait(int)", "kiosk", "/src/board.cpp", 117},
                                    {0x5500ccdd, "", "kiosk", "", 0}}},
        {4250, "pool", 'D', {}},
    };
    // Only the reason's wording reaches the text; the code no_answer does not. The title's quotes
    // and umlaut pass through unescaped.
    HangContext ctx{QDateTime(QDate(2027, 1, 3), QTime(21, 52, 0)), "Kiosk \"Süd\"", "/opt/kiosk/run", "no_answer",
                    "did not answer within 5000 ms"};
    EXPECT_EQ(formatHangReport(c, ctx),
              "Tendelo hang report\n"
              "Time: 2027-01-03T21:52:00\n"
              "Title: Kiosk \"Süd\"\n"
              "Executable: /opt/kiosk/run\n"
              "Pid: 4242\n"
              "Reason: did not answer within 5000 ms\n"
              "State: S (sleeping)\n"
              "Capture took: 2003 ms\n"
              "Not read: time bound of 2000 ms reached after 1 of 2 threads\n"
              "\n"
              "Thread 4242 (kiosk <gui>) state S\n"
              "  #0 0x00007f0011223344 __poll (libc.so.6) ../sysdeps/unix/sysv/linux/poll.c:29\n"
              "  #1 0x000000005500aabb Board::wait(int) (kiosk) /src/board.cpp:117\n"
              "  #2 0x000000005500ccdd ?? (kiosk)\n"
              "\n"
              "Thread 4250 (pool) state D\n"
              "  (no stack read)\n");
}

// One file per report, named by the time it was judged; a second one in the same second gets a
// number; past the bound the oldest go, by time and number (not by how the names sort: "-2"
// sorts before ".txt"), and nothing else in the folder is touched.
TEST_F(HangReportTest, FolderKeepsTheNewestWithinTheBound)
{
    const QString folder = dir.filePath("reports/hang");
    const QDateTime t0(QDate(2027, 1, 3), QTime(21, 52, 0));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Near misses for the clean-up: no prefix, a prefix without a time, and a full time with
    // another extension. The last bears the oldest date, so a looser match would delete it first.
    for (const char* other : {"notes.txt", "hang-old.txt", "hang-2020-01-01T00-00-00.log"}) {
        QFile f(QDir(folder).filePath(other));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    struct Step {
        int second;
        QString name;
    };
    // With a bound of 3 the first three steps fill the folder; the fourth pushes out the
    // unnumbered 21-52-00 report, where plain name order would have dropped "-2".
    const Step steps[] = {{0, "hang-2027-01-03T21-52-00.txt"}, {0, "hang-2027-01-03T21-52-00-2.txt"},
                          {0, "hang-2027-01-03T21-52-00-3.txt"}, {1, "hang-2027-01-03T21-52-01.txt"}};
    for (const Step& s : steps) {
        const QString text = "report " + s.name;
        const QString path = writeHangReportFile(folder, text, t0.addSecs(s.second), 3);
        EXPECT_EQ(path, QDir(folder).filePath(s.name));
        // Read back at once, since a later step may delete this report.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), text.toUtf8());
    }
    EXPECT_EQ(reports(folder), (QStringList{"hang-2020-01-01T00-00-00.log", "hang-2027-01-03T21-52-00-2.txt",
                                            "hang-2027-01-03T21-52-00-3.txt", "hang-2027-01-03T21-52-01.txt",
                                            "hang-old.txt", "notes.txt"}));

    // The usual bound over many reports: the 20 newest stay.
    for (int i = 2; i < 40; ++i)
        writeHangReportFile(folder, "x", t0.addSecs(i));
    // The loop wrote seconds 2 to 39, so with 20 kept the first survivor is second 20. The pattern
    // leaves out the foreign files.
    QStringList kept = reports(folder).filter(QRegularExpression("^hang-2027-.*\\.txt$"));
    // Has to stop the test on a mismatch, because first() and last() need a non-empty list.
    ASSERT_EQ(kept.size(), KeptHangReports);
    EXPECT_EQ(kept.first(), "hang-2027-01-03T21-52-20.txt");
    EXPECT_EQ(kept.last(), "hang-2027-01-03T21-52-39.txt");
}

TEST_F(HangReportTest, AFolderThatCannotBeWrittenThrows)
{
    // A plain file used as a parent folder makes creation fail even for root, which permission
    // bits would not.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(writeHangReportFile(dir.filePath("file/reports"), "x", QDateTime::currentDateTime()), ProfileWriteError);
}

TEST_F(HangReportTest, SettingsKeys)
{
    struct Row {
        QByteArray file; // tdset.ini, empty: none
        bool on;
        QString folder; // relative to the program folder, "" none, absolute as it is
    };
    // Reports are on unless the value is exactly "no" in lower case under [Tester]: "No" and a
    // misspelt section leave them on. The folder key, one letter longer, is independent of the
    // switch.
    const Row rows[] = {
        {{}, true, {}},
        {"[Tester]\nprogi=x\n", true, {}},
        {"[Tester]\nhangreport=no\n", false, {}},
        {"[Tester]\nhangreport=No\n", true, {}},
        {"[Tester]\nhangreport=yes\nhangreports=reports\n", true, "reports"},
        {"[Tester]\nhangreports=/var/tmp/tendelo-hangs\n", true, "/var/tmp/tendelo-hangs"},
        {"[Teser]\nhangreport=no\n", true, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file.toStdString());
        // Without this the previous row's keys would still be there for a row that wants no file.
        QFile::remove(dir.filePath("tdset.ini"));
        if (!r.file.isEmpty())
            settingsFile(r.file);
        EXPECT_EQ(settings::hangReportsOn(), r.on);
        const QString expected = r.folder.isEmpty() || r.folder.startsWith('/') ? r.folder : QDir(dir.path()).filePath(r.folder);
        // Both sides are normalised, so only the place counts, not its spelling; an empty path
        // stays empty.
        EXPECT_EQ(QDir::cleanPath(settings::readHangReportFolder()), QDir::cleanPath(expected));
    }
}

} // namespace
