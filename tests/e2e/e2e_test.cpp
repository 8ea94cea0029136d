// The real tendelo binary under Xvfb and openbox, watching zenity. libfaketime, preloaded into the
// program under test only, runs its clock five times fast: a check every 12 real seconds.
//
// A start of zenity takes real time, which a loaded machine stretches without bound, while the
// sped-up check timer does not wait for it. So every copy that the program starts first stops the
// program (the launcher script below), and the test lets it go on only once that copy's window is
// shown and answers; the next check then judges a program that has had all the time it needed.
#include "XServer.h"

#include "platform/probe/WindowProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QUrlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

using namespace tendelo::test;

namespace {

// The title carries this test's pid: copies of the test running side by side (another checkout's
// suite) must not count each other's windows or processes.
const QString Title = QStringLiteral("Watched by the e2e test %1").arg(QCoreApplication::applicationPid());
constexpr char FakeTimeLib[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
// Five times fast leaves the 5000 ms answer limit a real second, ample for a toolkit program that
// has shown its window even on a loaded machine, while the 60 s check interval passes in 12 real
// seconds.
constexpr char SpeedUp[] = "+0 x5";
// What a real start or a real window may take on a busy machine.
constexpr int RealStartMs = 60000;

bool waitFor(const std::function<bool()>& condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

char processState(qint64 pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Pids of the watched program's processes: zenity started with our title.
QList<int> watchedPids()
{
    QList<int> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile f("/proc/" + entry + "/cmdline");
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray cmd = f.readAll();
            if (cmd.startsWith("zenity") && cmd.contains(Title.toUtf8()))
                pids << pid;
        }
    }
    return pids;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(QFile::exists(FakeTimeLib));
        // The program lives in a directory of its own, its files beside it.
        binary = dir.filePath("tendelo");
        ASSERT_TRUE(QFile::copy(TENDELO_BINARY, binary));
        QFile::setPermissions(binary, QFile::permissions(binary) | QFile::ExeOwner);
        const QString launcher = dir.filePath("watched app.sh");
        QFile s(launcher);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        // Stops the program that started it (see the top of this file); zenity itself runs on the
        // real clock.
        s.write(QStringLiteral("#!/bin/sh\n"
                               "[ -n \"$TENDELO_E2E_PID\" ] && kill -STOP \"$TENDELO_E2E_PID\"\n"
                               "unset LD_PRELOAD FAKETIME FAKETIME_DONT_RESET\n"
                               "exec zenity --info --title='%1' --text=watched\n")
                    .arg(Title)
                    .toUtf8());
        s.close();
        s.setPermissions(s.permissions() | QFile::ExeOwner);
        QFile ini(dir.filePath("tdset.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Tester]\r\nprogi=%1\r\npfad=%2\r\nLogfile=yes\r\nAlpha=255\r\nmethod=normal\r\n")
                      .arg(Title, launcher).toUtf8());
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            kill(pid_t(program.processId()), SIGCONT);
            program.kill();
            program.waitForFinished(3000);
        }
        for (int pid : watchedPids()) {
            kill(pid, SIGCONT);
            kill(pid, SIGKILL);
        }
    }

    // Sped up, the check timer ticks every 12 real seconds.
    // `fakeTime`: libfaketime's FAKETIME for the program, when it is sped up.
    void start(bool spedUp = true, const char* fakeTime = SpeedUp)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        if (spedUp) {
            env.insert("LD_PRELOAD", FakeTimeLib);
            env.insert("FAKETIME", fakeTime);
            env.insert("FAKETIME_DONT_RESET", "1");
        }
        env.insert("LC_ALL", "C");
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(channels);
        // Through a shell that passes its own pid, which the exec keeps, to the launcher script.
        program.start("/bin/sh", {"-c", "TENDELO_E2E_PID=$$; export TENDELO_E2E_PID; exec \"$0\"", binary});
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    // A copy just started has stopped the program: once `windows` windows with the title are shown
    // and one answers, on the real clock and with real patience, the program goes on.
    void letGoOnceShown(int windows)
    {
        const pid_t pid = pid_t(program.processId());
        ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }, RealStartMs)) << "the start did not hold";
        ASSERT_TRUE(waitFor([&] { return shownWatched() == windows; }, RealStartMs)) << shownWatched() << " shown; "
            << QString::fromUtf8(run("ps", {"-o", "pid,stat,etime,time,args", "-C", "zenity"})).toStdString()
            << QString::fromUtf8(run("xwininfo", {"-root", "-tree"})).toStdString();
        ASSERT_TRUE(waitFor([&] { return probe->appResponds(Title); }, RealStartMs)) << "no answer";
        kill(pid, SIGCONT);
    }

    QByteArray run(const QString& program, const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display());
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(30000);
        return p.readAllStandardOutput();
    }

    int shownWatched() const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display());
        p.setProcessEnvironment(env);
        p.start("xdotool", {"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(Title)});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size();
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

    // The id of a shown window whose title matches, or empty.
    QString window(const char* titleRegex) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display());
        p.setProcessEnvironment(env);
        p.start("xdotool", {"search", "--onlyvisible", "--name", titleRegex});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).section('\n', 0, 0).trimmed();
    }
    // Keys typed into the active window; with a window id, that window is activated first.
    void keys(const QStringList& keys, const QString& activate = {}) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display());
        p.setProcessEnvironment(env);
        QStringList args;
        if (!activate.isEmpty())
            args << "windowactivate" << "--sync" << activate;
        args << "key" << "--delay" << "150" << keys;
        p.start("xdotool", args);
        p.waitForFinished(10000);
    }
    bool ended(int ms) { return program.waitForFinished(ms) && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0; }

    // The folder of the node exporter's textfile collector, named as the metrics folder in the
    // settings.
    void metricsFolder(QString& textfiles)
    {
        textfiles = dir.filePath("textfiles");
        ASSERT_TRUE(QDir().mkdir(textfiles));
        QFile ini(dir.filePath("tdset.ini"));
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write(("metrics=" + textfiles + "\r\n").toUtf8());
    }

    XServer x{XServer::Wm::Openbox};
    QTemporaryDir dir;
    QString binary;
    QProcess program;
    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel;
    std::unique_ptr<tendelo::WindowProbe> probe = [this] {
        qputenv("DISPLAY", x.display().toLocal8Bit());
        return tendelo::makeX11WindowProbe();
    }();
};

TEST_F(EndToEnd, RelaunchesAKilledOrStoppedApplicationAndRecordsIt)
{
    start();
    // No window yet: the first check starts the application.
    ASSERT_TRUE(waitFor([] { return watchedPids().size() == 1; }, RealStartMs)) << "not started";
    const int first = watchedPids().first();
    ASSERT_NO_FATAL_FAILURE(letGoOnceShown(1));
    ASSERT_TRUE(waitFor([&] { return events().contains("Running"); }, RealStartMs)) << events().join('|').toStdString();
    QStringList log = events();
    EXPECT_EQ(log.first(), "### Tendelo is restarting ###");
    EXPECT_EQ(log.count("Restarted"), 1);

    QFile record(dir.filePath("Td.log"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_TRUE(record.readAll().startsWith("[Restart]\nApplication=Last Programm restart: "));
    record.close();

    // Killed: the next check starts it again.
    kill(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] { const auto p = watchedPids(); return p.size() == 1 && p.first() != first; },
                        RealStartMs));
    ASSERT_NO_FATAL_FAILURE(letGoOnceShown(1));
    EXPECT_TRUE(waitFor([&] { return events().count("Restarted") == 2; }, RealStartMs));

    // Stopped: it no longer answers; it is ended, and a new copy takes its place.
    const int second = watchedPids().first();
    kill(second, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { const auto p = watchedPids(); return p.size() == 1 && p.first() != second; },
                        RealStartMs));
    ASSERT_NO_FATAL_FAILURE(letGoOnceShown(1));
    EXPECT_TRUE(waitFor([&] { return events().count("Restarted") == 3; }, RealStartMs));
    // The answering copy is found at the check after the start: no further restart.
    EXPECT_TRUE(waitFor([&] {
        const QStringList e = events();
        const int third = e.lastIndexOf("Restarted");
        return e.indexOf("Running", third) > third;
    }, RealStartMs)) << events().join('|').toStdString();
    EXPECT_EQ(events().count("Restarted"), 3);
    QFile reasons(dir.filePath("Td.log"));
    ASSERT_TRUE(reasons.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reasons.readAll().contains("\nReason=stopped")) << "the last restart's reason";

    // SIGTERM ends the program in order, with the shutdown entry last.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    log = events();
    EXPECT_EQ(log.last(), "*** Shuting down Tendelo ***");
    EXPECT_EQ(log.count("*** Shuting down Tendelo ***"), 1);
}

TEST_F(EndToEnd, ClosingAsksAndOnlyYesEndsWithTheShutdownEntry)
{
    start(false);
    QString strip;
    ASSERT_TRUE(waitFor([&] { return !(strip = window("^Tendelo 1\\.8b$")).isEmpty(); }, RealStartMs));

    // The window manager's close (Alt+F4 in openbox) reaches the question; Esc answers No.
    keys({"alt+F4"}, strip);
    ASSERT_TRUE(waitFor([&] { return !window("^Confirm$").isEmpty(); }, RealStartMs)) << "no question";
    keys({"Escape"});
    EXPECT_TRUE(waitFor([&] { return window("^Confirm$").isEmpty(); }, RealStartMs));
    EXPECT_FALSE(program.waitForFinished(1000));
    EXPECT_FALSE(events().contains("*** Shuting down Tendelo ***"));

    // Asked again, Enter takes the default answer, Yes.
    keys({"alt+F4"}, strip);
    ASSERT_TRUE(waitFor([&] { return !window("^Confirm$").isEmpty(); }, RealStartMs));
    keys({"Return"});
    ASSERT_TRUE(ended(10000));
    EXPECT_EQ(events(), (QStringList{"### Tendelo is restarting ###", "*** Shuting down Tendelo ***"}));
}

TEST_F(EndToEnd, ExitFromTheMenuEndsWithoutAQuestion)
{
    start(false);
    QString strip;
    ASSERT_TRUE(waitFor([&] { return !(strip = window("^Tendelo 1\\.8b$")).isEmpty(); }, RealStartMs));
    QTest::qWait(1100); // entries of one second share a line: keep the start entry's own
    // "&File" and its automatic accelerator "&exit".
    keys({"alt+f", "e"}, strip);
    ASSERT_TRUE(ended(10000));
    EXPECT_TRUE(window("^Confirm$").isEmpty());
    EXPECT_EQ(events(), (QStringList{"### Tendelo is restarting ###", "*** Shuting down Tendelo ***"}));
}

// The event log cannot be written (a directory stands in its place): the error box of the start
// entry stays open, the checks go on beneath it, and a SIGTERM ends the program at once, with the
// failed shutdown entry reported on standard error instead of in a box that waits for OK.
TEST_F(EndToEnd, ASignalEndsAtOnceWhenTheShutdownEntryCannotBeWritten)
{
    const QString log = dir.filePath("Tendelo.log");
    ASSERT_TRUE(QDir().mkdir(log));
    channels = QProcess::SeparateChannels;
    start();

    // The box is up, and the checks beneath it start the watched application.
    ASSERT_TRUE(waitFor([&] { return !window("^Ten\\.delo 1\\.8b$").isEmpty(); }, 20000)) << "no error box";
    ASSERT_TRUE(waitFor([] { return watchedPids().size() == 1; }, RealStartMs)) << "no check ran while the box was open";
    ASSERT_NO_FATAL_FAILURE(letGoOnceShown(1));
    // Checks keep failing to write their entries: still one box.
    QTest::qWait(3000);
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    search.setProcessEnvironment(env);
    search.start("xdotool", {"search", "--onlyvisible", "--name", "^Ten\\.delo 1\\.8b$"});
    search.waitForFinished(5000);
    EXPECT_EQ(QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size(), 1);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000)) << "the end waits for somebody";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(err.contains("Ten.delo 1.8b: Unable to write to " + log + ".\n")) << err.toStdString();
}

// A server of the metrics' road (node exporter, Prometheus) on 127.0.0.1, started by this test on a
// port that was free a moment before; it ends with the test, by its pid.
class LocalServer {
public:
    // `args` takes the port for %1; `readyPath` answers 200 once the server is up.
    LocalServer(const QString& program, const QString& args, const QString& readyPath)
    {
        for (int attempt = 0; attempt < 5 && !up(readyPath); ++attempt) {
            stop();
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                continue;
            port_ = probe.serverPort();
            probe.close();
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.start(program, args.arg(port_).split(' '));
            if (process_.waitForStarted(10000))
                waitFor([&] { return process_.state() == QProcess::NotRunning || get(readyPath).first == 200; }, RealStartMs);
        }
    }
    ~LocalServer() { stop(); }

    bool up(const QString& readyPath) { return process_.state() == QProcess::Running && get(readyPath).first == 200; }
    QString output() { return QString::fromUtf8(process_.readAll()); }
    quint16 port() const { return port_; }

    // Status and body of an HTTP GET; 0 when there was no answer.
    std::pair<int, QByteArray> get(const QString& pathAndQuery)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery)));
        request.setTransferTimeout(10000);
        QNetworkReply* reply = net_.get(request);
        waitFor([&] { return reply->isFinished(); }, 15000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
        reply->abort();
        reply->deleteLater();
        return {status, body};
    }

private:
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }

    QProcess process_;
    QNetworkAccessManager net_;
    quint16 port_ = 0;
};

// The values that Prometheus holds for a series over the last hour, oldest first, one per change.
QStringList history(LocalServer& prometheus, const QString& series)
{
    QUrlQuery q;
    q.addQueryItem("query", series + "[1h]");
    const auto [status, body] = prometheus.get("/api/v1/query?" + q.toString(QUrl::FullyEncoded));
    QStringList values;
    if (status != 200)
        return values;
    const QJsonArray result = QJsonDocument::fromJson(body).object()["data"].toObject()["result"].toArray();
    if (result.size() != 1)
        return values;
    for (const QJsonValue& sample : result[0].toObject()["values"].toArray()) {
        const QString v = sample.toArray().at(1).toString();
        if (values.isEmpty() || values.last() != v)
            values << v;
    }
    return values;
}

// The metrics' road: the node exporter reading `textfiles`, Prometheus scraping it every second
// and evaluating the shipped alert rules every second.
struct MetricsRoad {
    MetricsRoad(const QTemporaryDir& dir, const QString& textfiles)
    {
        exporter = std::make_unique<LocalServer>(
            "prometheus-node-exporter",
            "--web.listen-address=127.0.0.1:%1 --collector.disable-defaults --collector.textfile "
            "--collector.textfile.directory=" + textfiles, "/metrics");
        if (!exporter->up("/metrics"))
            return;
        QFile config(dir.filePath("prometheus.yml"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The shipped alert rules are loaded too: a real Prometheus takes them as they are.
        config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                    "rule_files: ['%1']\n"
                                    "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                                    "      - targets: ['127.0.0.1:%2']\n")
                         .arg(TENDELO_RULES).arg(exporter->port()).toUtf8());
        config.close();
        prometheus = std::make_unique<LocalServer>(
            "prometheus", "--web.listen-address=127.0.0.1:%1 --config.file=" + config.fileName()
                + " --storage.tsdb.path=" + dir.filePath("tsdb"), "/-/ready");
    }
    bool up()
    {
        return exporter->up("/metrics") && prometheus && prometheus->up("/-/ready")
            && waitFor([&] { return prometheus->get("/api/v1/rules").second.contains("TendeloRestartLoop"); }, RealStartMs);
    }
    QString output() { return exporter->output() + (prometheus ? prometheus->output() : QString()); }

    // The alerts of that name that fire now, by instance.
    QStringList firing(const QString& alertname)
    {
        QStringList out;
        const QJsonArray alerts = QJsonDocument::fromJson(prometheus->get("/api/v1/alerts").second)
                                      .object()["data"].toObject()["alerts"].toArray();
        for (const QJsonValue& a : alerts) {
            const QJsonObject o = a.toObject();
            if (o["labels"].toObject()["alertname"].toString() == alertname && o["state"].toString() == "firing")
                out << o["labels"].toObject()["instance"].toString();
        }
        return out;
    }

    std::unique_ptr<LocalServer> exporter;
    std::unique_ptr<LocalServer> prometheus;
};

// Every check writes tendelo.prom into the folder of the node exporter's textfile collector;
// Prometheus scrapes the node exporter (both Debian's, on 127.0.0.1) and shows a killed program's
// restarts and its state going down and up.
TEST_F(EndToEnd, MetricsReachPrometheusThroughTheNodeExporter)
{
    QString textfiles;
    ASSERT_NO_FATAL_FAILURE(metricsFolder(textfiles));
    MetricsRoad road(dir, textfiles);
    ASSERT_TRUE(road.up()) << road.output().toStdString();
    LocalServer& prometheus = *road.prometheus;

    start();
    // The file written at start: the counter at 0 before any check.
    const QString restarts = QStringLiteral("tendelo_restarts_total{reason=\"gone\"}");
    EXPECT_TRUE(waitFor([&] { return history(prometheus, restarts) == QStringList{"0"}; }, RealStartMs))
        << history(prometheus, restarts).join(' ').toStdString();
    // Not running: started, then found answering.
    ASSERT_TRUE(waitFor([] { return watchedPids().size() == 1; }, RealStartMs)) << "not started";
    const int first = watchedPids().first();
    ASSERT_NO_FATAL_FAILURE(letGoOnceShown(1));
    ASSERT_TRUE(waitFor([&] { return history(prometheus, "tendelo_program_up") == QStringList{"0", "1"}; }, RealStartMs))
        << history(prometheus, "tendelo_program_up").join(' ').toStdString();

    // Killed: down, started again, up.
    kill(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] { const auto p = watchedPids(); return p.size() == 1 && p.first() != first; }, RealStartMs));
    ASSERT_NO_FATAL_FAILURE(letGoOnceShown(1));
    EXPECT_TRUE(waitFor([&] { return history(prometheus, "tendelo_program_up") == QStringList{"0", "1", "0", "1"}; }, RealStartMs))
        << history(prometheus, "tendelo_program_up").join(' ').toStdString();
    EXPECT_EQ(history(prometheus, restarts), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(history(prometheus, "tendelo_restarts_total{reason=\"no_answer\"}"), QStringList{"0"});
    const QStringList checks = history(prometheus, "tendelo_checks_total");
    EXPECT_GE(checks.size(), 4) << checks.join(' ').toStdString();
    for (int i = 1; i < checks.size(); ++i)
        EXPECT_LT(checks[i - 1].toInt(), checks[i].toInt()) << "a counter went back";
    EXPECT_EQ(history(prometheus, "tendelo_info{title=\"" + Title + "\",version=\"1.8b\"}"), QStringList{"1"});
    EXPECT_EQ(history(prometheus, "node_textfile_scrape_error"), QStringList{"0"});
}

// A Tendelo that stops reporting before its first check raises TendeloNotReporting: the file
// written at start and never again (a copy ended 11 s after its start; its clock is set 6 minutes
// back, so that it started 6 minutes ago as Prometheus sees it), then a crash loop of copies
// that each end before their first check. The alert ends once a check is written.
TEST_F(EndToEnd, MetricsAlertWhenTendeloEndsBeforeItsFirstCheck)
{
    QString textfiles;
    ASSERT_NO_FATAL_FAILURE(metricsFolder(textfiles));
    MetricsRoad road(dir, textfiles);
    ASSERT_TRUE(road.up()) << road.output().toStdString();
    LocalServer& prometheus = *road.prometheus;
    const QString alert = QStringLiteral("TendeloNotReporting");
    const QString starts = QStringLiteral("tendelo_start_time_seconds");

    // Started 6 minutes ago and ended before its first check (a minute after the start).
    start(true, "-6m");
    ASSERT_TRUE(waitFor([&] { return history(prometheus, starts).size() == 1; }, RealStartMs))
        << "the start file did not reach Prometheus";
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    ASSERT_TRUE(history(prometheus, "tendelo_last_check_timestamp_seconds").isEmpty()) << "a check was made";
    EXPECT_TRUE(waitFor([&] { return road.firing(alert) == QStringList{"127.0.0.1:" + QString::number(road.exporter->port())}; }, RealStartMs))
        << "no alert for the start file: " << road.firing(alert).join(' ').toStdString();

    // Started again and again by hand, each copy on the real clock ended after its start file:
    // the alert stays.
    for (int i = 0; i < 2; ++i) {
        const int before = history(prometheus, starts).size();
        start(false);
        ASSERT_TRUE(waitFor([&] { return history(prometheus, starts).size() == before + 1; }, RealStartMs))
            << "start file " << i + 2 << " did not reach Prometheus";
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(road.firing(alert).size(), 1) << "the alert ended during the crash loop";
    }

    // A copy that gets to its check: the alert ends.
    start();
    ASSERT_NO_FATAL_FAILURE(letGoOnceShown(1));
    ASSERT_TRUE(waitFor([&] { return !history(prometheus, "tendelo_last_check_timestamp_seconds").isEmpty(); }, RealStartMs));
    EXPECT_TRUE(waitFor([&] { return road.firing(alert).isEmpty(); }, RealStartMs)) << "the alert stays after a check";
}

// Another program (util-linux flock, as a backup tool or a script would) holds the lock of a
// record for the whole run. Tendelo waits for its turn a bounded time without stopping its loop:
// the writes to that file fail with one error box, the other record and the checks go on, and
// SIGTERM ends it in order.
TEST_F(EndToEnd, ALockHeldByAnotherProgramStopsNothing)
{
    struct Case {
        const char* locked;
        const char* blank;     // what the locked file holds
        const char* other;     // the record that goes on
    };
    const Case cases[] = {
        {"Tendelo.log", "[Logfile]\n", "Td.log"},
        {"Td.log", "[Restart]\n", "Tendelo.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked);
        for (const char* f : {"Tendelo.log", "Td.log"})
            QFile::remove(dir.filePath(f));
        QFile ini(dir.filePath("tdset.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Tester]\nprogi=No window has this title\npfad=/bin/true\nLogfile=yes\n");
        ini.close();
        QFile locked(dir.filePath(c.locked));
        ASSERT_TRUE(locked.open(QIODevice::WriteOnly));
        locked.write(c.blank);
        locked.close();
        QProcess holder;
        holder.start("flock", {"--exclusive", "--no-fork", locked.fileName(), "sleep", "600"});
        ASSERT_TRUE(holder.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return QProcess::execute("flock", {"--nonblock", locked.fileName(), "true"}) == 1; }, 10000))
            << "the lock was not taken";

        channels = QProcess::SeparateChannels;
        start(true, "+0 x20"); // a check every 3 real seconds
        // Each check restarts /bin/true: the other record changes at every one.
        const QString other = dir.filePath(c.other);
        auto otherText = [&] {
            QFile f(other);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QByteArray seen;
        int changes = 0;
        EXPECT_TRUE(waitFor([&] {
            const QByteArray now = otherText();
            if (!now.isEmpty() && now != seen) {
                seen = now;
                ++changes;
            }
            return changes >= 3;
        }, RealStartMs)) << "the checks stopped: " << changes << " changes of " << c.other;
        EXPECT_TRUE(QString::fromUtf8(otherText()).contains(std::strcmp(c.other, "Td.log") == 0 ? "Last Programm restart: " : "Restarted"));
        // One box for the locked file, however many writes failed.
        EXPECT_EQ(QString::fromUtf8(run("xdotool", {"search", "--onlyvisible", "--name", "^Ten\\.delo 1\\.8b$"}))
                      .split('\n', Qt::SkipEmptyParts).size(), 1);
        QFile back(locked.fileName());
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_EQ(back.readAll(), QByteArray(c.blank)) << "the locked file was written";

        program.terminate();
        EXPECT_TRUE(ended(20000)) << "SIGTERM did not end it";
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        if (std::strcmp(c.locked, "Td.log") == 0) {
            EXPECT_EQ(events().last(), "*** Shuting down Tendelo ***");
        } else {
            // The shutdown entry's failure has nobody to answer a box: it is printed.
            EXPECT_TRUE(err.contains("Unable to write to " + locked.fileName())) << err.toStdString();
        }
        program.kill();
        program.waitForFinished(3000);
        holder.kill();
        holder.waitForFinished(3000);
    }
}

// Pid of the X server this test process started (the fixture's own Xvfb).
pid_t ownXServer()
{
    const QString me = QString::number(getpid());
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + entry + "/stat");
        QFile cmd("/proc/" + entry + "/cmdline");
        if (!stat.open(QIODevice::ReadOnly) || !cmd.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."; comm may hold blanks, so count from its closing parenthesis.
        const QByteArray s = stat.readAll();
        const QList<QByteArray> after = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after.at(1) == me.toLatin1() && cmd.readAll().startsWith("Xvfb"))
            return entry.toInt();
    }
    return -1;
}

// The X server ends under the running program: it still writes the shutdown entry, and the log
// stays whole.
TEST_F(EndToEnd, TheShutdownEntryIsWrittenWhenTheDisplayGoesAway)
{
    start(false);
    ASSERT_TRUE(waitFor([&] { return !window("^Tendelo 1\\.8b$").isEmpty(); }, RealStartMs));
    ASSERT_TRUE(waitFor([&] { return events().size() == 1; }, RealStartMs));
    QTest::qWait(1100); // entries of one second share a line: keep the start entry's own

    const pid_t xvfb = ownXServer();
    ASSERT_GT(xvfb, 0);
    ASSERT_EQ(kill(xvfb, SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(15000)) << "still running without a display";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);

    EXPECT_EQ(events(), (QStringList{"### Tendelo is restarting ###", "*** Shuting down Tendelo ***"}));
    QFile f(dir.filePath("Tendelo.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.endsWith('\n'));
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray l = line.trimmed();
        EXPECT_TRUE(l.isEmpty() || l == "[Logfile]" || l.contains('=')) << l.toStdString();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
