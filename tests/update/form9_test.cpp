// The update check window against update_server.py: what each answer of the server shows, which
// notices follow, what is left on disk, and that a hostile server neither hangs nor harms.
#include "UpdateTestEnv.h"

#include "FifoWatch.h"

#include "addons/TForm9.h"
#include "kit/MessageBoxes.h"
#include "platform/system/ProgramDir.h"
#include "platform/system/Timer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tendelo;
using namespace tendelo::test;

namespace {

const QString Unreachable =
    QStringLiteral("Could not reach Server. Please check your Internet-Connection and Firewall-Sttings !");
const QString DeleteFailed = QStringLiteral("Error deleting temp-File");
const QString DownloadOk =
    QStringLiteral("Download ok. The new Version will be found in your Tendelo-Directory -Tendelo.rar-");

constexpr qint64 KiB = 1024;

// Whether the window was ever minimised (by the window manager) while watched.
class StateWatch : public QObject {
public:
    explicit StateWatch(QWidget* w) : w_(w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::WindowStateChange && (w_->windowState() & Qt::WindowMinimized))
            minimised = true;
        return false;
    }
    bool minimised = false;

private:
    QWidget* w_;
};

class Form9Test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cwd_.isValid());
        ASSERT_TRUE(prog_.isValid());
        oldCwd_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(cwd_.path()));
        setProgramDirForTesting(prog_.path());
        MessageBoxes::setResponderForTesting([this](const MessageBoxes::Box& box) {
            EXPECT_EQ(box.kind, MessageBoxes::Kind::Notice);
            boxes_ << box.text;
            return true;
        });
        form_ = std::make_unique<TForm9>();
        form_->setLimitsForTesting(fastLimits(64 * KiB), fastLimits(1024 * KiB));
    }

    void TearDown() override
    {
        form_.reset();
        MessageBoxes::setResponderForTesting({});
        setProgramDirForTesting(QString());
        QDir::setCurrent(oldCwd_);
    }

    template <class W = QWidget>
    W* child(const char* name)
    {
        W* w = form_->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    bool shown(const char* name) { return child(name)->isVisibleTo(form_.get()); }
    QString text(const char* name) { return child<QLabel>(name)->text(); }

    void sites(const QString& home, const QString& archive = QString())
    {
        form_->setSitesForTesting(home, archive.isEmpty() ? home : archive);
    }
    // A click, and the wait until the transfer it started and the boxes after it are over.
    void performCheck() { clickAndWait("Button1"); }
    void download() { clickAndWait("Button2"); }
    void clickAndWait(const char* button)
    {
        child<QPushButton>(button)->click();
        EXPECT_TRUE(runLoopUntil([this] { return !form_->isBusy(); }, 120000)) << button << " never ended";
    }

    QString tempFile() const { return QDir(cwd_.path()).filePath(QStringLiteral("TD.u")); }
    QString archive() const { return QDir(prog_.path()).filePath(QStringLiteral("Tendelo.rar")); }

    // Shows the window and waits until the window manager has framed it to its outer size,
    // centred on the desktop.
    void showFramed()
    {
        form_->showModeless();
        const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
        const bool framed = QTest::qWaitFor([&] {
            const QRect r = form_->frameGeometry();
            return r.size() == QSize(TForm9::OuterWidth, TForm9::OuterHeight)
                   && std::abs(r.center().x() - centre.x()) <= 1 && std::abs(r.center().y() - centre.y()) <= 1;
        }, 30000);
        const QRect r = form_->frameGeometry();
        EXPECT_TRUE(framed) << "outer " << r.width() << "x" << r.height() << " at " << r.x() << "," << r.y();
    }

    // A screenshot of the framed window, into $TENDELO_SHOT_DIR when set.
    void shot(const char* name)
    {
        QTemporaryDir fallback;
        const QByteArray dirEnv = qgetenv("TENDELO_SHOT_DIR");
        const QString dir = dirEnv.isEmpty() ? fallback.path() : QString::fromLocal8Bit(dirEnv);
        QTest::qWait(300); // let the window paint
        const QRect r = form_->frameGeometry();
        const QString file = QDir(dir).filePath(QStringLiteral("update-%1.png").arg(QLatin1String(name)));
        const int rc = QProcess::execute(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
             QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
             QStringLiteral("+repage"), QStringLiteral("-define"), QStringLiteral("png:exclude-chunks=date,time"),
             file});
        EXPECT_EQ(rc, 0);
        EXPECT_GT(QFileInfo(file).size(), 0);
    }

    QTemporaryDir cwd_;
    QTemporaryDir prog_;
    QString oldCwd_;
    QStringList boxes_;
    std::unique_ptr<TForm9> form_;
};

// ---- The window as designed ------------------------------------------------------------------

TEST_F(Form9Test, LayoutAsDesigned)
{
    EXPECT_EQ(form_->objectName(), QStringLiteral("Form9"));
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Tendelo Update-Check"));
    EXPECT_EQ(form_->palette().color(QPalette::Window), QColor(166, 202, 240));

    struct Control {
        const char* name;
        const char* parent;
        QRect geometry;   // empty size: fits its text
        const char* text;
    };
    const Control controls[] = {
        {"GroupBox2", "Form9", {0, 0, 201, 97}, "Version Check"},
        {"Button1", "GroupBox2", {56, 64, 81, 25}, "Perform Check"},
        {"GroupBox3", "GroupBox2", {8, 24, 81, 33}, "Your Version"},
        {"your", "GroupBox3", {24, 16, 0, 0}, ""},
        {"GroupBox4", "GroupBox2", {104, 24, 81, 33}, "New Version"},
        {"act", "GroupBox4", {27, 16, 0, 0}, ""},
        {"GroupBox1", "Form9", {0, 104, 201, 65}, "Download new Version"},
        {"Button2", "GroupBox1", {56, 24, 83, 25}, "Download"},
        {"Label1", "Form9", {8, 120, 0, 0}, "Tendelo is up to date !"},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = child(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(c.parent));
        EXPECT_EQ(w->pos(), c.geometry.topLeft());
        if (!c.geometry.isEmpty()) {
            EXPECT_EQ(w->size(), c.geometry.size());
        }
        QString shownText;
        if (auto* b = qobject_cast<QGroupBox*>(w))
            shownText = b->title();
        else if (auto* p = qobject_cast<QPushButton*>(w))
            shownText = p->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            shownText = l->text();
        EXPECT_EQ(shownText, QLatin1String(c.text));
    }

    // At least its designed 180 x 16, and wide and high enough that no letter of its text is cut.
    auto* label1 = child<QLabel>("Label1");
    const QFontMetrics fm(label1->font());
    EXPECT_GE(label1->width(), std::max(180, fm.horizontalAdvance(label1->text())));
    EXPECT_GE(label1->height(), std::max(16, fm.height()));

    EXPECT_EQ(form_->font().pixelSize(), 11);
    EXPECT_EQ(child("Label1")->font().pixelSize(), 15);
    EXPECT_TRUE(child("Label1")->font().bold());
    EXPECT_FALSE(child("your")->font().bold());

    // Before the first check only the "Version Check" group and its button show.
    EXPECT_TRUE(shown("GroupBox2"));
    EXPECT_TRUE(shown("Button1"));
    for (const char* hidden : {"GroupBox1", "GroupBox3", "GroupBox4", "Label1"})
        EXPECT_FALSE(shown(hidden)) << hidden;

    // Tab order: GroupBox2 (Button1, GroupBox3, GroupBox4), then GroupBox1 (Button2).
    const QStringList tabOrder{QStringLiteral("GroupBox2"), QStringLiteral("Button1"), QStringLiteral("GroupBox3"),
                               QStringLiteral("GroupBox4"), QStringLiteral("GroupBox1"), QStringLiteral("Button2")};
    QStringList chain;
    for (QWidget* w = form_->nextInFocusChain(); w != form_.get(); w = w->nextInFocusChain())
        if (tabOrder.contains(w->objectName()))
            chain << w->objectName();
    EXPECT_EQ(chain, tabOrder);

    showFramed();
    shot("initial");
    // Independent of Qt: the client the X server has plus the frame the window manager reports.
    // Qt knows its own resize before the X server has carried it out: ask until they agree.
    const QString wid = QString::number(form_->winId());
    const auto outputOf = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(30000);
        return QString::fromLatin1(p.readAll());
    };
    const QRegularExpression four(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
    QString extents;
    int left = 0, right = 0, top = 0, bottom = 0, w = 0, h = 0;
    const auto look = [&] {
        extents = outputOf(QStringLiteral("xprop"), {QStringLiteral("-id"), wid, QStringLiteral("_NET_FRAME_EXTENTS")});
        const auto m = four.match(extents);
        if (!m.hasMatch())
            return false;
        left = m.captured(1).toInt(), right = m.captured(2).toInt();
        top = m.captured(3).toInt(), bottom = m.captured(4).toInt();
        const QString geo = outputOf(QStringLiteral("xwininfo"), {QStringLiteral("-id"), wid});
        w = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(geo).captured(1).toInt();
        h = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(geo).captured(1).toInt();
        return left + w + right == 212 && top + h + bottom == 205;
    };
    (void)QTest::qWaitFor(look, 30000); // the checks below say what was seen last
    ASSERT_TRUE(four.match(extents).hasMatch()) << extents.toStdString();
    EXPECT_GT(top, 0) << "no window manager frame: the outer size check would prove nothing";
    EXPECT_EQ(left + w + right, 212);
    EXPECT_EQ(top + h + bottom, 205);
}

// ---- One check per server answer -------------------------------------------------------------

struct CheckCase {
    const char* serverCase;   // "" : nothing listens
    const char* shownVersion;
    bool offersDownload;
    std::vector<const char*> notices;
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << (*c.serverCase ? c.serverCase : "(server down)");
}

class Form9Check : public Form9Test, public testing::WithParamInterface<CheckCase> {};

TEST_P(Form9Check, ShowsBothVersionsAndLeavesNoTempFile)
{
    const CheckCase c = GetParam();
    sites(*c.serverCase ? server().site(QLatin1String(c.serverCase)) : deadSite());
    performCheck();

    EXPECT_EQ(text("your"), QStringLiteral("1.8b"));
    EXPECT_EQ(text("act"), QLatin1String(c.shownVersion));
    EXPECT_TRUE(shown("GroupBox3"));
    EXPECT_TRUE(shown("GroupBox4"));
    EXPECT_EQ(shown("GroupBox1"), c.offersDownload);
    EXPECT_EQ(shown("Label1"), !c.offersDownload);
    QStringList expected;
    for (const char* n : c.notices)
        expected << QLatin1String(n);
    EXPECT_EQ(boxes_, expected);
    EXPECT_FALSE(QFile::exists(tempFile()));
    EXPECT_TRUE(entries(cwd_.path()).isEmpty()) << entries(cwd_.path()).join(' ').toStdString();
    EXPECT_TRUE(child("Button1")->isEnabled());
    EXPECT_TRUE(child("Button2")->isEnabled());
}

const char* const U = "Could not reach Server. Please check your Internet-Connection and Firewall-Sttings !";
const char* const D = "Error deleting temp-File";

INSTANTIATE_TEST_SUITE_P(
    Answers, Form9Check,
    testing::Values(
        CheckCase{"same", "1.8b", false, {}},
        CheckCase{"newer", "1.9", true, {}},
        CheckCase{"older", "1.7", true, {}},
        CheckCase{"case", "1.8B", true, {}},
        CheckCase{"nokey", "error", true, {}},
        CheckCase{"nosection", "error", true, {}},
        CheckCase{"garbage", "error", true, {}},
        CheckCase{"redirect-ok", "1.8b", false, {}},
        // Failed fetches: nothing stored, so "error", then the deletion fails too.
        CheckCase{"notfound", "error", true, {U, D}},      // its error page reads as "1.8b" if stored
        CheckCase{"", "error", true, {U, D}},
        CheckCase{"redirect-file", "error", true, {U, D}}, // the local file reads as "1.8b" if followed
        CheckCase{"redirect-data", "error", true, {U, D}},
        CheckCase{"huge-unannounced", "error", true, {U, D}},
        CheckCase{"huge-announced", "error", true, {U, D}}),
    [](const testing::TestParamInfo<CheckCase>& info) {
        std::string n = *info.param.serverCase ? info.param.serverCase : "server_down";
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

TEST_F(Form9Test, FailedFetchReadsAndDeletesAStaleTempFile)
{
    writeFile(tempFile(), "[Versionsinfo]\r\nAktuell=1.8b\r\n");
    sites(deadSite());
    performCheck();
    EXPECT_EQ(text("act"), QStringLiteral("1.8b"));
    EXPECT_TRUE(shown("Label1"));
    EXPECT_FALSE(shown("GroupBox1"));
    EXPECT_EQ(boxes_, QStringList{Unreachable});
    EXPECT_FALSE(QFile::exists(tempFile()));
}

TEST_F(Form9Test, SuccessfulFetchReplacesAStaleTempFile)
{
    writeFile(tempFile(), "[Versionsinfo]\r\nAktuell=0.1\r\n");
    sites(server().site(QStringLiteral("same")));
    performCheck();
    EXPECT_EQ(text("act"), QStringLiteral("1.8b"));
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
    EXPECT_FALSE(QFile::exists(tempFile()));
}

TEST_F(Form9Test, LaterChecksOnlyEverShowMore)
{
    showFramed();
    const int sameBefore = server().count(QStringLiteral("same"));

    sites(server().site(QStringLiteral("same")));
    performCheck();
    EXPECT_TRUE(shown("Label1"));
    EXPECT_FALSE(shown("GroupBox1"));
    shot("up-to-date");

    sites(server().site(QStringLiteral("newer")));
    performCheck();
    EXPECT_EQ(text("act"), QStringLiteral("1.9"));
    EXPECT_TRUE(shown("GroupBox1"));
    EXPECT_TRUE(shown("Label1"));
    // The download group covers the label.
    QWidget* label = child("Label1");
    QWidget* top = form_->childAt(label->geometry().center());
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top == child("GroupBox1") || child("GroupBox1")->isAncestorOf(top)) << top->objectName().toStdString();
    shot("new-version");

    // Same version again: the download group stays.
    sites(server().site(QStringLiteral("same")));
    performCheck();
    EXPECT_EQ(text("act"), QStringLiteral("1.8b"));
    EXPECT_TRUE(shown("GroupBox1"));
    shot("same-after-new");

    // Each press fetched afresh and left nothing behind.
    EXPECT_EQ(server().count(QStringLiteral("same")), sameBefore + 2);
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
    EXPECT_FALSE(QFile::exists(tempFile()));

    // Closed and opened again, the window shows what the latest checks showed.
    form_->closeWindow();
    form_->showModeless();
    EXPECT_EQ(text("act"), QStringLiteral("1.8b"));
    EXPECT_TRUE(shown("GroupBox1"));
}

TEST_F(Form9Test, UnreachableServerLook)
{
    showFramed();
    sites(deadSite());
    performCheck();
    EXPECT_EQ(text("act"), QStringLiteral("error"));
    EXPECT_EQ(boxes_, (QStringList{Unreachable, DeleteFailed}));
    shot("unreachable");
}

// ---- Hostile servers: limits, ticking timers, no second transfer ------------------------------

struct WaitCase {
    const char* serverCase;
    bool archive;     // the download rather than the check
    int minMs, maxMs; // stall limit 400 ms, total limit 1500 ms
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << (c.archive ? "download " : "check ") << c.serverCase;
}

class Form9Wait : public Form9Test, public testing::WithParamInterface<WaitCase> {};

TEST_P(Form9Wait, GivesUpAfterItsLimitWhileTimersTickAndClicksAreRefused)
{
    const WaitCase c = GetParam();
    const QString name = QLatin1String(c.serverCase);
    sites(server().site(name));
    if (c.archive)
        writeFile(archive(), "older archive");
    form_->showModeless();
    const int before = server().count(name);

    // A 20 ms timer over the whole wait. At its first tick, inside the wait, both buttons are
    // pressed again.
    Timer ticker(20);
    int ticks = 0;
    qint64 lastTick = 0, longestGap = 0;
    bool enabledMeanwhile = true;
    bool busyMeanwhile = false;
    QElapsedTimer clock;
    QObject::connect(&ticker, &Timer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        if (ticks++ == 0) {
            busyMeanwhile = form_->isBusy();
            enabledMeanwhile = child("Button1")->isEnabled() || child("Button2")->isEnabled();
            child<QPushButton>("Button1")->click();
            child<QPushButton>("Button2")->click();
        }
    });

    clock.start();
    if (c.archive)
        download();
    else
        performCheck();
    const qint64 ms = clock.elapsed();
    ticker.setEnabled(false);
    longestGap = std::max(longestGap, ms - lastTick);

    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
    // The loop went on all through the wait: a busy machine delays ticks, a blocked loop has none.
    EXPECT_GE(ticks, 3);
    EXPECT_LT(longestGap, ms * 3 / 4) << ticks << " ticks in " << ms << " ms";
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_FALSE(enabledMeanwhile);
    EXPECT_EQ(server().count(name), before + 1) << "a second transfer started";
    EXPECT_TRUE(child("Button1")->isEnabled());
    EXPECT_TRUE(child("Button2")->isEnabled());
    EXPECT_FALSE(form_->isBusy());

    if (c.archive) {
        EXPECT_EQ(boxes_, QStringList{Unreachable});
        EXPECT_TRUE(form_->isVisible());
        EXPECT_EQ(readAll(archive()), QByteArray("older archive"));
        EXPECT_EQ(entries(prog_.path()), QStringList{QStringLiteral("Tendelo.rar")});
    } else {
        EXPECT_EQ(boxes_, (QStringList{Unreachable, DeleteFailed}));
        EXPECT_EQ(text("act"), QStringLiteral("error"));
        EXPECT_TRUE(entries(cwd_.path()).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Form9Wait,
    testing::Values(WaitCase{"stall", false, 380, 1400},
                    WaitCase{"stall-headers", false, 380, 1400},
                    // Header lines that trickle without end are no silence: the total limit ends them.
                    WaitCase{"slow-headers", false, 1480, 2500},
                    WaitCase{"trickle", false, 1480, 2500},
                    WaitCase{"stall", true, 380, 1400},
                    WaitCase{"trickle", true, 1480, 2500}),
    [](const testing::TestParamInfo<WaitCase>& info) {
        std::string n = std::string(info.param.archive ? "download_" : "check_") + info.param.serverCase;
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

// The check runs in the program's own event loop, not inside the click: the click returns while
// the server still holds its answer, the window is busy and shows no result meanwhile, and the
// result shows once the answer has come.
TEST_F(Form9Test, AClickReturnsAtOnceAndTheCheckGoesOnInTheProgramsLoop)
{
    DownloadLimits patient = fastLimits(64 * KiB);
    patient.totalMs = patient.stallMs = patient.headMs = 20000;
    form_->setLimitsForTesting(patient, patient);
    sites(server().site(QStringLiteral("held")));
    form_->showModeless();
    const int before = server().count(QStringLiteral("held"));

    QElapsedTimer clock;
    clock.start();
    child<QPushButton>("Button1")->click();
    const qint64 clickMs = clock.elapsed();
    EXPECT_LT(clickMs, 1000) << "the click waited for the transfer";
    // The request reaches the server while this test, not the click, runs the loop.
    EXPECT_TRUE(runLoopUntil([&] { return server().count(QStringLiteral("held")) > before; }, 10000));
    EXPECT_TRUE(form_->isBusy());
    EXPECT_FALSE(child("Button1")->isEnabled());
    EXPECT_FALSE(shown("GroupBox4"));

    server().release(QStringLiteral("held"));
    ASSERT_TRUE(runLoopUntil([&] { return !form_->isBusy(); }, 30000));
    EXPECT_EQ(text("act"), QStringLiteral("1.8b"));
    EXPECT_TRUE(shown("Label1"));
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
    EXPECT_TRUE(entries(cwd_.path()).isEmpty());
    EXPECT_TRUE(child("Button1")->isEnabled());
}

// ---- Text from the server ---------------------------------------------------------------------

// The version text is the server's to choose, and plain HTTP lets anyone on the way choose it. With
// markup naming a FIFO, a label that read markup would block in open() on the FIFO. The check must
// finish, show the text literally, and timers must go on.
TEST_F(Form9Test, MarkupInTheVersionTextIsShownAsText)
{
    const QString fifo = QDir(prog_.path()).filePath(QStringLiteral("fifo"));
    FifoWatch watch(fifo);
    ASSERT_TRUE(watch.ok());
    sites(server().site(QStringLiteral("markup-") + QString::fromLatin1(fifo.toUtf8().toHex())));

    Timer ticker(20);
    int ticks = 0;
    QObject::connect(&ticker, &Timer::timeout, [&] { ++ticks; });
    showFramed();
    performCheck();
    form_->repaint(); // lay out and paint the label with its new text
    QTest::qWait(300);

    const QString literal = QStringLiteral("<b>1.9</b><img src=\"%1\">").arg(fifo);
    EXPECT_EQ(text("act"), literal);
    EXPECT_TRUE(shown("GroupBox1")); // a different version: the download is offered
    EXPECT_EQ(boxes_, QStringList());
    EXPECT_FALSE(watch.opened()) << "the label loaded the image its text names";
    // Laid out as text: as wide as the literal text in the label's font.
    EXPECT_GE(child<QLabel>("act")->width(), QFontMetrics(child("act")->font()).horizontalAdvance(literal));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > 5; }, 30000)) << "the timer stopped";
    shot("markup");
}

// ---- Closing the window during a transfer ------------------------------------------------------

TEST_F(Form9Test, ClosingTheWindowCallsOffATransferQuietly)
{
    struct Case {
        bool archive; // the download rather than the check
        bool modal;   // opened from the menu bar rather than from the tray
    } const cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive ? "download" : "check") + (c.modal ? ", modal" : ", modeless"));
        boxes_.clear();
        // A server that keeps sending for longer than the whole transfer may take.
        sites(server().site(QStringLiteral("trickle")));
        if (c.archive)
            writeFile(archive(), "older archive");

        QElapsedTimer clock;
        qint64 closedAt = -1;
        qint64 returnedAt = -1;
        const auto start = [&] {
            clock.start();
            c.archive ? download() : performCheck();
            returnedAt = clock.elapsed();
        };
        QTimer::singleShot(300, [&] {
            closedAt = clock.elapsed();
            form_->close(); // the window's close button
        });
        if (c.modal) {
            QTimer::singleShot(0, start);
            form_->showModal();
        } else {
            form_->showModeless();
            start();
        }
        ASSERT_GE(closedAt, 0);
        // Ended by the close, long before the transfer's own 1500 ms limit.
        EXPECT_LT(returnedAt - closedAt, 700) << "closed at " << closedAt << " ms, returned at " << returnedAt;
        EXPECT_FALSE(form_->isVisible());
        EXPECT_FALSE(form_->isBusy());
        QTest::qWait(2000); // beyond the transfer's limit: nothing comes later either
        EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
        EXPECT_TRUE(entries(cwd_.path()).isEmpty()) << "temporary file left";
        if (c.archive)
            EXPECT_EQ(readAll(archive()), QByteArray("older archive"));
        else
            EXPECT_FALSE(shown("GroupBox4")); // no result shown for a check that was called off

        // Opened again, it is ready for the next click.
        form_->showModeless();
        EXPECT_TRUE(child("Button1")->isEnabled());
        EXPECT_TRUE(child("Button2")->isEnabled());
        form_->hide();
    }
}

// A check still running when the window manager minimises the window (its minimise button, which
// openbox draws on every window, or a "show desktop"): Qt tells the window with a hide event, like
// a close, and a modal window comes back at once. The result of the check must still show; only a
// close calls the transfer off. The server holds its answer until the minimise was seen.
TEST_F(Form9Test, ACheckMinimisedMeanwhileStillShowsItsResult)
{
    for (const bool modal : {false, true}) {
        SCOPED_TRACE(modal ? "modal" : "modeless");
        DownloadLimits patient = fastLimits(64 * KiB);
        patient.totalMs = patient.stallMs = patient.headMs = 60000;
        form_ = std::make_unique<TForm9>();
        form_->setLimitsForTesting(patient, patient);
        sites(server().site(QStringLiteral("held")));
        boxes_.clear();

        StateWatch watch(form_.get());
        bool asked = false, released = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Minimised by the window manager, as its button does, once the window is on the
            // screen and the transfer under way.
            if (!asked && form_->windowHandle() && form_->windowHandle()->isExposed()) {
                asked = true;
                QProcess::execute(QStringLiteral("xdotool"),
                                  {QStringLiteral("windowminimize"), QString::number(form_->winId())});
            }
            if (!released && (watch.minimised || !form_->isBusy())) {
                released = true;
                server().release(QStringLiteral("held"));
            }
        });
        const auto check = [&] {
            poll.start(20);
            performCheck();
            poll.stop();
            if (modal)
                form_->closeWindow();
        };
        if (modal) {
            QTimer::singleShot(0, check);
            form_->showModal();
        } else {
            showFramed();
            check();
        }
        if (!released)
            server().release(QStringLiteral("held"));

        EXPECT_TRUE(watch.minimised) << "the window manager did not minimise the window";
        EXPECT_TRUE(shown("GroupBox4")) << "the result of the check was lost";
        EXPECT_EQ(text("act"), QStringLiteral("1.8b"));
        EXPECT_TRUE(shown("Label1"));
        EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
        EXPECT_TRUE(entries(cwd_.path()).isEmpty());
    }
}

// ---- The download ------------------------------------------------------------------------------

// The title of the download group tells the bytes received while the download runs (with the
// share of the announced length, when there is one), in the group's own room, and is its own again
// afterwards.
TEST_F(Form9Test, DownloadShowsTheBytesReceivedWhileItRuns)
{
    struct Case {
        const char* serverCase;
        bool lengthKnown;
        int totalMs;
    } const cases[] = {{"paced-archive", true, 60000}, {"trickle", false, 1500}};
    showFramed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverCase);
        boxes_.clear();
        form_->showModeless();
        DownloadLimits archiveLimits = fastLimits(1024 * KiB);
        archiveLimits.stallMs = 20000;
        archiveLimits.totalMs = c.totalMs;
        form_->setLimitsForTesting(fastLimits(64 * KiB), archiveLimits);
        sites(server().site(QStringLiteral("newer")), server().site(QLatin1String(c.serverCase)));
        performCheck();
        auto* group = child<QGroupBox>("GroupBox1");
        ASSERT_TRUE(group->isVisibleTo(form_.get()));
        const QRect groupBefore = group->geometry();
        const QRect buttonBefore = child("Button2")->geometry();

        QStringList titles; // each new title seen while the download ran
        bool shotTaken = false, inShot = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const QString now = group->title();
            if (inShot || now == QLatin1String("Download new Version") || (!titles.isEmpty() && now == titles.last()))
                return;
            titles << now;
            if (c.lengthKnown && !shotTaken && titles.last().contains(QLatin1Char('%'))) {
                shotTaken = inShot = true;
                shot("download-progress");
                inShot = false;
            }
        });
        poll.start(5);
        download();
        poll.stop();

        const QRegularExpression known(QStringLiteral("^Received (\\d+) bytes \\((\\d+) %\\)$"));
        const QRegularExpression unknown(QStringLiteral("^Received (\\d+) bytes$"));
        const qint64 total = TestServer::archiveBytes().size();
        qint64 last = 0;
        int partial = 0;
        for (const QString& t : titles) {
            SCOPED_TRACE(t.toStdString());
            const auto m = (c.lengthKnown ? known : unknown).match(t);
            ASSERT_TRUE(m.hasMatch());
            const qint64 bytes = m.captured(1).toLongLong();
            EXPECT_GT(bytes, last);
            last = bytes;
            if (c.lengthKnown) {
                EXPECT_EQ(m.captured(2).toLongLong(), bytes * 100 / total);
                partial += bytes < total;
            } else {
                ++partial;
            }
            EXPECT_LE(QFontMetrics(group->font()).horizontalAdvance(t), group->width() - 16) << "title cut off";
        }
        EXPECT_GE(partial, 1) << "no progress was shown before the end";
        EXPECT_EQ(group->title(), QStringLiteral("Download new Version"));
        EXPECT_EQ(group->geometry(), groupBefore);
        EXPECT_EQ(child("Button2")->geometry(), buttonBefore);
        if (c.lengthKnown) {
            EXPECT_TRUE(shotTaken);
            EXPECT_EQ(boxes_, QStringList{DownloadOk});
            EXPECT_TRUE(readAll(archive()) == TestServer::archiveBytes());
        } else {
            EXPECT_EQ(boxes_, QStringList{Unreachable});
        }
    }
}


TEST_F(Form9Test, DownloadStoresTheArchiveAndClosesTheModelessWindow)
{
    writeFile(archive(), "older archive");
    sites(server().site(QStringLiteral("newer")), server().site(QStringLiteral("archive")));
    form_->showModeless();
    performCheck();
    ASSERT_TRUE(shown("GroupBox1"));
    download();
    EXPECT_EQ(boxes_, QStringList{DownloadOk});
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(readAll(archive()) == TestServer::archiveBytes());
    EXPECT_EQ(entries(prog_.path()), QStringList{QStringLiteral("Tendelo.rar")});
}

TEST_F(Form9Test, DownloadEndsTheModalRun)
{
    sites(server().site(QStringLiteral("newer")), server().site(QStringLiteral("archive")));
    bool closedByDownload = false;
    QTimer::singleShot(100, form_.get(), [&] {
        performCheck();
        download();
        closedByDownload = !form_->isVisible() || form_->result() == QDialog::Accepted;
    });
    // Should the download not end the run, the test ends it rather than hang.
    QTimer::singleShot(8000, form_.get(), [&] { form_->reject(); });
    QElapsedTimer clock;
    clock.start();
    form_->showModal();
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_TRUE(closedByDownload);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(boxes_, QStringList{DownloadOk});
    EXPECT_TRUE(readAll(archive()) == TestServer::archiveBytes());
}

struct DownloadFailCase {
    const char* serverCase; // "" : nothing listens
};

void PrintTo(const DownloadFailCase& c, std::ostream* os)
{
    *os << (*c.serverCase ? c.serverCase : "(server down)");
}

class Form9DownloadFailure : public Form9Test, public testing::WithParamInterface<DownloadFailCase> {};

TEST_P(Form9DownloadFailure, KeepsTheOlderArchiveAndTheWindow)
{
    const char* name = GetParam().serverCase;
    writeFile(archive(), "older archive");
    sites(server().site(QStringLiteral("newer")), *name ? server().site(QLatin1String(name)) : deadSite());
    form_->showModeless();
    performCheck();
    download();
    EXPECT_EQ(boxes_, QStringList{Unreachable});
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(readAll(archive()), QByteArray("older archive"));
    EXPECT_EQ(entries(prog_.path()), QStringList{QStringLiteral("Tendelo.rar")});
}

INSTANTIATE_TEST_SUITE_P(Answers, Form9DownloadFailure,
                         testing::Values(DownloadFailCase{"cut"}, DownloadFailCase{"cut-chunked"},
                                         DownloadFailCase{"notfound"}, DownloadFailCase{""},
                                         DownloadFailCase{"redirect-file"},
                                         DownloadFailCase{"huge-unannounced"},
                                         DownloadFailCase{"huge-announced"}),
                         [](const testing::TestParamInfo<DownloadFailCase>& info) {
                             std::string n = *info.param.serverCase ? info.param.serverCase : "server_down";
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

TEST_F(Form9Test, DownloadIntoAMissingProgramDirIsAFailure)
{
    setProgramDirForTesting(prog_.filePath(QStringLiteral("gone")));
    sites(server().site(QStringLiteral("archive")));
    form_->showModeless();
    download();
    EXPECT_EQ(boxes_, QStringList{Unreachable});
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(entries(prog_.path()).isEmpty());
}

} // namespace
