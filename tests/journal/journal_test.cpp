// What reaches a real systemd journal (see with_private_journal.sh): the fields of each kind of
// entry as journalctl gives them back, the queries the README shows, and a stopped journal that
// holds nothing up.
#include "fakes/Fakes.h"
#include "settings/Settings.h"

#include "Wait.h"

#include "kit/MessageBoxes.h"
#include "platform/system/Journal.h"
#include "platform/system/ProgramDir.h"
#include "records/HangReport.h"
#include "records/Report.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tendelo;
using namespace tendelo::test;

namespace {

const QString Pid = QString::number(QCoreApplication::applicationPid());

// A journal field as text; journalctl gives values it will not print as text as arrays of bytes.
QString value(const QJsonValue& v)
{
    if (!v.isArray())
        return v.toString();
    QByteArray bytes;
    for (const QJsonValue& b : v.toArray())
        bytes += char(b.toInt());
    return QString::fromUtf8(bytes);
}

// Our entries in the private journal, oldest first, with the matches given.
// `ours`: only those our process sent. Lines of a stream are filed without _PID at times (the
// journal could not read the stream's sender when it took them), so they are looked for by their
// own text.
std::vector<QJsonObject> entries(const QStringList& matches = {}, bool ours = true)
{
    QProcess p;
    p.start("journalctl", QStringList{"-D", "/run/log/journal", "-o", "json", "--all", "--no-pager"}
                              + (ours ? QStringList{"_PID=" + Pid} : QStringList{}) + matches);
    p.waitForFinished(30000);
    std::vector<QJsonObject> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    }
    return out;
}

class JournalTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists("/run/systemd/journal/socket")) << "run through with_private_journal.sh";
        ASSERT_TRUE(journal::available());
        ASSERT_TRUE(dir.isValid());
        setProgramDirForTesting(dir.path());
        MessageBoxes::setResponderForTesting([](const MessageBoxes::Box&) { return true; });
    }
    void TearDown() override
    {
        MessageBoxes::setResponderForTesting({});
        setProgramDirForTesting({});
    }

    QTemporaryDir dir;
};

TEST_F(JournalTest, EachEventCarriesFieldsAQueryCanUse)
{
    // A title of two lines with quotes: values are bytes to the journal, not lines.
    const QString title = QString::fromUtf8("Kiosk \"Süd\"\nboard");
    QFile ini(dir.filePath("tdset.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The settings file keeps a value on one line; the check passes the title it was given.
    ini.write("[Tester]\nprogi=Kiosk board\npfad=/opt/kiosk/run\n");
    ini.close();

    Reporter reporter;
    // The start and the end carry what the settings say, as the watchdog reads them.
    const settings::CycleValues saved = settings::readCycle();
    reporter.started({saved.title, saved.path, {}});
    reporter.checked({true, {}, 0, title, "/opt/kiosk/run", {}}, {});
    reporter.checked({false, "no_answer", 4242, title, "/opt/kiosk/run", RestartReason{RestartReason::NotAnswering, {}}.text()}, {});
    // As the program hands them over.
    MessageBoxes::setWitness([](MessageBoxes::Kind kind, const QString& text) {
        kind == MessageBoxes::Kind::Error ? reportError(text) : reportNotice(text);
    });
    MessageBoxes::error("Unable to write to /opt/kiosk/Td.log");
    MessageBoxes::notice("Log-File deleted");
    reporter.stopping(saved.title, saved.path);

    std::vector<QJsonObject> got;
    ASSERT_TRUE(waitUntil([&] { return (got = entries()).size() >= 6; }, 20000)) << got.size() << " entries";
    ASSERT_EQ(got.size(), 6u);

    struct Expected {
        const char* event;
        const char* id;
        int priority;
        QString message;
        QString title; // empty: no TENDELO_TITLE
    };
    const Expected expected[] = {
        {"start", "878de1fefa354d2d94f4c439116a0832", 6, "Tendelo 1.8b started, watching the window \"Kiosk board\"", "Kiosk board"},
        {"running", "6c9ddae572de45ff8a89d2930de05d8d", 7, "\"" + title + "\" answered", title},
        {"restarted", "bad3bab798724c0994cc3193c661c343", 4,
         "Restarted \"" + title + "\": did not answer within 5000 ms (new process 4242)", title},
        {"error", "9d33a123776942b682fb20f3e29f17b0", 3, "Unable to write to /opt/kiosk/Td.log.", {}},
        {"notice", "eea79ae5786645a0a38148afb8ccd420", 6, "Log-File deleted", {}},
        {"shutdown", "2374f9c8f78845a58c0fe9afc95f1732", 6, "Tendelo is shutting down", "Kiosk board"},
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        const QJsonObject& e = got[i];
        const Expected& x = expected[i];
        SCOPED_TRACE(x.event);
        EXPECT_EQ(value(e["TENDELO_EVENT"]), x.event);
        EXPECT_EQ(value(e["MESSAGE_ID"]), x.id);
        EXPECT_EQ(value(e["PRIORITY"]), QString::number(x.priority));
        EXPECT_EQ(value(e["MESSAGE"]), x.message);
        EXPECT_EQ(value(e["SYSLOG_IDENTIFIER"]), "tendelo");
        EXPECT_EQ(value(e["TENDELO_VERSION"]), "1.8b");
        EXPECT_EQ(value(e["TENDELO_TITLE"]), x.title);
        EXPECT_EQ(e.contains("TENDELO_EXECUTABLE"), !x.title.isEmpty());
        if (!x.title.isEmpty()) {
            EXPECT_EQ(value(e["TENDELO_EXECUTABLE"]), "/opt/kiosk/run");
        }
        // Nothing of the machine the program was built on.
        EXPECT_FALSE(e.contains("CODE_FILE")) << value(e["CODE_FILE"]).toStdString();
        EXPECT_FALSE(e.contains("CODE_FUNC"));
        EXPECT_EQ(e.contains("TENDELO_REASON"), i == 2);
        EXPECT_EQ(e.contains("TENDELO_STARTED_PID"), i == 2);
    }
    EXPECT_EQ(value(got[2]["TENDELO_REASON"]), "no_answer");
    EXPECT_EQ(value(got[2]["TENDELO_STARTED_PID"]), "4242");

    // The README's queries: the restarts of one title, and warnings and worse.
    const auto restarts = entries({"TENDELO_EVENT=restarted", "TENDELO_TITLE=" + title});
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(value(restarts[0]["TENDELO_STARTED_PID"]), "4242");
    EXPECT_TRUE(entries({"TENDELO_EVENT=restarted", "TENDELO_TITLE=Kiosk board"}).empty());
    const auto serious = entries({"-p", "warning"});
    ASSERT_EQ(serious.size(), 2u);
    EXPECT_EQ(value(serious[0]["TENDELO_EVENT"]), "restarted");
    EXPECT_EQ(value(serious[1]["TENDELO_EVENT"]), "error");
}

// A hang report: one entry of its own at priority 4, the restart entry's fields, the hung pid and
// the whole report as MESSAGE, the one the folder got too; the README's query finds it.
TEST_F(JournalTest, AHangReportIsOneEntryWithTheStacks)
{
    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    ASSERT_TRUE(sleeper.waitForStarted());
    const pid_t pid = pid_t(sleeper.processId());
    // Asleep, not still loading its libraries.
    ASSERT_TRUE(waitUntil([&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == "/usr/bin/sleep" && stat.open(QIODevice::ReadOnly)
            && stat.readAll().contains(") S ");
    }, 10000));
    const HangCapture capture = captureStacksNow(pid);
    ASSERT_TRUE(capture.complete) << capture.refusal.toStdString();
    records::HangContext ctx{QDateTime::currentDateTime(), "Kiosk board", "/usr/bin/sleep", "no_answer",
                             RestartReason{RestartReason::NotAnswering, {}}.text(), {}};

    struct Case {
        const char* name;
        QByteArray settings;
        bool toFile;
    };
    const Case cases[] = {
        {"with a folder", "[Tester]\nhangreports=hangs\n", true},
        {"journal alone", "[Tester]\n", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QFile ini(dir.filePath("tdset.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(k.settings);
        ini.close();
        const std::size_t before = entries({"MESSAGE_ID=" + QLatin1String(records::HangReportMessageId)}).size();
        ctx.folder = settings::readHangReportFolder(); // as the check reads it
        const QString where = records::keepHangReport(capture, ctx);

        std::vector<QJsonObject> got;
        ASSERT_TRUE(waitUntil([&] { return (got = entries({"MESSAGE_ID=" + QLatin1String(records::HangReportMessageId)})).size() > before; }, 20000));
        ASSERT_EQ(got.size(), before + 1);
        const QJsonObject& e = got.back();
        EXPECT_EQ(value(e["PRIORITY"]), "4");
        EXPECT_EQ(value(e["TENDELO_EVENT"]), "hang_report");
        EXPECT_EQ(value(e["TENDELO_VERSION"]), "1.8b");
        EXPECT_EQ(value(e["TENDELO_TITLE"]), "Kiosk board");
        EXPECT_EQ(value(e["TENDELO_EXECUTABLE"]), "/usr/bin/sleep");
        EXPECT_EQ(value(e["TENDELO_REASON"]), "no_answer");
        EXPECT_EQ(value(e["TENDELO_HUNG_PID"]), QString::number(pid));
        EXPECT_EQ(value(e["TENDELO_STACKS_COMPLETE"]), "yes");
        EXPECT_FALSE(e.contains("TENDELO_STACKS_NOT_READ"));
        const QString message = value(e["MESSAGE"]);
        EXPECT_TRUE(message.startsWith("Tendelo hang report\n")) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("\nThread %1 (sleep) state S\n  #0 0x").arg(pid))) << message.toStdString();
        EXPECT_TRUE(message.contains(QRegularExpression(" (__)?clock_nanosleep\\S* \\(libc\\.so\\.6\\)"))) << message.toStdString();
        if (k.toFile) {
            EXPECT_TRUE(where.startsWith(dir.filePath("hangs/hang-"))) << where.toStdString();
            EXPECT_EQ(value(e["TENDELO_REPORT_FILE"]), where);
            QFile f(where);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(f.readAll()), message);
        } else {
            EXPECT_EQ(where, "journal");
            EXPECT_FALSE(e.contains("TENDELO_REPORT_FILE"));
        }
    }
    sleeper.kill();
    sleeper.waitForFinished();
}

// libsystemd blocks while the journal's queue is full; the program must not, since a watchdog that
// waits for its journal watches nothing.
TEST_F(JournalTest, AStoppedJournalHoldsNothingUp)
{
    const pid_t journald = qEnvironmentVariableIntValue("TENDELO_TEST_JOURNALD_PID");
    ASSERT_GT(journald, 0);
    const std::size_t before = entries().size();
    ASSERT_EQ(kill(journald, SIGSTOP), 0);
    // Far more than the socket's queue holds (net.unix.max_dgram_qlen, 10 by default here).
    constexpr int Sent = 300;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < Sent; ++i)
            reportNotice(QStringLiteral("notice %1").arg(i));
        done = true;
    });
    const bool returned = waitUntil([&] { return done.load(); }, 20000);
    EXPECT_FALSE(journal::flush(100)) << "the stopped journal took everything";
    kill(journald, SIGCONT);
    sender.join();
    ASSERT_TRUE(returned) << "sending waited for the stopped journal";

    // Once the journal goes on, what was handed over reaches it, in order.
    EXPECT_TRUE(journal::flush(20000));
    std::vector<QJsonObject> got;
    EXPECT_TRUE(waitUntil([&] { return (got = entries()).size() >= before + Sent; }, 20000)) << got.size();
    ASSERT_EQ(got.size(), before + Sent);
    for (int i = 0; i < Sent; ++i)
        EXPECT_EQ(value(got[before + std::size_t(i)]["MESSAGE"]), QStringLiteral("notice %1").arg(i));
}

// A stream into the journal as systemd gives a service's standard error: the journal's stdout
// socket, its header sent, our identifier at priority 6. -1 when it cannot be had.
int journalStream()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/run/systemd/journal/stdout");
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    const char header[] = "tendelo\n\n6\n0\n0\n0\n0\n";
    if (::write(fd, header, sizeof header - 1) != ssize_t(sizeof header - 1))
        return -1;
    return fd;
}

QByteArray deviceAndInode(int fd)
{
    struct stat st {};
    ::fstat(fd, &st);
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
}

// A restart's line for standard error goes to the journal only where it is not the journal
// already: under a unit the structured entry says it, and the stream would file it a second time.
TEST_F(JournalTest, AStandardErrorLineIsNotRepeatedIntoTheJournal)
{
    struct Case {
        const char* what;
        bool stderrToJournal;
        bool variableNamesIt; // JOURNAL_STREAM holds the stream's device and inode
        bool inJournal;       // the line reaches the journal through the stream
        bool inPipe;          // the line reaches a pipe on standard error
    };
    const Case cases[] = {
        {"a service's standard error", true, true, false, false},
        {"the stream without the variable", true, false, true, false},
        {"the variable inherited, standard error elsewhere", false, true, false, true},
    };
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString line = QStringLiteral("tendelo: started /opt/kiosk/run again: gone %1").arg(++n);
        const int stream = journalStream();
        ASSERT_GE(stream, 0);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        qputenv("JOURNAL_STREAM", c.variableNamesIt ? deviceAndInode(stream) : QByteArray());
        std::fflush(stderr);
        ::dup2(c.stderrToJournal ? stream : pipeFds[1], STDERR_FILENO);
        records::sayOnStderr(line);
        // A marker after the line: once it is in the journal, the line would be too.
        const QByteArray marker = "marker " + QByteArray::number(n);
        [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, (marker + '\n').constData(), std::size_t(marker.size() + 1));
        std::fflush(stderr);
        ::dup2(savedStderr, STDERR_FILENO);
        qunsetenv("JOURNAL_STREAM");
        ::close(pipeFds[1]);
        QByteArray piped;
        char buf[512];
        for (ssize_t got; (got = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
            piped.append(buf, got);
        ::close(pipeFds[0]);
        ::close(stream);

        EXPECT_EQ(piped.contains(line.toUtf8()), c.inPipe) << piped.toStdString();
        if (c.stderrToJournal) {
            ASSERT_TRUE(waitUntil([&] { return !entries({"MESSAGE=" + QString::fromLatin1(marker)}, false).empty(); }, 20000));
            const auto lines = entries({"MESSAGE=" + line}, false);
            EXPECT_EQ(lines.size(), c.inJournal ? 1u : 0u);
            if (!lines.empty()) {
                EXPECT_EQ(value(lines[0]["PRIORITY"]), "6");
            }
        }
    }
    ::close(savedStderr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
