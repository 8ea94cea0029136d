#include "info/TForm12.h"
#include "info/TForm14.h"
#include "info/TForm3.h"
#include "info/TForm5.h"
#include "info/TForm6.h"
#include "info/TForm8.h"
#include "info/Links.h"
#include "platform/system/ShellOpen.h"

#include "Shots.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace tendelo {
namespace {

// Notes each target and launches nothing. The false result tells the caller that the open failed,
// so the window is tested without a browser starting.
struct RecordingShell : ShellOpen {
    QStringList opened;
    bool open(const QString& target) override
    {
        opened << target;
        return false;
    }
};

// Gives the table's About window a shell that outlives it: the window keeps using the shell it was
// given, as the click test shows. Its list is not read here; a test that counts targets needs a
// shell of its own, because this one is never emptied.
RecordingShell& sharedShell()
{
    static RecordingShell shell;
    return shell;
}

// The reference a window is expected to be centred on when it opens; OnTheScreen turns it into a
// point.
enum class Centre { Desktop, MainWindow };

struct WindowCase {
    const char* name;
    // A factory and not a window: the static table then holds no widgets, and each call gives a
    // fresh window with unedited texts.
    std::function<std::unique_ptr<Form>()> make;
    const char* caption;
    // A height of 0 means that the size is not fixed and the general size check is skipped. Form14
    // uses this, since its height follows from its last label.
    QSize client;
    QColor colour; // invalid: the system's button face
    bool tool;
    Centre centre;
    const char* shot;
    QPoint backgroundProbe; // a client point where the window's own colour shows; (-1,-1) for none
};

// The rows are built on the first call and then shared, so callers get a reference that stays
// valid. The names are also the keys for make(), so they must be unique and equal the windows'
// object names.
const std::vector<WindowCase>& windows()
{
    static const QColor sky(166, 202, 240);
    static const std::vector<WindowCase> cases = {
        {"Form3", [] { return std::make_unique<TForm3>(); }, "Help!", {353, 225}, QColor(), false,
         Centre::Desktop, "info-help-german.png", {-1, -1}},
        {"Form5", [] { return std::make_unique<TForm5>(); }, "Help!", {337, 233}, QColor(), false,
         Centre::MainWindow, "info-help-english.png", {-1, -1}},
        {"Form6", [] { return std::make_unique<TForm6>(); }, "Anleitung", {609, 410}, sky, false,
         Centre::Desktop, "info-manual.png", {604, 3}},
        {"Form8", [] { return std::make_unique<TForm8>(); }, "F.A.Q.", {601, 296}, sky, true,
         Centre::Desktop, "info-faq.png", {-1, -1}},
        {"Form12", [] { return std::make_unique<TForm12>(); }, "Tendelo is Beerware !!!", {481, 281}, sky, false,
         Centre::Desktop, "info-donate.png", {-1, -1}}, // pictures and memos cover it all
        {"Form14", [] { return std::make_unique<TForm14>(sharedShell()); }, "About", {385, 0}, sky, false,
         Centre::MainWindow, "info-about.png", {380, 100}},
    };
    return cases;
}

// What one memo must look like. The form name has to occur in windows(), and the geometry is
// relative to the memo's parent, which for Form6 is a group box and not the window.
struct MemoCase {
    const char* form;
    const char* parent; // the memo's parent: the window or a group box
    QRect geometry;
    bool readOnly;
    // Counts paragraphs, not rows on the screen, so word wrap and fonts do not change it.
    int lines;
    QStringList texts; // lines or parts of lines it must hold
    // Comes last with a default so that only the row for Form12's second memo has to name it.
    const char* memo = "Memo1";
};

const std::vector<MemoCase>& memos()
{
    static const std::vector<MemoCase> cases = {
        {"Form3", "Form3", {0, 0, 353, 225}, true, 17, {"Hilfe!", "1. Einstellungen", "FILE", "SETTINGS", "APPLICATION", "Haftung"}},
        {"Form5", "Form5", {0, 0, 337, 233}, true, 22, {"Help!", "1. Settings", "FILE", "SETTINGS", "APPLICATION", "complete window title", "Restart the program", "own risk"}},
        {"Form6", "GroupBox1", {8, 16, 593, 393}, true, 29, {"Tendelo", "Einleitung:", "Auf gehts:", "Speichern", "tdset.ini", "Die Überwachung:", "100000", "Haftungsausschluss:"}},
        {"Form8", "Form8", {0, 0, 601, 297}, true, 23, {"F.A.Q.:", "Frage:", "Antwort:", "File->Settings->Application", "Freeware", "Forum"}},
        {"Form12", "Form12", {0, 64, 233, 217}, false, 13, {"############# English:#############", "Send it to:", "Germany", "homepage"}},
        {"Form12", "Form12", {232, 64, 249, 217}, false, 13, {"############## Deutsch: #############", "50 Cent", "Deutschland", "Homepage"}, "Memo2"},
    };
    return cases;
}

// Finds the row by comparing the text of the name, not the pointer. An unknown name gives null,
// and the tests use the result unchecked, so pass only names listed in windows().
std::unique_ptr<Form> make(const char* name)
{
    for (const WindowCase& c : windows())
        if (QLatin1String(c.name) == QLatin1String(name))
            return c.make();
    return nullptr;
}

// The search goes through all levels of children, which is why it also finds the memo inside
// Form6's group box. Null if no text box has that name.
QPlainTextEdit* memo(Form& f, const char* name = "Memo1")
{
    return f.findChild<QPlainTextEdit*>(QString::fromLatin1(name));
}

TEST(InfoWindows, CaptionSizeColourAndFrame)
{
    // Read from the running application's palette, because the system's button face differs
    // between desktops.
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    for (const WindowCase& c : windows()) {
        SCOPED_TRACE(c.name);
        auto f = c.make();
        EXPECT_EQ(f->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(f->windowTitle(), QString::fromUtf8(c.caption));
        if (c.client.height() > 0) {
            EXPECT_EQ(f->size(), c.client);
        }
        EXPECT_EQ(f->palette().color(QPalette::Window), c.colour.isValid() ? c.colour : buttonFace);
        // Compares the whole window type. Qt::Tool shares bits with the plain window and dialog
        // types, so testing it with & would be true for those as well.
        EXPECT_EQ(f->windowType() == Qt::Tool, c.tool);
        EXPECT_TRUE(f->windowFlags() & Qt::WindowCloseButtonHint);
        // Either hint alone makes the result nonzero, so both buttons must be absent.
        EXPECT_FALSE(f->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    }
}

TEST(InfoWindows, MemosHoldTheirTextsAndKeepToTheirPlace)
{
    for (const MemoCase& c : memos()) {
        SCOPED_TRACE(std::string(c.form) + "." + c.memo);
        auto f = make(c.form);
        QPlainTextEdit* m = memo(*f, c.memo);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->parent()->objectName(), QString::fromLatin1(c.parent));
        EXPECT_EQ(m->geometry(), c.geometry);
        EXPECT_EQ(m->isReadOnly(), c.readOnly);
        EXPECT_EQ(m->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_EQ(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // A block ends at a line break, so a text that ends with one counts one more, empty block.
        EXPECT_EQ(m->document()->blockCount(), c.lines);
        for (const QString& t : c.texts)
            EXPECT_TRUE(m->toPlainText().contains(t)) << t.toStdString();
    }
}

// Every memo shows its whole text on the screen: it fits, or a scroll bar shows that there is more
// and brings the last line wholly into view.
TEST(InfoWindows, EveryMemoShowsItsWholeText)
{
    int scrolling = 0;
    for (const MemoCase& c : memos()) {
        SCOPED_TRACE(std::string(c.form) + "." + c.memo);
        auto f = make(c.form);
        ASSERT_TRUE(test::showAndSettle(f.get()));
        QPlainTextEdit* m = memo(*f, c.memo);
        QScrollBar* bar = m->verticalScrollBar();
        // Measured in viewport coordinates, so the value shrinks as the memo scrolls and has to be
        // taken anew after each move. The separate cursor leaves the memo's own caret where it is.
        const auto lastLineBottom = [&] {
            QTextCursor end(m->document());
            end.movePosition(QTextCursor::End);
            return m->cursorRect(end).bottom();
        };
        if (lastLineBottom() > m->viewport()->height()) {
            ++scrolling;
            EXPECT_TRUE(bar->isVisible()) << "the text goes on below the memo with no sign of it";
            bar->setValue(bar->maximum());
            // Lets pending events run before the last line is measured again.
            QApplication::processEvents();
            EXPECT_LE(lastLineBottom(), m->viewport()->height()) << "the end of the text cannot be brought into view";
            bar->setValue(0);
        }
        f->close();
    }
    // Which ones scroll depends on the desktop's fonts; the count is told, not judged.
    std::printf("%d of %zu memos scroll\n", scrolling, memos().size());
}

TEST(InfoWindows, FaqAnswersContinueIndentedByFourteenBlanks)
{
    auto f = make("Form8");
    const QStringList lines = memo(*f)->toPlainText().split(QLatin1Char('\n'));
    int questions = 0, answers = 0, continued = 0;
    for (const QString& line : lines) {
        // Adds 1 for a match and 0 otherwise.
        questions += line.startsWith(QStringLiteral("Frage:"));
        answers += line.startsWith(QStringLiteral("Antwort:"));
        if (line.startsWith(QLatin1Char(' '))) {
            ++continued;
            // Exactly 14: a line with 13 blanks fails the first half, one with 15 fails the
            // second. The order matters, since the first half makes sure that there are 14
            // characters before index 14 is looked at.
            EXPECT_TRUE(line.startsWith(QString(14, QLatin1Char(' '))) && line.at(14) != QLatin1Char(' '))
                << line.toStdString();
        }
    }
    EXPECT_EQ(questions, 4);
    EXPECT_EQ(answers, 4);
    // Without a continued line the check in the loop would have judged nothing.
    EXPECT_GT(continued, 0);
}

// A read-only memo lets the caret keys through and can be copied from, but not changed; the
// donation memos take what is typed.
TEST(InfoWindows, ReadOnlyMemosSelectAndCopyButDoNotChange)
{
    auto f = make("Form3");
    ASSERT_TRUE(test::showAndSettle(f.get()));
    QPlainTextEdit* m = memo(*f);
    m->setFocus();
    const QString text = m->toPlainText();
    QTest::keyClick(m, Qt::Key_Down);
    QTest::keyClick(m, Qt::Key_Down);
    // The Down key moves by rows on the screen, so block 2 after two presses also means that the
    // first two lines each fit on one row.
    EXPECT_EQ(m->textCursor().blockNumber(), 2) << "caret keys move through the text";
    QTest::keyClicks(m, QStringLiteral("xyz"));
    QTest::keyClick(m, Qt::Key_Delete);
    QTest::keyClick(m, Qt::Key_Return);
    EXPECT_EQ(m->toPlainText(), text);
    // Emptied first, so that the text found below can only come from this copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(m, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    f->close();
}

// Closed and opened again, each memo window shows the same place with the caret where it was.
TEST(InfoWindows, ReopenedWindowKeepsScrollPositionAndCaret)
{
    int scrolled = 0;
    for (const char* name : {"Form3", "Form5", "Form6", "Form8"}) {
        SCOPED_TRACE(name);
        auto f = make(name);
        ASSERT_TRUE(test::showAndSettle(f.get()));
        QPlainTextEdit* m = memo(*f);
        m->setFocus();
        QTest::keyClick(m, Qt::Key_End, Qt::ControlModifier);
        // Three rows up from the end puts the caret away from both ends, so a window that reset it
        // to the start or the end on reopening would be noticed.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(m, Qt::Key_Up);
        const int caret = m->textCursor().position();
        const int scroll = m->verticalScrollBar()->value();
        EXPECT_GT(caret, 0);
        // The maximum is 0 when the whole text fits; such a memo has no scroll position to lose
        // and is not counted.
        if (m->verticalScrollBar()->maximum() > 0) {
            EXPECT_GT(scroll, 0) << "the caret keys scroll a text longer than the memo";
            ++scrolled;
        }
        f->close();
        QTest::qWait(100);
        ASSERT_FALSE(f->isVisible());
        ASSERT_TRUE(test::showAndSettle(f.get()));
        EXPECT_EQ(m->textCursor().position(), caret);
        EXPECT_EQ(m->verticalScrollBar()->value(), scroll);
        f->close();
    }
    // Keeps the scroll comparison from passing merely because every text fitted.
    EXPECT_GE(scrolled, 1) << "no text was long enough to scroll";
}

TEST(InfoWindows, DonationEditsLastWhileTheWindowIsClosed)
{
    auto f = make("Form12");
    ASSERT_TRUE(test::showAndSettle(f.get()));
    QPlainTextEdit* en = memo(*f, "Memo1");
    QPlainTextEdit* de = memo(*f, "Memo2");
    en->setFocus();
    QTest::keyClick(en, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(en, QStringLiteral(" two beers sent"));
    de->setFocus();
    QTest::keyClick(de, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(de, QStringLiteral("Prost! "));
    const QString enText = en->toPlainText();
    const QString deText = de->toPlainText();
    EXPECT_TRUE(enText.endsWith(QStringLiteral("Cheers! two beers sent")));
    EXPECT_TRUE(deText.startsWith(QStringLiteral("Prost! ############## Deutsch:")));
    // The same object is shown again, so closing may only hide the window; one that deleted itself
    // on close would leave f, en and de dangling.
    f->close();
    QTest::qWait(100);
    ASSERT_TRUE(test::showAndSettle(f.get()));
    EXPECT_EQ(en->toPlainText(), enText);
    EXPECT_EQ(de->toPlainText(), deText);
    f->close();
}

TEST(InfoWindows, DonationPicturesLieUnderTheMemos)
{
    auto f = make("Form12");
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        auto* p = f->findChild<QLabel*>(QStringLiteral("Image%1").arg(i));
        ASSERT_NE(p, nullptr);
        // The labels start every 96 pixels but are 105 wide, so neighbours overlap by 9. The fifth
        // runs from 384 with width 97 and ends at 481, the window's width, which cuts 3 columns
        // off its 100 pixel picture.
        EXPECT_EQ(p->geometry(), QRect(96 * (i - 1), 0, i < 5 ? 105 : 97, 73));
        EXPECT_EQ(p->pixmap().size(), QSize(100, 65));
        EXPECT_FALSE(p->hasScaledContents());
    }
    // Each picture is drawn unscaled from its top left corner; the last one is cut at its right edge.
    const QImage beer = f->findChild<QLabel*>(QStringLiteral("Image1"))->pixmap().toImage();
    const QImage drawn = f->grab().toImage();
    for (QPoint at : {QPoint(10, 30), QPoint(90, 5), QPoint(384 + 50, 40), QPoint(384 + 96, 60)}) {
        // Points from 384 on lie in the fifth label: 384 + 96 becomes column 96 of the picture.
        // They are compared with the first label's picture, so the two must show the same image.
        const QPoint inPicture(at.x() >= 384 ? at.x() - 384 : at.x(), at.y());
        EXPECT_EQ(QColor(drawn.pixel(at)), QColor(beer.pixel(inPicture))) << at.x() << "," << at.y();
    }
    // Where a memo overlaps a picture's lowest rows, the memo is on top.
    for (QPoint at : {QPoint(10, 68), QPoint(300, 70)}) {
        QWidget* w = f->childAt(at);
        ASSERT_NE(w, nullptr);
        // childAt gives the innermost widget, which over a text box is usually its viewport; hence
        // the look at the parent too. Both points have y between 64, where the memos begin, and
        // 72, the labels' last row.
        EXPECT_TRUE(qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w->parentWidget()))
            << "at " << at.x() << "," << at.y() << ": " << w->metaObject()->className();
    }
}

TEST(InfoWindows, AboutShowsVersionBuildAndSizesItselfToItsControls)
{
    auto f = make("Form14");
    struct LabelCase {
        const char* name;
        QPoint at;
        QString text; // empty: any, not empty
    };
    const LabelCase labels[] = {
        {"Label1", {88, 56}, QStringLiteral("Tendelo")},
        {"Label2", {184, 56}, QStringLiteral("Version 1.8b")},
        {"Label3", {288, 56}, QStringLiteral("Build 1.862b")},
        {"Label4", {88, 80}, QString()},
        {"Label5", {88, 104}, QString()},
    };
    for (const LabelCase& c : labels) {
        SCOPED_TRACE(c.name);
        auto* l = f->findChild<QLabel*>(QString::fromLatin1(c.name));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->pos(), c.at);
        if (c.text.isEmpty()) {
            EXPECT_FALSE(l->text().isEmpty());
        } else {
            EXPECT_EQ(l->text(), c.text);
        }
        EXPECT_TRUE(l->font().bold());
        EXPECT_EQ(l->font().pixelSize(), 13);
        EXPECT_EQ(l->size(), l->sizeHint()) << "sized to its text";
        // The banner covers x 80 to 384, and right() is the last column inside the label, so 384
        // itself still fits.
        EXPECT_LE(l->geometry().right(), 384) << "fits the banner's width";
    }
    auto* emblem = f->findChild<QLabel*>(QStringLiteral("Image1"));
    auto* banner = f->findChild<QLabel*>(QStringLiteral("Image2"));
    ASSERT_TRUE(emblem && banner);
    EXPECT_EQ(emblem->geometry(), QRect(0, 0, 81, 89));
    EXPECT_EQ(banner->geometry(), QRect(80, 0, 305, 49));
    EXPECT_EQ(emblem->pixmap().size(), QSize(81, 89));
    EXPECT_EQ(banner->pixmap().size(), QSize(305, 49));
    for (QLabel* p : {emblem, banner}) {
        EXPECT_FALSE(p->testAttribute(Qt::WA_SetCursor)) << "no cursor of its own";
        EXPECT_TRUE(p->toolTip().isEmpty());
    }
    const QLabel* last = f->findChild<QLabel*>(QStringLiteral("Label5"));
    // bottom() is the last row inside the label, hence the + 1: a label at y 104 that is 16 high
    // has bottom 119 and gives a window 120 high.
    EXPECT_EQ(f->size(), QSize(385, last->geometry().bottom() + 1));
    std::printf("About client size: %dx%d (Label5 %d high, %s)\n", f->width(), f->height(), last->height(), qPrintable(QFontInfo(last->font()).family()));
}

TEST(InfoWindows, AboutPicturesOpenTheSiteRoot)
{
    // Starts empty and is declared before the window, so it is destroyed after it.
    RecordingShell shell;
    TForm14 f(shell);
    ASSERT_TRUE(test::showAndSettle(&f));
    auto* emblem = f.findChild<QLabel*>(QStringLiteral("Image1"));
    auto* banner = f.findChild<QLabel*>(QStringLiteral("Image2"));
    QTest::mouseClick(emblem, Qt::LeftButton, {}, QPoint(20, 60));
    QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(150, 20));
    EXPECT_EQ(shell.opened, (QStringList{siteRootUrl(), siteRootUrl()}));
    QTest::mouseClick(banner, Qt::RightButton, {}, QPoint(150, 20));
    QTest::mouseClick(f.findChild<QLabel*>(QStringLiteral("Label2")), Qt::LeftButton);
    // The count stays at the two earlier clicks: the right click on the banner and the left click
    // on a label add nothing.
    EXPECT_EQ(shell.opened.size(), 2) << "only a left click on a picture opens the page";
    f.close();
}

// Each window on the screen: where it is placed, its own colour as the screen shows it, and a
// screenshot.
TEST(InfoWindows, OnTheScreen)
{
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("main"));
    mainWindow.setGeometry(150, 600, 200, 60);
    ASSERT_TRUE(test::showAndSettle(&mainWindow));
    // Forms centre on where the main window is when they open: let it reach its place first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow.geometry().topLeft() == QPoint(150, 600); }, 30000))
        << mainWindow.geometry().x() << "," << mainWindow.geometry().y();
    // Set before the windows are made and shown, because those centred on the main window need it
    // when they open.
    Form::setMainWindow(&mainWindow);
    const QPoint desktopCentre = QGuiApplication::primaryScreen()->virtualGeometry().center();

    for (const WindowCase& c : windows()) {
        SCOPED_TRACE(c.name);
        auto f = c.make();
        ASSERT_TRUE(test::showAndSettle(f.get()));
        // Centred on its reference with the window manager's frame, once that frame is known.
        const QPoint expected = c.centre == Centre::Desktop ? desktopCentre : mainWindow.frameGeometry().center();
        // The two offsets are added, so 1 pixel off both ways passes and 2 by 1 does not; this
        // leaves room for rounding with odd sizes. It is polled because the window manager places
        // and frames the window some time after it is shown.
        const auto centred = [&] { return (f->frameGeometry().center() - expected).manhattanLength() <= 2; };
        EXPECT_TRUE(QTest::qWaitFor(centred, 30000)) << "centre " << f->frameGeometry().center().x() << ","
                                                    << f->frameGeometry().center().y() << " wanted "
                                                    << expected.x() << "," << expected.y();
        const QImage shot = test::grabFramed(f.get());
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.size(), f->frameGeometry().size());
        // A row with a probe point must also give a valid colour, because the pixel is compared
        // with the row's colour directly and not with the button face.
        if (c.backgroundProbe.x() >= 0) {
            EXPECT_EQ(QColor(test::clientPixel(shot, f.get(), c.backgroundProbe)), c.colour);
        }
        test::saveShot(shot, QString::fromLatin1(c.shot));
        f->close();
    }
    // The main window is a local object, so Form must let go of the pointer before it is
    // destroyed.
    Form::setMainWindow(nullptr);
}

} // namespace
} // namespace tendelo
