// The real tendelo binary as a client of a real session manager (xsm, under Xvfb): the log-off
// asks once, No cancels it, Yes ends the program with its shutdown entry; the session manager
// killed leaves the program running; and a signal during the start-up error box ends it in order.
#include "XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace tendelo::test;

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// Pids of tendelo processes whose program file lies in `dir`.
QList<int> programPids(const QString& dir)
{
    QList<int> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok && QFile::symLinkTarget("/proc/" + entry + "/exe") == QDir(dir).filePath("tendelo"))
            pids << pid;
    }
    return pids;
}

// CPU time (user + system, in clock ticks) a process has used so far.
long cpuTicks(int pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(')').last().trimmed().split(' ');
    // After the command: state is field 0, utime field 11, stime field 12.
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

class SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(dir.isValid() && home.isValid());
        binary = dir.filePath("tendelo");
        ASSERT_TRUE(QFile::copy(TENDELO_BINARY, binary));
        QFile::setPermissions(binary, QFile::permissions(binary) | QFile::ExeOwner);
        QFile ini(dir.filePath("tdset.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Tester]\nLogfile=yes\nAlpha=255\n");
    }

    void TearDown() override
    {
        if (xsm.state() != QProcess::NotRunning) {
            xsm.kill();
            xsm.waitForFinished(3000);
        }
        for (int pid : programPids(dir.path()))
            kill(pid, SIGKILL);
    }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DISPLAY", x.display());
        e.insert("HOME", home.path()); // xsm keeps its sessions and ICE authority there
        e.insert("QT_QPA_PLATFORM", "xcb");
        e.insert("LC_ALL", "C");
        e.remove("SESSION_MANAGER");
        return e;
    }

    // xsm with the program as the one application of its default session.
    void startSession()
    {
        QFile startup(QDir(home.path()).filePath(".xsmstartup"));
        ASSERT_TRUE(startup.open(QIODevice::WriteOnly));
        startup.write(binary.toLocal8Bit() + "\n");
        startup.close();
        xsm.setProcessEnvironment(env());
        xsm.setWorkingDirectory(dir.path());
        xsm.start("xsm", {});
        ASSERT_TRUE(xsm.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return !window("^Tendelo 1\\.8b$").isEmpty(); }, 20000)) << "the program did not come up";
        ASSERT_EQ(programPids(dir.path()).size(), 1);
        ASSERT_TRUE(waitFor([&] { return !window("^xsm: ").isEmpty(); }));
    }

    QString xdotool(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start("xdotool", args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString window(const QString& titleRegex) const
    {
        return xdotool({"search", "--onlyvisible", "--name", titleRegex}).section('\n', 0, 0);
    }
    void click(const QString& window, int x, int y) const
    {
        xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
    }

    // xsm's "Shutdown" › "With Checkpoint", then the dialog's "Shutdown" (save type Both,
    // interaction Any: the clients may ask their user). xsm's Athena widgets have no names; the
    // places are those of its fixed layout.
    void logOff() const
    {
        const QString main = window("^xsm: ");
        xdotool({"mousemove", "--window", main, "140", "50", "mousedown", "1"});
        QTest::qWait(300);
        xdotool({"mousemove_relative", "--", "0", "28", "mouseup", "1"}); // "With Checkpoint"
        QString dialog;
        ASSERT_TRUE(waitFor([&] { return !(dialog = window("^Shutdown$")).isEmpty(); })) << "no shutdown dialog";
        QTest::qWait(300);
        click(dialog, 180, 18); // the session name, which xsm requires
        xdotool({"type", "--delay", "50", "s"});
        click(dialog, 45, 136); // "Shutdown"
    }

    QStringList events() const
    {
        QFile f(dir.filePath("Tendelo.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
            if (!line.startsWith('['))
                out << line.section('=', 1).trimmed();
        }
        return out;
    }

    // No window manager: xsm's window stays in the corner, clear of the centred strip.
    XServer x{XServer::Wm::None};
    QTemporaryDir dir;
    QTemporaryDir home;
    QString binary;
    QProcess xsm;
};

TEST_F(SessionTest, LogOffAsksOnceNoCancelsItYesEndsInOrder)
{
    startSession();

    logOff();
    QString question;
    ASSERT_TRUE(waitFor([&] { return !(question = window("^Confirm$")).isEmpty(); })) << "no question";
    xdotool({"windowfocus", "--sync", question, "key", "Escape"}); // No
    ASSERT_TRUE(waitFor([&] { return window("^Confirm$").isEmpty(); }));
    // The log-off is refused: xsm reports that the program did not agree and goes on.
    EXPECT_TRUE(waitFor([&] { return !window("^Save Failure$").isEmpty(); }));
    QTest::qWait(1000);
    EXPECT_EQ(programPids(dir.path()).size(), 1);
    EXPECT_EQ(xsm.state(), QProcess::Running);
    EXPECT_FALSE(events().contains("*** Shuting down Tendelo ***"));
    const QString failure = window("^Save Failure$");
    if (!failure.isEmpty())
        click(failure, 20, 100); // its OK
    ASSERT_TRUE(waitFor([&] { return window("^Save Failure$").isEmpty(); }));

    // Again, and Yes: one question only, then the program and the session end.
    logOff();
    ASSERT_TRUE(waitFor([&] { return !(question = window("^Confirm$")).isEmpty(); })) << "no question";
    xdotool({"windowfocus", "--sync", question, "key", "Return"}); // the default, Yes
    EXPECT_TRUE(waitFor([&] { return programPids(dir.path()).isEmpty(); })) << "the program did not end";
    EXPECT_TRUE(window("^Confirm$").isEmpty()) << "asked a second time";
    EXPECT_EQ(events(), (QStringList{"### Tendelo is restarting ###", "*** Shuting down Tendelo ***"}));
}

TEST_F(SessionTest, TheProgramOutlivesItsSessionManager)
{
    startSession();
    const int pid = programPids(dir.path()).first();
    xsm.kill();
    ASSERT_TRUE(xsm.waitForFinished(5000));

    // Still there, still drawing, and not spinning on the dead connection.
    QTest::qWait(1000);
    const long before = cpuTicks(pid);
    QTest::qWait(2000);
    const long after = cpuTicks(pid);
    ASSERT_EQ(programPids(dir.path()), QList<int>{pid});
    EXPECT_LT(after - before, 50) << "busy while idle: " << after - before << " ticks in 2 s";
    EXPECT_FALSE(window("^Tendelo 1\\.8b$").isEmpty());

    // And it still ends in order.
    kill(pid, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return programPids(dir.path()).isEmpty(); }));
    EXPECT_EQ(events(), (QStringList{"### Tendelo is restarting ###", "*** Shuting down Tendelo ***"}));
}

TEST_F(SessionTest, ASignalDuringTheStartUpErrorBoxEndsInOrder)
{
    // The event log cannot be written at start (a directory stands in its place): an error box.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Tendelo.log"));
    QProcess program;
    program.setProcessEnvironment(env());
    program.setWorkingDirectory(dir.path());
    program.start(binary, {});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return !window("^Ten\\.delo 1\\.8b$").isEmpty(); }, 20000)) << "no error box";

    // The log can be written again by the time the program ends.
    ASSERT_TRUE(QDir(dir.path()).rmdir("Tendelo.log"));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(events(), QStringList{"*** Shuting down Tendelo ***"});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
