// The metrics file: what the check cycle puts in it, the text format (checked by Prometheus' own
// promtool), and how it is written. Driven through the watchdog with a fake probe and launcher over
// real files.
#include "fakes/Fakes.h"

#include "platform/profile/ProfileFile.h"
#include "platform/system/ProgramDir.h"
#include "records/Metrics.h"
#include "records/Report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace tendelo;
using namespace tendelo::test;

namespace {

// promtool's verdict on an exposition text: empty when it finds nothing wrong.
QString promtoolComplaints(const QByteArray& text)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("promtool", {"check", "metrics"});
    if (!p.waitForStarted(10000))
        return "promtool did not start";
    p.write(text);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return "promtool did not finish";
    const QString out = QString::fromUtf8(p.readAll()).trimmed();
    return p.exitCode() == 0 && out.isEmpty() ? QString() : out + " (exit " + QString::number(p.exitCode()) + ")";
}

// The samples of a text, name with labels -> value.
QMap<QString, QString> samples(const QByteArray& text)
{
    QMap<QString, QString> out;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int space = line.lastIndexOf(' ');
        out.insert(QString::fromUtf8(line.left(space)), QString::fromUtf8(line.mid(space + 1)));
    }
    return out;
}

class MetricsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setProgramDirForTesting(dir.path());
        Reporter::setClockForTesting([this] { return nowMs; });
        ASSERT_TRUE(QDir(dir.path()).mkdir("metrics"));
        w = std::make_unique<Watchdog>(probe, shell, strip); // its start time from the clock above
    }
    void TearDown() override
    {
        Reporter::setClockForTesting({});
        setProgramDirForTesting({});
    }
    void settingsFile(const QByteArray& content)
    {
        QFile f(dir.filePath("tdset.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray prom() const
    {
        QFile f(dir.filePath("metrics/tendelo.prom"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void cycle(bool answers)
    {
        probe.answer = answers;
        nowMs += 60000;
        w->timer1Timer();
    }

    QTemporaryDir dir;
    qint64 nowMs = 1700000000250;
    FakeProbe probe;
    FakeShell shell;
    FakeStrip strip;
    std::unique_ptr<Watchdog> w;
};

TEST_F(MetricsTest, EachCheckWritesCountersStateAndTimes)
{
    settingsFile("[Tester]\nprogi=Watched App\npfad=/opt/app/run\nmetrics=metrics\n");
    w->formCreate();
    // Before any check: the counters at 0, every known reason there; no state nor times made up.
    QMap<QString, QString> s = samples(prom());
    EXPECT_EQ(s.value("tendelo_info{version=\"1.8b\",title=\"Watched App\"}"), "1");
    EXPECT_EQ(s.value("tendelo_checks_total"), "0");
    EXPECT_EQ(s.value("tendelo_restarts_total{reason=\"no_window\"}"), "0");
    EXPECT_EQ(s.value("tendelo_restarts_total{reason=\"no_answer\"}"), "0");
    EXPECT_EQ(s.value("tendelo_start_time_seconds"), "1700000000.250");
    EXPECT_FALSE(s.contains("tendelo_program_up"));
    EXPECT_FALSE(s.contains("tendelo_last_check_timestamp_seconds"));
    EXPECT_FALSE(s.contains("tendelo_last_restart_timestamp_seconds"));

    cycle(false);
    cycle(true);
    s = samples(prom());
    EXPECT_EQ(s.value("tendelo_checks_total"), "2");
    EXPECT_EQ(s.value("tendelo_restarts_total{reason=\"no_answer\"}"), "1"); // the fake's window is silent
    EXPECT_EQ(s.value("tendelo_program_up"), "1");
    EXPECT_EQ(s.value("tendelo_last_check_timestamp_seconds"), "1700000120.250");
    EXPECT_EQ(s.value("tendelo_last_restart_timestamp_seconds"), "1700000060.250");
    cycle(false);
    s = samples(prom());
    EXPECT_EQ(s.value("tendelo_program_up"), "0");
    EXPECT_EQ(s.value("tendelo_last_restart_timestamp_seconds"), "1700000180.250");
    EXPECT_EQ(promtoolComplaints(prom()), "");

    // The strip's counters go back to 0 past 60000; these go on.
    w->setCountsForTesting(60000, 60000);
    cycle(true);
    cycle(false);
    EXPECT_EQ(strip.counterText, "60001/0");
    EXPECT_EQ(w->restartCount(), 0);
    s = samples(prom());
    EXPECT_EQ(s.value("tendelo_checks_total"), "5");
    EXPECT_EQ(s.value("tendelo_restarts_total{reason=\"no_answer\"}"), "3");

    // The folder is read afresh at each check: taken away, the file stays as it was.
    const QByteArray before = prom();
    settingsFile("[Tester]\nprogi=Watched App\npfad=/opt/app/run\n");
    cycle(true);
    EXPECT_EQ(prom(), before);
    EXPECT_EQ(QDir(dir.filePath("metrics")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"tendelo.prom"});
}

TEST_F(MetricsTest, WithoutTheSettingNoFileIsWritten)
{
    settingsFile("[Tester]\nprogi=Watched App\npfad=/opt/app/run\nLogfile=yes\n");
    w->formCreate();
    cycle(false);
    cycle(true);
    w->formDestroy();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"Td.log", "Tendelo.log", "metrics", "tdset.ini"}));
    EXPECT_TRUE(QDir(dir.filePath("metrics")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Titles are any text: the label values must stay one line and parse back to the same text.
TEST_F(MetricsTest, TitlesAreEscapedAsTheTextFormatRequires)
{
    struct Case {
        QString title;
        QByteArray label;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\new\\tab", "C:\\\\new\\\\tab"},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {QString::fromUtf8("Grüße – 日本 {x=\"1\"}"), QString::fromUtf8("Grüße – 日本 {x=\\\"1\\\"}").toUtf8()},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(escapeLabelValue(c.title).toUtf8(), c.label);
        Metrics m(0);
        m.record({false, "no_window", 0, c.title, "/bin/x", {}}, 1000);
        const QByteArray text = m.text();
        EXPECT_TRUE(text.contains("tendelo_info{version=\"1.8b\",title=\"" + c.label + "\"} 1\n"));
        EXPECT_EQ(promtoolComplaints(text), "");
    }
    // A reason that is none of the known ones is escaped all the same.
    Metrics m(0);
    m.record({false, "odd \"one\"", 0, "t", "/bin/x", {}}, 1000);
    EXPECT_TRUE(m.text().contains("tendelo_restarts_total{reason=\"odd \\\"one\\\"\"} 1\n"));
    EXPECT_EQ(promtoolComplaints(m.text()), "");
}

// The collector may read at any moment: the file is replaced whole, never rewritten in place.
TEST_F(MetricsTest, TheFileIsReplacedWholeAndFailuresAreReported)
{
    const QString folder = dir.filePath("metrics");
    Metrics m(0);
    m.writeTo(folder);
    const QByteArray first = prom();
    const int reader = ::open(QFile::encodeName(folder + "/tendelo.prom").constData(), O_RDONLY);
    ASSERT_GE(reader, 0);
    m.record({true, {}, 0, "t", "/bin/x", {}}, 1000);
    m.writeTo(folder);
    // A reader that opened the old file still reads all of it; the name gives the new one.
    QByteArray seen(first.size() + 100, '\0');
    const ssize_t n = ::pread(reader, seen.data(), std::size_t(seen.size()), 0);
    ::close(reader);
    EXPECT_EQ(seen.left(int(n)), first);
    EXPECT_EQ(prom(), m.text());
    EXPECT_NE(prom(), first);

    // A folder that is not there: the usual write error, naming the file.
    const QString missing = dir.filePath("no such folder");
    try {
        m.writeTo(missing);
        ADD_FAILURE() << "no error";
    } catch (const ProfileWriteError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Unable to write to " + missing + "/tendelo.prom");
    }
    // Through the check cycle it is reported like any failed record, and the check is complete.
    settingsFile("[Tester]\nprogi=Watched App\nmetrics=" + missing.toUtf8() + "\n");
    cycle(true);
    EXPECT_EQ(w->errorsForTesting(), QStringList{"Unable to write to " + missing + "/tendelo.prom"});
    EXPECT_EQ(w->testCount(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
