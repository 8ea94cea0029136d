// The Last Restart window under a real X server with openbox: its look, the record it shows at each
// opening and activation, and the refusal of a modal opening while it is visible.
#include "kit/Form.h"
#include "kit/MessageBoxes.h"
#include "records/TForm11.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "FifoWatch.h"
#include "ProgramSandbox.h"
#include "Shots.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace tendelo;
using tendelo::test::ProgramSandbox;

namespace {

const QString NoRestart = QString(20, QLatin1Char(' ')) + QStringLiteral("no restart found!");

class RestartLogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.ok()); }

    void writeRecord(const std::optional<QByteArray>& bytes) const
    {
        const QString path = sandbox.filePath(QStringLiteral("Td.log"));
        QFile::remove(path);
        if (!bytes)
            return;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(*bytes);
    }

    // Opens the window modally, as the menus do, and returns what the label held once it was up.
    QString openModally(TForm11& form, const std::function<void()>& whileOpen = {})
    {
        QString seen = QStringLiteral("(never shown)");
        QTimer::singleShot(200, &form, [&] {
            seen = label(form)->text();
            if (whileOpen)
                whileOpen();
            form.closeWindow();
        });
        form.showModal();
        return seen;
    }

    static QLabel* label(const TForm11& form) { return form.findChild<QLabel*>(QStringLiteral("Label1")); }

    ProgramSandbox sandbox;
};

TEST_F(RestartLogTest, WindowAsDesigned)
{
    TForm11 form;
    form.showModeless();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
    EXPECT_EQ(form.objectName(), "Form11");
    EXPECT_EQ(form.windowTitle(), "Restart-Log");
    EXPECT_EQ(form.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(form.geometry().size(), QSize(253, 14));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(166, 202, 240));

    QLabel* l = label(form);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->pos(), QPoint(0, 0));
    EXPECT_TRUE(l->font().bold());
    EXPECT_EQ(l->font().pixelSize(), 11);
    EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(Qt::black));

    // Centred on the desktop, the window manager's frame included (placed again once it is known).
    const QPoint centre = form.screen()->virtualGeometry().center();
    const auto centred = [&] {
        const QPoint middle = form.frameGeometry().center();
        return std::abs(middle.x() - centre.x()) <= 1 && std::abs(middle.y() - centre.y()) <= 1;
    };
    EXPECT_TRUE(QTest::qWaitFor(centred, 30000)) << form.frameGeometry().x() << "," << form.frameGeometry().y();
}

TEST_F(RestartLogTest, EachModalOpeningShowsTheCurrentRecord)
{
    struct Row {
        const char* name;
        std::optional<QByteArray> file;
        QString label;
    };
    const Row rows[] = {
        {"no record yet", std::nullopt, NoRestart},
        {"record of an earlier run", "[Restart]\nApplication=Last Programm restart: 03.02.2024 10:11:12\n",
         "Last Programm restart: 03.02.2024 10:11:12"},
        {"empty value", "[Restart]\nApplication=\n", ""},
        {"a later record replaces it", "[Restart]\r\nApplication=Last Programm restart: 04.02.2024\r\n",
         "Last Programm restart: 04.02.2024"},
        {"other section only", "[Logfile]\nApplication=not this\n", NoRestart},
    };
    // One window for all rows, as in the program: it is created once and opened many times.
    TForm11 form;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeRecord(row.file);
        EXPECT_EQ(openModally(form), row.label);
        EXPECT_FALSE(form.isVisible());
        // The label takes the width of its text, leading blanks included.
        QLabel* l = label(form);
        const int textWidth = l->fontMetrics().horizontalAdvance(row.label);
        EXPECT_LE(std::abs(l->width() - textWidth), 3) << l->width() << " vs " << textWidth; // glyph bearings
    }
    EXPECT_TRUE(sandbox.boxes.empty());
}

// The record is a file anyone can edit: markup in it is shown as text, and an image it names (a
// FIFO here, which would block the window in open()) is never loaded.
TEST_F(RestartLogTest, MarkupInTheRecordIsShownAsText)
{
    const QString fifo = sandbox.filePath(QStringLiteral("fifo"));
    tendelo::test::FifoWatch watch(fifo);
    ASSERT_TRUE(watch.ok());
    const QString value = QStringLiteral("<b>Last</b><img src=\"%1\">").arg(fifo);
    writeRecord("[Restart]\nApplication=" + value.toUtf8() + "\n");
    TForm11 form;
    EXPECT_EQ(openModally(form, [&] { label(form)->repaint(); }), value);
    QLabel* l = label(form);
    EXPECT_LE(std::abs(l->width() - l->fontMetrics().horizontalAdvance(value)), 3);
    EXPECT_FALSE(watch.opened()) << "the label loaded the image its text names";
}

// The reason and the place of the hang report, each on a line of its own below the time, only when
// the record has them; the window grows to hold the longest line. The path comes from a file anyone
// can edit: shown as text.
TEST_F(RestartLogTest, ReasonAndReportLinesFollowTheRecord)
{
    struct Row {
        const char* name;
        QByteArray extra; // keys after Application
        QString reason;   // Label2's text, empty: hidden
        QString report;   // Label3's text, empty: hidden
    };
    const QString file = QStringLiteral("/var/lib/kiosk/hang reports/hang-2027-01-03T21-52-00.txt");
    const Row rows[] = {
        {"reason and a report file", "Reason=did not answer within 5000 ms\nReport=" + file.toUtf8() + "\n",
         "Reason: did not answer within 5000 ms", "Report: " + file},
        {"report in the journal", "Reason=did not answer within 5000 ms\nReport=journal\n",
         "Reason: did not answer within 5000 ms", "Report: in the journal"},
        {"a report without a reason", "Report=journal\n", {}, "Report: in the journal"},
        {"a restart without a report", "Reason=stopped\nReport=\n", "Reason: stopped", {}},
        {"neither", "", {}, {}},
        {"markup in the path", "Report=<b>/tmp/x</b>\n", {}, "Report: <b>/tmp/x</b>"},
    };
    TForm11 form;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeRecord("[Restart]\nApplication=Last Programm restart: 03.01.2027 21:52:01\n" + row.extra);
        form.showModeless();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
        auto* l2 = form.findChild<QLabel*>(QStringLiteral("Label2"));
        auto* l3 = form.findChild<QLabel*>(QStringLiteral("Label3"));
        ASSERT_NE(l3, nullptr);
        EXPECT_EQ(l2->isVisible(), !row.reason.isEmpty());
        EXPECT_EQ(l3->isVisible(), !row.report.isEmpty());
        int lines = 1;
        if (!row.reason.isEmpty()) {
            EXPECT_EQ(l2->text(), row.reason);
            EXPECT_EQ(l2->pos(), QPoint(0, 14 * lines++));
        }
        if (!row.report.isEmpty()) {
            EXPECT_EQ(l3->text(), row.report);
            EXPECT_EQ(l3->textFormat(), Qt::PlainText);
            EXPECT_EQ(l3->pos(), QPoint(0, 14 * lines++));
            EXPECT_GE(l3->width(), l3->fontMetrics().horizontalAdvance(row.report) - 3);
            EXPECT_GE(form.width(), l3->width());
        }
        EXPECT_EQ(form.height(), 14 * lines);
        if (row.reason.isEmpty() && row.report.isEmpty()) {
            EXPECT_EQ(form.size(), QSize(253, 14));
        }
        if (std::string(row.name) == "reason and a report file") {
            QTest::qWait(300);
            const QRect frame = form.frameGeometry().adjusted(-4, -4, 4, 4);
            tendelo::test::saveShot(form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage(),
                                    QStringLiteral("restart-log-report.png"));
        }
        form.closeWindow();
    }
    EXPECT_TRUE(sandbox.boxes.empty());
}

TEST_F(RestartLogTest, NewRecordWaitsForTheNextActivation)
{
    writeRecord("[Restart]\nApplication=Last Programm restart: 01.03.2024 08:00:00\n");
    TForm11 form;
    form.showModeless();
    // Current from the first frame, before the window manager has activated anything.
    EXPECT_EQ(label(form)->text(), "Last Programm restart: 01.03.2024 08:00:00");
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 30000));
    EXPECT_EQ(label(form)->text(), "Last Programm restart: 01.03.2024 08:00:00");

    writeRecord("[Restart]\nApplication=Last Programm restart: 01.03.2024 08:05:00\n");
    QTest::qWait(300);
    EXPECT_EQ(label(form)->text(), "Last Programm restart: 01.03.2024 08:00:00");

    QWidget other;
    other.resize(100, 50);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
    EXPECT_EQ(label(form)->text(), "Last Programm restart: 01.03.2024 08:00:00");

    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 30000));
    EXPECT_EQ(label(form)->text(), "Last Programm restart: 01.03.2024 08:05:00");
}

TEST_F(RestartLogTest, ModalOpeningWhileVisibleIsRefused)
{
    writeRecord("[Restart]\nApplication=Last Programm restart: 05.05.2024 05:05:05\n");
    TForm11 form;

    // Open modelessly, then asked for modally: refused, the window stays as it was.
    form.showModeless();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
    EXPECT_THROW(form.showModal(), ModalError);
    writeRecord(std::nullopt);
    guarded([&] { form.showModal(); });
    EXPECT_EQ(sandbox.texts(), QStringList{"Cannot make a visible window modal."});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(label(form)->text(), "Last Programm restart: 05.05.2024 05:05:05");
    form.closeWindow();
    EXPECT_FALSE(form.isVisible());

    // Asked again while its own modal run is open: refused the same way.
    sandbox.boxes.clear();
    bool refused = false;
    openModally(form, [&] {
        try {
            form.showModal();
        } catch (const ModalError&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(RestartLogTest, Screenshot)
{
    TForm11 form;
    form.showModeless();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
    QTest::qWait(300);
    const QRect frame = form.frameGeometry().adjusted(-4, -4, 4, 4);
    const QImage shot = form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    // The twenty leading blanks leave the left end of the client area bare.
    const QPoint bare = form.mapToGlobal(QPoint(3, 7)) - frame.topLeft();
    EXPECT_EQ(QColor(shot.pixel(bare)), QColor(166, 202, 240));
    tendelo::test::saveShot(shot, QStringLiteral("restart-log.png"));
}

} // namespace
