// The stacks of real programs that stopped answering, on a real X server: our own client blocked
// inside a function of a known name, zenity (GTK) stalled by a debugger or stopped, a client of
// 100 threads against the bound, and the captures the kernel refuses.
#include "XServer.h"

#include "platform/process/HangCapture.h"
#include "platform/process/ProgramControl.h"
#include "platform/probe/WindowProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

using namespace tendelo;
using tendelo::test::XServer;

namespace {

XServer& server()
{
    static XServer x;
    return x;
}

bool waitFor(const std::function<bool()>& condition, int ms = 20000)
{
    return tendelo::test::waitUntil(condition, ms);
}

QString statusField(pid_t pid, pid_t tid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(QByteArray(key) + ':'))
            return QString::fromLatin1(line.mid(int(std::strlen(key)) + 1).trimmed());
    }
    return {};
}

// Whether no thread of the process is traced any more (by us or anyone).
bool letGo(pid_t pid)
{
    const QStringList tids = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& t : tids) {
        if (statusField(pid, t.toInt(), "TracerPid") != QLatin1String("0"))
            return false;
    }
    return !tids.isEmpty();
}

int threadCount(pid_t pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

bool hasFunction(const HangThread& t, const QString& name, const QString& moduleStart = {})
{
    for (const HangFrame& f : t.frames) {
        if (f.function == name && f.module.startsWith(moduleStart))
            return true;
    }
    return false;
}

std::string stackText(const HangThread& t)
{
    std::string s = "thread " + std::to_string(t.tid) + ":\n";
    for (const HangFrame& f : t.frames)
        s += "  " + f.function.toStdString() + " (" + f.module.toStdString() + ") " + f.sourceFile.toStdString() + ":" + std::to_string(f.line) + "\n";
    return s;
}

// The asynchronous capture as the check makes it: returns at once, `done` comes through the event
// loop of this (the GUI) thread.
struct Delivered {
    HangCapture capture;
    qint64 callMs = 0;   // how long captureStacks itself took
    qint64 doneMs = 0;   // from the call to `done`
    bool onCallerThread = false;
};

std::optional<Delivered> captureAsync(pid_t pid, pid_t hungTid, int boundMs)
{
    QObject context;
    std::optional<Delivered> out;
    Delivered d;
    QElapsedTimer clock;
    clock.start();
    captureStacks(&context, pid, hungTid, boundMs, [&](HangCapture c) {
        d.capture = std::move(c);
        d.doneMs = clock.elapsed();
        d.onCallerThread = QThread::currentThread() == context.thread();
        out = d;
    });
    d.callMs = clock.elapsed();
    const QDeadlineTimer limit(boundMs + 10000);
    while (!out && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (out)
        out->callMs = d.callMs;
    return out;
}

class Client {
public:
    explicit Client(const QStringList& args)
    {
        const QString ready = dir.filePath(QStringLiteral("ready"));
        pid = tendelo::test::spawnOn(server().display(), QStringList{QStringLiteral(TENDELO_TESTCLIENT)} + args
                                         + QStringList{QStringLiteral("--ready"), ready});
        shown = waitFor([&] { return QFile::exists(ready); });
    }
    ~Client() { tendelo::test::stopProcess(pid); }
    QTemporaryDir dir;
    pid_t pid = -1;
    bool shown = false;
};

class HangCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server().ok());
        qputenv("DISPLAY", server().display().toLocal8Bit());
    }
};

// The check's case: the window was pinged and did not answer within 5000 ms; the report names the
// function the GUI thread is stuck in, in the first thread's stack, with its source line (the client
// is built with debug information). The process is let go and can be ended as before.
TEST_F(HangCaptureTest, AClientHungInAFunctionIsCaughtInIt)
{
    const QString title = QStringLiteral("Stalled %1").arg(getpid());
    Client client({QStringLiteral("--net-name"), title, QStringLiteral("--stall-on-ping"), QStringLiteral("--threads"), QStringLiteral("3")});
    ASSERT_TRUE(client.shown);
    QElapsedTimer judged;
    judged.start();
    EXPECT_EQ(makeX11WindowProbe()->probe(title), ProbeVerdict::Silent);
    EXPECT_GE(judged.elapsed(), 5000) << "judged before the limit: not the hang this is about";

    const std::optional<Delivered> d = captureAsync(client.pid, 0, DefaultCaptureBoundMs);
    ASSERT_TRUE(d) << "done was never called";
    EXPECT_LT(d->callMs, 100) << "the caller waited for the capture";
    EXPECT_TRUE(d->onCallerThread);
    const HangCapture& c = d->capture;
    EXPECT_EQ(c.pid, client.pid);
    EXPECT_TRUE(c.complete) << c.refusal.toStdString();
    EXPECT_TRUE(c.refusal.isEmpty());
    EXPECT_LE(c.tookMs, d->doneMs);
    ASSERT_EQ(c.threads.size(), 3u);
    const HangThread& gui = c.threads.front();
    EXPECT_EQ(gui.tid, client.pid) << "the main thread comes first";
    EXPECT_EQ(gui.name, "probe_testclien"); // the kernel keeps 15 characters
    const auto stall = std::find_if(gui.frames.begin(), gui.frames.end(), [](const HangFrame& f) { return f.function == "tendelo_test_stall_here"; });
    ASSERT_NE(stall, gui.frames.end()) << stackText(gui);
    EXPECT_EQ(stall->module, "probe_testclient");
    EXPECT_TRUE(stall->sourceFile.endsWith("testclient.cpp")) << stall->sourceFile.toStdString();
    EXPECT_GT(stall->line, 0);
    EXPECT_NE(stall->address, 0u);
    EXPECT_TRUE(hasFunction(gui, QStringLiteral("main"), QStringLiteral("probe_testclient"))) << stackText(gui);
    // Code without debug information (the C start-up) gets no line of another unit's.
    for (const HangFrame& f : gui.frames) {
        if (f.function == "_start") {
            EXPECT_TRUE(f.sourceFile.isEmpty()) << f.sourceFile.toStdString() << ":" << f.line;
        }
    }
    for (std::size_t i = 1; i < c.threads.size(); ++i) {
        const auto& frames = c.threads[i].frames;
        const auto wait = std::find_if(frames.begin(), frames.end(), [](const HangFrame& f) { return f.function == "tendelo_test::Pool::wait(int)"; });
        ASSERT_NE(wait, frames.end()) << "not demangled?\n" << stackText(c.threads[i]);
        ASSERT_NE(wait + 1, frames.end());
        EXPECT_EQ((wait + 1)->function, "tendelo_test_worker_waits") << stackText(c.threads[i]);
        EXPECT_FALSE(hasFunction(c.threads[i], QStringLiteral("tendelo_test_stall_here")));
    }

    // Let go: not traced, still hung where it was, and ended by the usual SIGTERM.
    EXPECT_TRUE(letGo(client.pid));
    EXPECT_EQ(statusField(client.pid, client.pid, "State").left(1), "S");
    ASSERT_EQ(kill(client.pid, SIGTERM), 0);
    int status = 0;
    EXPECT_TRUE(waitFor([&] { return waitpid(client.pid, &status, WNOHANG) == client.pid; }, 5000));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    client.pid = -1;
}

// The copy Tendelo started is its child, and the check looks for its end with waitid(): the kernel
// reports a traced child's stops to any thread of the tracer's process, whatever the flags. A check
// looking while the capture holds the copy must neither count it as ended nor take from the capture
// the stop it waits for.
TEST_F(HangCaptureTest, ACopyWeStartedIsStillOursWhileItIsRead)
{
    QTemporaryDir dir;
    const QString ready = dir.filePath(QStringLiteral("ready"));
    const QString launcher = dir.filePath(QStringLiteral("ours.sh"));
    QFile f(launcher);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\nexec '%1' --net-name 'Ours %2' --threads 8 --ready '%3'\n")
                .arg(QStringLiteral(TENDELO_TESTCLIENT)).arg(getpid()).arg(ready).toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFile::ExeOwner);
    const auto control = makeLocalProgramControl();
    const auto started = control->start(launcher);
    ASSERT_EQ(started.how, ProgramControl::Start::Started);
    const pid_t pid = started.pid;
    ASSERT_TRUE(waitFor([&] { return QFile::exists(ready); }));
    const auto ours = [&] {
        const auto copies = control->snapshot(launcher).copies;
        return copies.size() == 1 && copies[0].pid == pid;
    };
    ASSERT_TRUE(ours());
    QObject context;
    std::optional<HangCapture> got;
    captureStacks(&context, pid, 0, DefaultCaptureBoundMs, [&](HangCapture c) { got = std::move(c); });
    int looks = 0;
    bool listed = true;
    const QDeadlineTimer limit(20000);
    while (!got && !limit.hasExpired()) {
        listed = listed && ours() && !control->lastExit(launcher);
        ++looks;
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(got);
    EXPECT_TRUE(listed) << "a stop was taken for the copy's end (" << looks << " looks)";
    EXPECT_TRUE(got->complete) << got->refusal.toStdString();
    ASSERT_EQ(got->threads.size(), 8u);
    EXPECT_FALSE(got->threads.front().frames.empty());
    EXPECT_TRUE(waitFor([&] { return letGo(pid); }, 5000));
    EXPECT_TRUE(ours());
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitFor([&] { QCoreApplication::processEvents(); return control->snapshot(launcher).copies.empty(); }, 5000));
    const auto exit = control->lastExit(launcher);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->signal, SIGKILL);
}

// zenity, a GTK program from Debian: stalled in its GUI thread by a debugger that makes the main
// loop call sleep(40) and then leaves, or stopped by SIGSTOP. Either way the stacks carry the
// names of the system's libraries, and a stopped process stays stopped.
TEST_F(HangCaptureTest, ARealProgramStalledOrStopped)
{
    struct Case {
        const char* name;
        bool stop;              // SIGSTOP, else the debugger's stall
        char state;
        QStringList functions; // in the main thread's stack, innermost first
    };
    const Case cases[] = {
        {"stalled by a debugger", false, 'S', {"sleep", "g_main_context_dispatch", "gtk_main"}},
        {"stopped", true, 'T', {"gtk_main"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString title = QStringLiteral("Zenity %1 %2").arg(getpid()).arg(k.stop);
        const pid_t pid = tendelo::test::spawnOn(server().display(), {"zenity", "--info", "--title", title, "--text", "hung"});
        ASSERT_TRUE(waitFor([&] { return makeX11WindowProbe(1000)->appResponds(title); })) << "zenity did not come up";
        if (k.stop) {
            kill(pid, SIGSTOP);
            ASSERT_TRUE(waitFor([&] { return statusField(pid, pid, "State").startsWith('T'); }));
        } else {
            QProcess gdb;
            gdb.start("gdb", {"-p", QString::number(pid), "-batch", "-nx",
                              "-ex", "call (unsigned int) g_idle_add((void*)&sleep, (void*)40)",
                              "-ex", "call (void) g_main_context_wakeup((void*)0)"});
            ASSERT_TRUE(gdb.waitForFinished(60000));
            ASSERT_TRUE(waitFor([&] { return letGo(pid); }));
            EXPECT_EQ(makeX11WindowProbe()->probe(title), ProbeVerdict::Silent) << "the stall did not take";
        }
        const HangCapture c = captureStacksNow(pid);
        EXPECT_EQ(c.state, k.state);
        EXPECT_TRUE(c.complete) << c.refusal.toStdString();
        ASSERT_FALSE(c.threads.empty());
        const HangThread& gui = c.threads.front();
        EXPECT_EQ(gui.tid, pid);
        EXPECT_EQ(gui.state, k.state);
        // In this order, from the innermost frame out.
        auto at = gui.frames.begin();
        for (const QString& fn : k.functions) {
            at = std::find_if(at, gui.frames.end(), [&](const HangFrame& f) { return f.function == fn; });
            EXPECT_NE(at, gui.frames.end()) << fn.toStdString() << " missing or out of order in\n" << stackText(gui);
        }
        EXPECT_TRUE(hasFunction(gui, QStringLiteral("gtk_main"), QStringLiteral("libgtk-3.so"))) << stackText(gui);
        EXPECT_TRUE(waitFor([&] { return letGo(pid); }));
        EXPECT_EQ(statusField(pid, pid, "State").left(1), QString(QLatin1Char(k.state))) << "the capture changed the process's state";
        tendelo::test::stopProcess(pid);
    }
}

// 100 threads: read in full within the usual bound; with a bound too short for them, `done` still
// comes at the bound, with what was read and the reason the rest is missing. The thread named as
// hung comes first.
TEST_F(HangCaptureTest, AHundredThreadsAndTheBound)
{
    Client client({QStringLiteral("--net-name"), QStringLiteral("Many %1").arg(getpid()), QStringLiteral("--threads"), QStringLiteral("100")});
    ASSERT_TRUE(client.shown);
    ASSERT_TRUE(waitFor([&] { return threadCount(client.pid) == 100; }));
    const QStringList tids = QDir(QStringLiteral("/proc/%1/task").arg(client.pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const pid_t hung = tids.last().toInt();
    ASSERT_NE(hung, client.pid);

    struct Case {
        int boundMs;
        bool complete;
    };
    // Slack for a busy machine: the delivery itself is due at the bound plus 200 ms.
    constexpr int MarginMs = 600;
    for (const Case k : {Case{DefaultCaptureBoundMs, true}, Case{20, false}}) {
        SCOPED_TRACE(k.boundMs);
        const std::optional<Delivered> d = captureAsync(client.pid, hung, k.boundMs);
        ASSERT_TRUE(d);
        EXPECT_LT(d->doneMs, k.boundMs + MarginMs);
        const HangCapture& c = d->capture;
        ASSERT_EQ(c.threads.size(), 100u);
        EXPECT_EQ(c.threads.front().tid, hung);
        EXPECT_EQ(c.complete, k.complete) << c.refusal.toStdString();
        std::size_t read = 0;
        for (const HangThread& t : c.threads)
            read += t.frames.empty() ? 0 : 1;
        if (k.complete) {
            EXPECT_EQ(read, 100u);
            EXPECT_TRUE(c.refusal.isEmpty());
            EXPECT_TRUE(hasFunction(c.threads.front(), QStringLiteral("tendelo_test_worker_waits")));
        } else {
            EXPECT_LT(read, 100u);
            EXPECT_EQ(c.refusal, QStringLiteral("time bound of 20 ms reached after %1 of 100 threads").arg(read));
        }
        EXPECT_TRUE(waitFor([&] { return letGo(client.pid); }, 5000)) << "threads left traced";
    }
    // None of them was left stopped: the client still runs every thread.
    for (const QString& t : QDir(QStringLiteral("/proc/%1/task").arg(client.pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_EQ(statusField(client.pid, t.toInt(), "State").left(1), "S") << t.toStdString();
}

// Where the kernel says no, the capture says why and reads nothing.
TEST_F(HangCaptureTest, ARefusedCaptureSaysWhy)
{
    Client client({QStringLiteral("--net-name"), QStringLiteral("Refused %1").arg(getpid())});
    ASSERT_TRUE(client.shown);

    // Another user's process: the report tool run as nobody, the client being root's.
    if (geteuid() == 0) {
        QProcess tool;
        tool.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", QStringLiteral(TENDELO_HANG_REPORT_TOOL),
                               QString::number(client.pid)});
        ASSERT_TRUE(tool.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QStringLiteral("\nNot read: another user's process (uid 0)\n"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("\nThread %1 (probe_testclien) state S\n  (no stack read)\n").arg(client.pid))) << out.toStdString();
        EXPECT_EQ(tool.exitCode(), 1);
    } else {
        GTEST_LOG_(INFO) << "not root: another user's process is not tried";
    }

    // Traced by a debugger that holds on to it.
    QProcess gdb;
    gdb.start("gdb", {"-p", QString::number(client.pid), "-batch", "-nx", "-ex", "shell sleep 60"});
    ASSERT_TRUE(waitFor([&] { return statusField(client.pid, client.pid, "TracerPid").toInt() == int(gdb.processId()); }, 60000));
    HangCapture c = captureStacksNow(client.pid);
    EXPECT_FALSE(c.complete);
    EXPECT_EQ(c.refusal, QStringLiteral("already traced by process %1").arg(gdb.processId()));
    ASSERT_EQ(c.threads.size(), 1u);
    EXPECT_TRUE(c.threads.front().frames.empty());
    gdb.kill();
    gdb.waitForFinished();

    // Ended before it could be read.
    const pid_t gone = client.pid;
    tendelo::test::stopProcess(client.pid);
    client.pid = -1;
    c = captureStacksNow(gone);
    EXPECT_EQ(c.refusal, "the process has ended");
    EXPECT_TRUE(c.threads.empty());
}

// A machine whose DEBUGINFOD_URLS names a server: the capture still asks no one. (elfutils'
// standard look-up asked this one six times for `sleep` when tried here.)
TEST_F(HangCaptureTest, NoDebuginfodServerIsAsked)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 64), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    ASSERT_TRUE(sleeper.waitForStarted());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DEBUGINFOD_URLS", QStringLiteral("http://127.0.0.1:%1").arg(ntohs(addr.sin_port)));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(TENDELO_HANG_REPORT_TOOL), {QString::number(sleeper.processId())});
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    EXPECT_EQ(tool.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("(sleep) state S\n"))) << out.toStdString();
    int asked = 0;
    while (accept(listener, nullptr, nullptr) >= 0)
        ++asked;
    EXPECT_EQ(asked, 0);
    close(listener);
    sleeper.kill();
    sleeper.waitForFinished();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
