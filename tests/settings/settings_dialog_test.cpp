// The settings dialog under a real X server with openbox: its controls as laid out, what it loads
// from the settings file, the exact file a save produces, the boxes a save shows and what a failing
// save leaves behind.
#include "kit/Form.h"
#include "kit/MessageBoxes.h"
#include "platform/system/ProgramDir.h"
#include "settings/TForm2.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramSandbox.h"
#include "Shots.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Readable failure messages for Qt texts.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// gtest finds PrintTo by argument-dependent lookup, so this must stay in the global namespace
// beside QByteArray; in the unnamed namespace below it would not be found.
void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }

using namespace tendelo;
using tendelo::test::ProgramSandbox;

namespace {

const QString Saved = QStringLiteral("Settings saved in your Tendelo-Directory !");
// Expected as a second notice, after Saved, whenever the method that was saved is normalplus.
const QString DonkeyNote = QStringLiteral("Please note that the counters will not work right in Donkey-Proof-Mode !!!");

// A box as it was when it came up. The visibility has to be noted at that moment, because after
// the save the dialog is hidden and the order of notice and hiding can no longer be seen.
struct SeenBox {
    MessageBoxes::Kind kind;
    QString text;
    bool dialogVisible; // whether the dialog was still on screen when the box came up
};

// Tests put the settings file in place, call create(), which loads it, and then show(). The boxes
// kept here are separate from sandbox.boxes, so clearing one list leaves the other as it was.
class SettingsDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // working sandbox.
        ASSERT_TRUE(sandbox.ok());
        // The hook looks at form when the box appears, not when the hook is set. The null check
        // covers a box that comes up before the first create() has stored its dialog.
        sandbox.onBox = [this](const MessageBoxes::Box& b) {
            boxes.push_back({b.kind, b.text, form && form->isVisible()});
        };
    }

    QString iniPath() const { return sandbox.filePath(QStringLiteral("tdset.ini")); }
    // Replaces the whole content. The ASSERT leaves only this helper, so a test goes on after a
    // failed write, though it is marked as failed.
    void writeIni(const QByteArray& bytes) const
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Returns nullopt when the file cannot be opened, which keeps a missing file apart from an
    // empty one. Tests turn it into "(no file)" to get a readable mismatch.
    std::optional<QByteArray> readIni() const
    {
        QFile f(iniPath());
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    }

    // The dialog reads the settings file while it is constructed, so the file must be written
    // first. In a row loop the new dialog is built before the assignment destroys the previous
    // one.
    TForm2& create()
    {
        form = std::make_unique<TForm2>();
        return *form;
    }
    void show()
    {
        form->showModeless();
        // The 30 seconds are an upper limit; the wait ends as soon as the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 30000));
    }

    // Searches all descendants by type and object name. A function that returns a value cannot use
    // ASSERT, so a missing child is reported and null is still returned; callers that dereference
    // the result rely on the name being right.
    template <class W>
    W* child(const char* name) const
    {
        W* w = form->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }
    QCheckBox* checkBox() const { return child<QCheckBox>("CheckBox1"); }
    // The position in this list is the item number used by the rows and by selected(): in
    // RadioGroup1, 0 is high and 3 is extra-low.
    QList<QRadioButton*> items(const char* group) const
    {
        return child<QGroupBox>(group)->findChildren<QRadioButton*>();
    }
    // Returns -1 when no item is checked. It goes through the whole list instead of stopping at
    // the first hit, so that a second checked item is reported.
    int selected(const char* group) const
    {
        const QList<QRadioButton*> list = items(group);
        int found = -1;
        for (int i = 0; i < list.size(); ++i) {
            if (list[i]->isChecked()) {
                EXPECT_EQ(found, -1) << group << ": two items selected";
                found = i;
            }
        }
        return found;
    }
    // The click is delivered synchronously and the sandbox answers the boxes, so the save is over
    // when this returns and tests can read the file at once.
    void clickSave() const { QTest::mouseClick(child<QPushButton>("Button1"), Qt::LeftButton); }

    ProgramSandbox sandbox; // outlives the form
    std::unique_ptr<TForm2> form;
    std::vector<SeenBox> boxes;
};

// Each row pairs a file with the control state it must give. Alpha 255, 155, 100 and 50 select
// items 0 to 3, and a missing, empty or different value such as 200 selects item 0. Only the exact
// lower-case "yes" ticks the box, and application counts only in [Teser], the other keys only in
// [Tester].
TEST_F(SettingsDialogTest, LoadsEachValueAtCreation)
{
    struct Row {
        const char* name;
        std::optional<QByteArray> file;
        QString title, path, application;
        bool ticked;
        int alpha;  // high, middel, low, extra-low
        int method; // normal, normal+Donkey-Proof
    };
    const Row rows[] = {
        {"no file", std::nullopt, "", "", "", false, 0, 0},
        {"every key",
         "[Tester]\nprogi=eMule V0.24b\npfad=c:\\emule\\emule.exe\nLogfile=yes\nAlpha=155\nmethod=normalplus\n"
         "[Teser]\napplication=emule.exe\n",
         "eMule V0.24b", "c:\\emule\\emule.exe", "emule.exe", true, 1, 1},
        {"Alpha 255, method normal", "[Tester]\nAlpha=255\nmethod=normal\nLogfile=no\n", "", "", "", false, 0, 0},
        {"Alpha 100, Logfile Yes, method Normal", "[Tester]\nAlpha=100\nLogfile=Yes\nmethod=Normal\n", "", "", "", false, 2, 0},
        {"Alpha 50, Logfile YES, method unknown", "[Tester]\nAlpha=50\nLogfile=YES\nmethod=fast\n", "", "", "", false, 3, 0},
        {"Alpha 200", "[Tester]\nAlpha=200\nmethod=normalplus\n", "", "", "", false, 0, 1},
        {"Alpha empty", "[Tester]\nAlpha=\nLogfile=yes\n", "", "", "", true, 0, 0},
        {"keys in the other section count for nothing",
         "[Tester]\napplication=wrong.exe\n[Teser]\nprogi=wrong title\npfad=/wrong\nLogfile=yes\nAlpha=50\nmethod=normalplus\n",
         "", "", "", false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The sandbox directory lasts for the whole test, so without this the file of the row
        // before would still be there for a row that has none.
        QFile::remove(iniPath());
        if (row.file)
            writeIni(*row.file);
        create();
        EXPECT_EQ(edit("Edit1")->text(), row.title);
        EXPECT_EQ(edit("Edit2")->text(), row.path);
        EXPECT_EQ(edit("Edit3")->text(), row.application);
        EXPECT_EQ(checkBox()->isChecked(), row.ticked);
        EXPECT_EQ(selected("RadioGroup1"), row.alpha);
        EXPECT_EQ(selected("RadioGroup2"), row.method);
        // Loading writes nothing: without a file there is still none afterwards.
        EXPECT_EQ(readIni().has_value(), row.file.has_value());
    }
}

TEST_F(SettingsDialogTest, WindowAndControlsAsDesigned)
{
    create();
    show();
    EXPECT_EQ(form->objectName(), "Form2");
    EXPECT_EQ(form->windowTitle(), "Settings");
    EXPECT_EQ(form->geometry().size(), QSize(281, 315));
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_EQ(form->font().pixelSize(), 11);
    const Qt::WindowFlags flags = form->windowFlags();
    // The window types share bits, so the type is masked out and compared as a whole; testing for
    // the Qt::Dialog bits alone would also accept other types.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));

    // Places are relative to the parent: Edit2 at (8, 16) in GroupBox2, which starts at y 48,
    // stands at (8, 64) in the dialog.
    struct Row {
        const char* name;
        const char* parent;
        QRect place;
        QString caption;
        QString hint;
    };
    const Row rows[] = {
        {"GroupBox1", "Form2", {0, 0, 281, 49}, "Window-Title (what is displayed in the upper left corner)", ""},
        {"Edit1", "GroupBox1", {8, 16, 265, 21}, "", "i.e. eMule V0.24b"},
        {"GroupBox2", "Form2", {0, 48, 281, 49}, "Path (including .exe)", ""},
        {"Edit2", "GroupBox2", {8, 16, 265, 21}, "", "Bsp.: c:\\emule\\emule.exe"},
        {"GroupBox4", "Form2", {0, 104, 281, 49}, "Name of the Applications executable (including .exe) ", ""},
        {"Edit3", "GroupBox4", {8, 16, 265, 21}, "", "Bsp.: c:\\emule\\emule.exe"},
        {"GroupBox3", "Form2", {0, 152, 193, 57}, "Log-File", ""},
        {"CheckBox1", "GroupBox3", {8, 24, 97, 17}, "Create Log-File", "Check this Box if you want Tendelo to create a Log File"},
        {"RadioGroup1", "Form2", {200, 152, 81, 129}, "Alpha", ""},
        {"RadioGroup2", "Form2", {0, 216, 193, 65}, "Checking", ""},
        {"Button1", "Form2", {112, 288, 57, 17}, "save", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* w = child<QWidget>(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(w->geometry(), row.place);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->toolTip(), row.hint);
        // Stays empty for a line edit, which has no caption, and so matches the "" in its row. The
        // QAbstractButton cast covers both the check box and the push button.
        QString caption;
        if (auto* box = qobject_cast<QGroupBox*>(w))
            caption = box->title();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            caption = button->text();
        EXPECT_EQ(caption, row.caption);
    }

    // The items of each radio group, top to bottom, inside the group.
    const std::pair<const char*, QStringList> groups[] = {
        {"RadioGroup1", {"high", "middel", "low", "extra-low"}},
        {"RadioGroup2", {"normal", "normal+Donkey-Proof"}},
    };
    for (const auto& [group, texts] : groups) {
        SCOPED_TRACE(group);
        const QList<QRadioButton*> list = items(group);
        ASSERT_EQ(list.size(), texts.size());
        const QRect inside = child<QGroupBox>(group)->rect();
        for (int i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i]->text(), texts[i]);
            EXPECT_TRUE(inside.contains(list[i]->geometry())) << i;
            // QRect::bottom() is y + height - 1, so for an item at y 16 that is 17 high it gives
            // 32, and the next item must start at 32 or more.
            if (i > 0) {
                EXPECT_GE(list[i]->y(), list[i - 1]->geometry().bottom()) << i;
            }
        }
    }

    // Centred on the desktop, the window manager's frame included (placed again once it is known).
    const QPoint centre = form->screen()->virtualGeometry().center();
    // One pixel of tolerance absorbs the rounding of center(), which works in whole pixels. It is
    // a lambda because qWaitFor polls it until the window manager has placed the frame.
    const auto centred = [&] {
        const QPoint middle = form->frameGeometry().center();
        return std::abs(middle.x() - centre.x()) <= 1 && std::abs(middle.y() - centre.y()) <= 1;
    };
    EXPECT_TRUE(QTest::qWaitFor(centred, 30000)) << form->frameGeometry().x() << "," << form->frameGeometry().y();
}

TEST_F(SettingsDialogTest, TabRunsThroughTheControlsInDesignedOrder)
{
    create();
    show();
    // QApplication::focusWidget() reports a widget only for the active window, so the activation
    // has to be complete before the focus is followed.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 30000));
    edit("Edit1")->setFocus(Qt::TabFocusReason);

    // A control, or the radio group whose item has the focus.
    auto place = [](QWidget* w) {
        // qobject_cast gives null for a null pointer, so a lost focus passes this test and comes
        // out as "(none)" below.
        if (qobject_cast<QRadioButton*>(w))
            return w->parentWidget()->objectName();
        return w ? w->objectName() : QStringLiteral("(none)");
    };
    QStringList seen{place(QApplication::focusWidget())};
    // There are seven stops, each radio group counting as one, so the seventh Tab must come back
    // to Edit1 and show that the chain closes.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << place(QApplication::focusWidget());
    }
    EXPECT_EQ(seen.join(' '), "Edit1 Edit2 Button1 CheckBox1 RadioGroup1 RadioGroup2 Edit3 Edit1");
}

// Each row starts without a file and compares every byte of the new one, which fixes the order of
// sections and keys and shows that empty fields are written as keys without a value. The item
// numbers turn back into values: alpha 2 becomes Alpha=100, method 1 becomes normalplus.
TEST_F(SettingsDialogTest, FirstSaveWritesTheFileInOrder)
{
    struct Row {
        const char* name;
        QString title, path, application;
        bool ticked;
        int alpha, method;
        QByteArray file;
        std::vector<std::pair<QString, bool>> boxes; // text, dialog still visible
    };
    const Row rows[] = {
        {"filled in, normal", "eMule V0.24b", "c:\\emule\\emule.exe", "emule.exe", true, 2, 0,
         "[Tester]\nprogi=eMule V0.24b\npfad=c:\\emule\\emule.exe\nLogfile=yes\nAlpha=100\nmethod=normal\n"
         "[Teser]\napplication=emule.exe\n",
         {{Saved, true}}},
        {"empty fields, Donkey-Proof", "", "", "", false, 3, 1,
         "[Tester]\nprogi=\npfad=\nLogfile=no\nAlpha=50\nmethod=normalplus\n[Teser]\napplication=\n",
         {{Saved, true}, {DonkeyNote, false}}},
        {"blanks kept as typed", "  my app  ", "/opt/my app/run", " x ", false, 1, 0,
         "[Tester]\nprogi=  my app  \npfad=/opt/my app/run\nLogfile=no\nAlpha=155\nmethod=normal\n[Teser]\napplication= x \n",
         {{Saved, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(iniPath());
        boxes.clear();
        create();
        show();
        edit("Edit1")->setText(row.title);
        edit("Edit2")->setText(row.path);
        edit("Edit3")->setText(row.application);
        checkBox()->setChecked(row.ticked);
        items("RadioGroup1")[row.alpha]->setChecked(true);
        items("RadioGroup2")[row.method]->setChecked(true);

        clickSave();

        EXPECT_EQ(readIni().value_or("(no file)"), row.file);
        // Has to be fatal, since the loop uses the same index for both lists.
        ASSERT_EQ(boxes.size(), row.boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].kind, MessageBoxes::Kind::Notice);
            EXPECT_EQ(boxes[i].text, row.boxes[i].first);
            // True for Saved and false for the Donkey-Proof note gives the order: first notice,
            // dialog hidden, second notice.
            EXPECT_EQ(boxes[i].dialogVisible, row.boxes[i].second) << i;
        }
        EXPECT_FALSE(form->isVisible());
        // Hidden, not reset.
        EXPECT_EQ(edit("Edit1")->text(), row.title);
    }
}

TEST_F(SettingsDialogTest, LaterSavesReplaceValuesWhereTheyStandAndKeepTiming)
{
    create();
    show();
    edit("Edit1")->setText("Old title");
    edit("Edit2")->setText("/old/path");
    edit("Edit3")->setText("old.exe");
    clickSave();
    // No radio item was touched and there was no file to load, so the defaults are saved: item 0
    // of each group gives Alpha=255 and method=normal.
    const QByteArray first = "[Tester]\nprogi=Old title\npfad=/old/path\nLogfile=no\nAlpha=255\nmethod=normal\n"
                             "[Teser]\napplication=old.exe\n";
    ASSERT_EQ(readIni().value_or("(no file)"), first);

    // Added by hand between saves.
    QByteArray edited = first;
    // The extra key goes between two keys that the next save changes, so both a lost line and a
    // shifted one would show.
    edited.replace("Alpha=255\n", "Alpha=255\ntiming=5000\n");
    writeIni(edited);

    boxes.clear();
    // The same dialog is shown again without create(), so the title and application typed before
    // the first save are still in it and are saved once more.
    show();
    edit("Edit2")->setText("/new/path");
    checkBox()->setChecked(true);
    items("RadioGroup1")[1]->setChecked(true);
    items("RadioGroup2")[1]->setChecked(true);
    clickSave();

    EXPECT_EQ(readIni().value_or("(no file)"),
              "[Tester]\nprogi=Old title\npfad=/new/path\nLogfile=yes\nAlpha=155\ntiming=5000\nmethod=normalplus\n"
              "[Teser]\napplication=old.exe\n");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, Saved);
    EXPECT_EQ(boxes[1].text, DonkeyNote);
    EXPECT_FALSE(boxes[1].dialogVisible);
}

// Saves a loaded file without any edit. The note follows from the method being saved, not from a
// change to it, so it appears here too.
TEST_F(SettingsDialogTest, LoadedDonkeyProofIsSavedAgainWithItsNote)
{
    const QByteArray file = "; kept as it is\r\n[Tester]\r\nprogi=Mule\r\npfad=/usr/bin/mule\r\ntiming=90000\r\n"
                            "Logfile=no\r\nAlpha=50\r\nmethod=normalplus\r\n[Teser]\r\napplication=mule\r\n";
    writeIni(file);
    create();
    show();
    clickSave();

    // Every value already stood as saved: not one byte changes, line endings included.
    EXPECT_EQ(readIni().value_or("(no file)"), file);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, Saved);
    EXPECT_TRUE(boxes[0].dialogVisible);
    EXPECT_EQ(boxes[1].text, DonkeyNote);
    EXPECT_FALSE(boxes[1].dialogVisible);
}

// Both rows fail for any user, root included, which a directory without write permission would not
// guarantee.
TEST_F(SettingsDialogTest, FailedSaveShowsTheErrorAndKeepsTheWindowAndEntries)
{
    struct Row {
        const char* name;
        std::function<QString(const QTemporaryDir&)> breakDir; // returns the program dir to use
    };
    const Row rows[] = {
        {"settings file is a directory",
         [](const QTemporaryDir& d) {
             // A directory under the name of the settings file cannot be opened for writing.
             QDir(d.path()).mkdir(QStringLiteral("tdset.ini"));
             return d.path();
         }},
        {"program dir below a regular file",
         [](const QTemporaryDir& d) {
             QFile f(d.filePath(QStringLiteral("plain")));
             (void)f.open(QIODevice::WriteOnly);
             // A path that leads through a regular file cannot be resolved, so nothing can be
             // created below it.
             return d.filePath(QStringLiteral("plain/sub"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir broken;
        ASSERT_TRUE(broken.isValid());
        const QString programDirPath = row.breakDir(broken);
        // Set before create(), so that the load as well as the save meets the broken directory.
        setProgramDirForTesting(programDirPath);
        boxes.clear();
        create();
        show();
        edit("Edit1")->setText("Title");
        edit("Edit3")->setText("app.exe");
        checkBox()->setChecked(true);
        items("RadioGroup2")[1]->setChecked(true);

        clickSave();

        // Exactly one box: neither Saved nor the Donkey-Proof note may follow the error, although
        // normal+Donkey-Proof was selected above.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Error);
        EXPECT_EQ(boxes[0].text, "Unable to write to " + programDirPath + "/tdset.ini.");
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(edit("Edit1")->text(), "Title");
        EXPECT_EQ(edit("Edit3")->text(), "app.exe");
        EXPECT_TRUE(checkBox()->isChecked());
        EXPECT_EQ(selected("RadioGroup2"), 1);
    }

    // Once the file can be written, the same entries save with the next press.
    QDir(sandbox.path()).mkdir(QStringLiteral("tdset.ini"));
    // Leads back to the sandbox, where iniPath() and readIni() look. The last row's directory is
    // already gone, as its QTemporaryDir ended with the loop body.
    setProgramDirForTesting(sandbox.path());
    boxes.clear();
    create();
    show();
    edit("Edit1")->setText("Title");
    clickSave();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Error);
    // rmdir removes only an empty directory, so its success also shows that the failed save left
    // nothing inside.
    ASSERT_TRUE(QDir(sandbox.path()).rmdir(QStringLiteral("tdset.ini")));
    boxes.clear();
    // Pressed again without create() or new typing, so the title in the file can only come from
    // the entry that survived the failure.
    clickSave();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Saved);
    EXPECT_TRUE(readIni().value_or("").startsWith("[Tester]\nprogi=Title\n"));
}

TEST_F(SettingsDialogTest, CloseButtonHidesWithoutSavingAndKeepsEdits)
{
    const QByteArray file = "[Tester]\nprogi=Loaded\npfad=/loaded\nLogfile=yes\nAlpha=100\nmethod=normal\n"
                            "[Teser]\napplication=loaded.exe\n";
    writeIni(file);
    create();
    show();
    edit("Edit1")->setText("Typed");
    checkBox()->setChecked(false);

    // What the window manager's close button does.
    form->close();
    // The fixture still owns the dialog, so closing may hide it but must not delete it; the checks
    // below go on using it.
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(readIni().value_or("(no file)"), file);
    EXPECT_TRUE(boxes.empty());

    // A hand edit while hidden is not picked up: the dialog loads at creation only.
    writeIni("[Tester]\nprogi=Hand\npfad=/hand\nLogfile=no\nAlpha=50\nmethod=normalplus\n[Teser]\napplication=hand.exe\n");
    show();
    EXPECT_EQ(edit("Edit1")->text(), "Typed");
    EXPECT_EQ(edit("Edit2")->text(), "/loaded");
    EXPECT_EQ(edit("Edit3")->text(), "loaded.exe");
    EXPECT_FALSE(checkBox()->isChecked());
    // Alpha=100 from the first file is item 2; the hand-edited 50 would have selected item 3.
    EXPECT_EQ(selected("RadioGroup1"), 2);
    EXPECT_EQ(selected("RadioGroup2"), 0);

    // A second opening while open leaves one window, the same one.
    form->showModeless();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(edit("Edit1")->text(), "Typed");
}

TEST_F(SettingsDialogTest, EnterSavesOnlyFromTheButton)
{
    create();
    show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 30000));
    edit("Edit1")->setFocus();
    // A QDialog with a default button presses it on Return in a line edit. Here that must not
    // happen: no box, no file, and the dialog stays open.
    QTest::keyClick(edit("Edit1"), Qt::Key_Return);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(readIni().has_value());
    EXPECT_TRUE(form->isVisible());

    auto* button = child<QPushButton>("Button1");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    // One box only, because without a file the method is normal and no Donkey-Proof note is due.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Saved);
    EXPECT_TRUE(readIni().has_value());
}

TEST_F(SettingsDialogTest, Screenshot)
{
    writeIni("[Tester]\nprogi=eMule V0.24b\npfad=/usr/bin/amule\nLogfile=yes\nAlpha=155\nmethod=normal\n"
             "[Teser]\napplication=amule\n");
    create();
    show();
    // Exposed does not yet mean that the frame and all controls are painted, so they get a moment
    // before the grab.
    QTest::qWait(300);
    const QRect frame = form->frameGeometry().adjusted(-4, -4, 4, 4);
    // Window id 0 takes the picture from the whole screen, so the rectangle is in screen
    // coordinates.
    const QImage shot = form->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    // A spot of bare client area, right of the button.
    const QPoint bare = form->mapToGlobal(QPoint(275, 300)) - frame.topLeft();
    EXPECT_EQ(QColor(shot.pixel(bare)), QColor(166, 202, 240));
    tendelo::test::saveShot(shot, QStringLiteral("settings.png"));
}

} // namespace
