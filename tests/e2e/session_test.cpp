// The real tendelo binary as a client of a real session manager (xsm, under Xvfb): the log-off
// asks once, No cancels it, Yes ends the program with its shutdown entry; the session manager
// killed leaves the program running; and a signal during the start-up error box ends it in order.
#include "XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include <unistd.h>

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

    // Nothing of a session outlives its test, whatever step failed: xsm and every client it
    // started (one process group, xsm's own), the program, and xsm's listening socket, which a
    // killed xsm leaves in /tmp/.ICE-unix.
    void TearDown() override
    {
        if (xsm.state() != QProcess::NotRunning) {
            ::kill(pid_t(-xsmPid), SIGKILL);
            xsm.waitForFinished(3000);
        }
        if (xsmPid > 0) {
            ::kill(pid_t(-xsmPid), SIGKILL); // clients left when xsm itself was killed earlier
            QFile::remove(QStringLiteral("/tmp/.ICE-unix/%1").arg(xsmPid));
        }
        for (int pid : programPids(dir.path()))
            kill(pid, SIGKILL);
        EXPECT_TRUE(waitFor([&] { return programPids(dir.path()).isEmpty(); }, 5000)) << "the program outlived its test";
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
        // A process group of its own, so that teardown reaches the clients it starts.
        xsm.setChildProcessModifier([] { ::setpgid(0, 0); });
        xsm.start("xsm", {});
        ASSERT_TRUE(xsm.waitForStarted(5000));
        xsmPid = xsm.processId(); // still known once it has ended
        ASSERT_TRUE(waitFor([&] { return !window("^Tendelo 1\\.8b$").isEmpty(); }, 20000)) << "the program did not come up";
        ASSERT_EQ(programPids(dir.path()).size(), 1);
        ASSERT_TRUE(waitFor([&] { return !window("^xsm: ").isEmpty(); }));
    }

    QString xdotool(const QStringList& args) const { return run("xdotool", args).trimmed(); }
    QString window(const QString& titleRegex) const
    {
        return xdotool({"search", "--onlyvisible", "--name", titleRegex}).section('\n', 0, 0);
    }
    QString run(const QString& program, const QStringList& args) const { return outputOf(env(), program, args); }

    // The windows one level below `id`, each with its place on the screen (no window manager:
    // root coordinates), in the X server's stacking order.
    struct XWindow {
        QString id;
        QRect place;
    };
    QList<XWindow> children(const QString& id) const
    {
        static const QRegularExpression line(
            QStringLiteral("^\\s+(0x[0-9a-f]+) .*\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
        QList<XWindow> out;
        for (const QString& l : run("xwininfo", {"-children", "-id", id}).split('\n')) {
            const auto m = line.match(l);
            if (m.hasMatch())
                out << XWindow{m.captured(1), QRect(m.captured(4).toInt(), m.captured(5).toInt(),
                                                    m.captured(2).toInt(), m.captured(3).toInt())};
        }
        return out;
    }
    // The widgets of an Xt top-level window: the children of the one form its shell holds.
    // Athena's buttons, toggles and text fields are windows of their own; their labels are
    // drawn in whatever font the toolkit found, so only their arrangement is fixed.
    QList<XWindow> widgets(const QString& topLevel) const
    {
        const QList<XWindow> form = children(topLevel);
        return form.size() == 1 ? children(form.first().id) : QList<XWindow>{};
    }
    // The widget in the top or bottom row of a form, leftmost or rightmost.
    static XWindow corner(const QList<XWindow>& ws, bool bottom, bool right)
    {
        if (ws.isEmpty())
            return {};
        const auto rowOf = [](const XWindow& w) { return w.place.top(); };
        int row = rowOf(ws.first());
        for (const XWindow& w : ws)
            row = bottom ? std::max(row, rowOf(w)) : std::min(row, rowOf(w));
        XWindow best;
        for (const XWindow& w : ws) {
            if (rowOf(w) == row
                && (best.id.isEmpty() || (right ? w.place.left() > best.place.left() : w.place.left() < best.place.left())))
                best = w;
        }
        return best;
    }
    static QString describe(const QList<XWindow>& ws)
    {
        QStringList out;
        for (const XWindow& w : ws)
            out << QStringLiteral("%1 %2x%3+%4+%5").arg(w.id).arg(w.place.width()).arg(w.place.height())
                       .arg(w.place.x()).arg(w.place.y());
        return out.join(QStringLiteral("; "));
    }
    // A mapped override-redirect window on the root: an open pop-up menu.
    XWindow popup() const
    {
        for (const XWindow& w : children(run("xwininfo", {"-root"}).section("Window id: ", 1).section(' ', 0, 0))) {
            const QString info = run("xwininfo", {"-id", w.id});
            if (info.contains("Map State: IsViewable") && info.contains("Override Redirect State: yes"))
                return w;
        }
        return {};
    }
    void clickAt(const QRect& place) const
    {
        const QPoint c = place.center();
        xdotool({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click", "1"});
    }

    // xsm's "Shutdown" › "With Checkpoint", then the dialog's "Shutdown" (save type Both,
    // interaction Any: the clients may ask their user). xsm's Athena widgets have no names, and
    // where they lie depends on the fonts installed: each is found by the window tree.
    void logOff() const
    {
        const QList<XWindow> buttons = widgets(window("^xsm: "));
        ASSERT_EQ(buttons.size(), 4) << describe(buttons).toStdString();
        // "Client List", "Session Log" / "Checkpoint", "Shutdown": the menu button is bottom right.
        const QPoint shutdown = corner(buttons, true, true).place.center();
        xdotool({"mousemove", "--sync", QString::number(shutdown.x()), QString::number(shutdown.y()), "mousedown", "1"});
        XWindow menu;
        ASSERT_TRUE(waitFor([&] { return !(menu = popup()).id.isEmpty(); })) << "no shutdown menu";
        // Its two entries, "With Checkpoint" and "Immediately", are equally high and not windows.
        const QPoint entry(menu.place.center().x(), menu.place.top() + menu.place.height() / 4);
        xdotool({"mousemove", "--sync", QString::number(entry.x()), QString::number(entry.y()), "mouseup", "1"});
        QString dialog;
        ASSERT_TRUE(waitFor([&] { return !(dialog = window("^Shutdown$")).isEmpty(); })) << "no shutdown dialog";
        QList<XWindow> fields;
        // Its rows: the session name; save type; interaction; "Shutdown", "Help", "Cancel".
        ASSERT_TRUE(waitFor([&] { return (fields = widgets(dialog)).size() >= 6; })) << describe(fields).toStdString();
        clickAt(corner(fields, false, true).place); // the session name, which xsm requires
        xdotool({"type", "--delay", "50", "s"});
        clickAt(corner(fields, true, false).place); // "Shutdown"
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
    qint64 xsmPid = 0;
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
    if (!failure.isEmpty()) {
        const QList<XWindow> parts = widgets(failure);
        clickAt(corner(parts, true, false).place); // its OK, bottom left
    }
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
