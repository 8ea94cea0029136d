// The error box: its text rule, that it never holds the handler (or the timer) that failed, that
// a failure repeating while its box is open shows one box, and that it goes to standard error when
// nobody can answer it.
#include "fakes/Fakes.h"
#include "FifoWatch.h"

#include "kit/MessageBoxes.h"
#include "app/TForm1.h"
#include "platform/system/ProgramDir.h"
#include "platform/system/Timer.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QScreen>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tendelo;

namespace {

TEST(MessageBoxes, AFullStopIsAddedAfterCharactersThatSortAfterIt)
{
    struct Case {
        const char* text;
        const char* shown;
    } const cases[] = {
        {"Unable to write to /home/me/tdset.ini", "Unable to write to /home/me/tdset.ini."},
        {"Cannot make a visible window modal", "Cannot make a visible window modal."},
        {"Already a sentence.", "Already a sentence."},
        {"Shouting!", "Shouting!"},  // '!' sorts before '.'
        {"ends in a blank ", "ends in a blank "},
        {"/path/", "/path/."},       // '/' sorts after '.'
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withFullStop(QString::fromUtf8(c.text)).toStdString(), c.shown);
}

QList<QMessageBox*> openBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

void closeAll()
{
    for (QMessageBox* b : openBoxes())
        b->done(0);
    EXPECT_TRUE(QTest::qWaitFor([] { return openBoxes().isEmpty(); }, 20000));
}

// Closes every box after a while, so that a box which wrongly holds its caller fails the test
// instead of hanging it.
class BoxSafety {
public:
    explicit BoxSafety(int ms = 20000)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            for (QMessageBox* b : openBoxes())
                b->done(0);
        });
        timer_.start(ms);
    }

private:
    QTimer timer_;
};

TEST(MessageBoxes, AFailureReturnsAtOnceAndARepeatDoesNotStackASecondBox)
{
    BoxSafety safety;
    // The box must not hold the handler that failed: guarded() returns with the box on screen.
    guarded([] { throw std::runtime_error("Unable to write to /x/Td.log"); });
    ASSERT_TRUE(QTest::qWaitFor([] { return openBoxes().size() == 1; }, 20000));
    QMessageBox* first = openBoxes().first();
    EXPECT_EQ(first->text(), QStringLiteral("Unable to write to /x/Td.log."));
    EXPECT_EQ(first->windowModality(), Qt::ApplicationModal);

    // The same failure again while its box is open: no second box.
    guarded([] { throw std::runtime_error("Unable to write to /x/Td.log"); });
    QTest::qWait(200);
    EXPECT_EQ(openBoxes().size(), 1);

    // A different failure gets its own box.
    MessageBoxes::error(QStringLiteral("Unable to write to /x/Tendelo.log"));
    EXPECT_TRUE(QTest::qWaitFor([] { return openBoxes().size() == 2; }, 20000));

    // Once answered, the same failure shows again.
    closeAll();
    ASSERT_TRUE(openBoxes().isEmpty());
    guarded([] { throw std::runtime_error("Unable to write to /x/Td.log"); });
    EXPECT_TRUE(QTest::qWaitFor([] { return openBoxes().size() == 1; }, 20000));
    closeAll();
}

TEST(MessageBoxes, ErrorsArePrintedWhenNobodyIsThereToAnswer)
{
    MessageBoxes::setErrorDelivery(MessageBoxes::ErrorDelivery::Printed);
    testing::internal::CaptureStderr();
    guarded([] { throw std::runtime_error("Unable to write to /x/Tendelo.log"); });
    const std::string err = testing::internal::GetCapturedStderr();
    MessageBoxes::setErrorDelivery(MessageBoxes::ErrorDelivery::Shown);
    EXPECT_EQ(err, "Ten.delo 1.8b: Unable to write to /x/Tendelo.log.\n");
    QTest::qWait(100);
    EXPECT_TRUE(openBoxes().isEmpty());
}

// A path can hold '<'. Every box shows its text as it is: markup in it names a FIFO, which a box
// that read markup would open (and block on) to load the image.
TEST(MessageBoxes, MarkupInAPathIsShownAsText)
{
    BoxSafety safety;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    test::FifoWatch watch(fifo);
    ASSERT_TRUE(watch.ok());
    const QString path = QStringLiteral("/home/<b>me</b><img src=\"%1\">/Td.log").arg(fifo);

    MessageBoxes::error(QStringLiteral("Unable to write to ") + path);
    ASSERT_TRUE(QTest::qWaitFor([] { return openBoxes().size() == 1; }, 20000));
    QMessageBox* box = openBoxes().first();
    box->repaint();
    QTest::qWait(300);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    QLabel* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Unable to write to ") + path + QLatin1Char('.'));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(watch.opened()) << "the box loaded the image its text names";
    closeAll();

    // The notice and the question, answered by a timer since they wait.
    for (int kind = 0; kind < 2; ++kind) {
        Qt::TextFormat format = Qt::AutoText;
        QTimer::singleShot(300, [&] {
            for (QMessageBox* b : openBoxes()) {
                b->repaint();
                if (QLabel* l = b->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                    format = l->textFormat();
                b->done(0);
            }
        });
        kind == 0 ? MessageBoxes::notice(path) : void(MessageBoxes::question(path));
        EXPECT_EQ(format, Qt::PlainText) << kind;
    }
    EXPECT_FALSE(watch.opened());
}

// The pixels of a window's title bar that are not its background (the colour most common in each
// row): the caption's letters, the icon and the buttons. Read from the screen, as drawn by openbox.
int titleBarMarks(QWidget& w)
{
    const QRect f = w.frameGeometry();
    const int barHeight = w.geometry().top() - f.top();
    const QImage bar = QGuiApplication::primaryScreen()->grabWindow(0, f.x(), f.y(), f.width(), barHeight).toImage();
    int marks = 0;
    for (int y = 0; y < bar.height(); ++y) {
        QHash<QRgb, int> counts;
        for (int x = 0; x < bar.width(); ++x)
            ++counts[bar.pixel(x, y)];
        QRgb background = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        }
        marks += bar.width() - counts.value(background);
    }
    return marks;
}

// A short notice is as wide as its caption needs: the title bar shows "Ten.delo 1.8b" as a wide
// window with the same caption does, not cut to a few letters.
TEST(MessageBoxes, AShortNoticeShowsItsWholeCaption)
{
    QWidget reference;
    reference.setWindowTitle(QStringLiteral("Ten.delo 1.8b"));
    reference.resize(600, 80);
    reference.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reference, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reference.frameGeometry().top() < reference.geometry().top(); }, 30000));
    QTest::qWait(300);
    const int whole = titleBarMarks(reference);
    reference.hide();

    int marks = 0;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        if (!QTest::qWaitFor([&] { return !openBoxes().isEmpty() && (box = openBoxes().first()); }, 20000))
            return;
        // Framed, active as the reference was, and drawn.
        if (QTest::qWaitFor([&] { return box->frameGeometry().top() < box->geometry().top() && box->isActiveWindow(); }, 30000)) {
            QTest::qWait(300);
            marks = titleBarMarks(*box);
        }
        box->done(0);
    });
    MessageBoxes::notice(QStringLiteral("Log-File deleted"));
    ASSERT_GT(whole, 0);
    // The same letters, icon and buttons; a cut caption loses most of its letters.
    EXPECT_GE(marks, whole * 95 / 100) << marks << " marks in the notice's title bar, " << whole << " in a wide window's";
}

// A probe that answers every other time, so a run has both restarts and "Running" entries.
struct AlternatingProbe : WindowProbe {
    int calls = 0;
    using WindowProbe::probe;
    ProbeVerdict probe(const ProbeRequest&) override
    {
        return (calls++ % 2) ? ProbeVerdict::Answered : ProbeVerdict::Silent;
    }
};

// The check entries of the log: "Running" and, the restart record failing on its own,
// "Restarted" too.
int checkEntries(const QString& log)
{
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    return static_cast<int>(text.count("=Running") + text.count("=Restarted"));
}

// The restart record cannot be written (a directory stands in its place), so every restart fails
// inside the check and raises the error box. The checks must go on ticking while it waits for OK.
TEST(MessageBoxes, ChecksStartsAndEntriesGoOnWhileTheErrorBoxIsOpen)
{
    BoxSafety safety;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setProgramDirForTesting(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Td.log")));
    {
        QFile ini(dir.filePath(QStringLiteral("tdset.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Tester]\nprogi=Watched\npfad=/opt/watched/missing\nLogfile=yes\n");
    }
    AlternatingProbe probe;
    test::FakeShell shell;
    {
        TForm1 strip(probe, shell);
        strip.watchdog().timer1().setInterval(100);

        ASSERT_TRUE(QTest::qWaitFor([] { return openBoxes().size() == 1; }, 10000)) << "no error box";
        const QString expected = QStringLiteral("Unable to write to %1.").arg(dir.filePath(QStringLiteral("Td.log")));
        EXPECT_EQ(openBoxes().first()->text(), expected);

        // With the box open: more checks, more starts, more entries (one a second at most, as an
        // entry in the same second replaces the last), and still one box.
        const qsizetype startsThen = shell.opened.size();
        const QString log = dir.filePath(QStringLiteral("Tendelo.log"));
        const int entriesThen = checkEntries(log);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return shell.opened.size() >= startsThen + 10 && checkEntries(log) >= entriesThen + 2;
        }, 20000)) << "starts " << startsThen << " -> " << shell.opened.size() << ", entries "
                   << entriesThen << " -> " << checkEntries(log);
        EXPECT_EQ(openBoxes().size(), 1);
        EXPECT_EQ(strip.watchdog().restartCount(), shell.opened.size());
        closeAll();
    }
    setProgramDirForTesting(QString());
}

} // namespace
