/*
 * Builds the dialog's controls in code, fills them from the settings file and writes them back
 * when the save button is clicked. The constructor creates all the controls before it loads
 * values, because loading writes straight into them. Each radio list keeps the order of the value
 * table in Settings.h, so a button's index is also the index of its stored text. Saving runs from
 * the click through a guarded handler that collects the controls, writes, confirms and closes.
 * Values are not read again before a save, so a hand edit made meanwhile to one of these keys is
 * overwritten.
 */
#include "settings/TForm2.h"

#include "kit/MessageBoxes.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace tendelo;

namespace {

QGroupBox* groupBox(QWidget* parent, const char* name, const QString& title, QRect place)
{
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(place);
    return box;
}

QLineEdit* edit(QGroupBox* parent, const char* name, const QString& hint)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    // Fits the 281 wide groups this is used for: the field ends at 273, which leaves 8 on the
    // right as on the left.
    e->setGeometry(8, 16, 265, 21);
    e->setToolTip(hint);
    return e;
}

// A radio group: the items share the space below the caption evenly in one column, each as wide
// as the group less its margins, the rounding remainder split above and below.
template <std::size_t N>
QList<QRadioButton*> radioItems(QGroupBox* group, const char* const (&items)[N])
{
    // With a group 129 high, four items and a text height of 13, room is 111, itemHeight 27 and
    // the remainder 3. The items then start at 15, 42, 69 and 96, and the last ends at 123.
    const int textHeight = QFontMetrics(group->font()).height();
    const int count = static_cast<int>(N);
    const int room = group->height() - textHeight - 5;
    const int itemHeight = room / count;
    const int top = textHeight + 1 + (room % count) / 2;
    QList<QRadioButton*> buttons;
    for (int i = 0; i < count; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(items[i]), group);
        b->setGeometry(8, top + i * itemHeight, group->width() - 10, itemHeight);
        buttons.append(b);
    }
    // Gives the group a selection before any value is loaded. Radio buttons under one parent
    // exclude each other, so checking another one later clears this one.
    buttons.first()->setChecked(true);
    return buttons;
}

} // namespace

TForm2::TForm2(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Settings"));
    setFrame(Frame::Dialog);
    setClientSize(281, 315);
    setBackground(clSkyBlue);
    setFont(msSansSerif(11));
    setPlacement(Placement::DesktopCentre);
    // Comes after setFont, because radioItems measures the font a group inherits, and before
    // FormCreate, which needs the controls.
    buildControls();
    FormCreate();
}

void TForm2::buildControls()
{
    groupBox1_ = groupBox(this, "GroupBox1",
                          QStringLiteral("Window-Title (what is displayed in the upper left corner)"),
                          QRect(0, 0, 281, 49));
    edit1_ = edit(groupBox1_, "Edit1", QStringLiteral("i.e. eMule V0.24b"));

    groupBox2_ = groupBox(this, "GroupBox2", QStringLiteral("Path (including .exe)"), QRect(0, 48, 281, 49));
    edit2_ = edit(groupBox2_, "Edit2", QStringLiteral("Bsp.: c:\\emule\\emule.exe"));

    groupBox4_ = groupBox(this, "GroupBox4",
                          QStringLiteral("Name of the Applications executable (including .exe) "),
                          QRect(0, 104, 281, 49));
    edit3_ = edit(groupBox4_, "Edit3", QStringLiteral("Bsp.: c:\\emule\\emule.exe"));

    groupBox3_ = groupBox(this, "GroupBox3", QStringLiteral("Log-File"), QRect(0, 152, 193, 57));
    checkBox1_ = new QCheckBox(QStringLiteral("Create Log-File"), groupBox3_);
    checkBox1_->setObjectName(QStringLiteral("CheckBox1"));
    checkBox1_->setGeometry(8, 24, 97, 17);
    checkBox1_->setToolTip(QStringLiteral("Check this Box if you want Tendelo to create a Log File"));

    radioGroup1_ = groupBox(this, "RadioGroup1", QStringLiteral("Alpha"), QRect(200, 152, 81, 129));
    alphaButtons_ = radioItems(radioGroup1_, settings::AlphaItems);

    radioGroup2_ = groupBox(this, "RadioGroup2", QStringLiteral("Checking"), QRect(0, 216, 193, 65));
    methodButtons_ = radioItems(radioGroup2_, settings::MethodItems);

    button1_ = new QPushButton(QStringLiteral("save"), this);
    button1_->setObjectName(QStringLiteral("Button1"));
    button1_->setGeometry(112, 288, 57, 17);
    // Not a default button: Enter in a field must not save. Enter on the focused button still does
    // (eventFilter), as Space does.
    button1_->setAutoDefault(false);
    button1_->setDefault(false);
    button1_->installEventFilter(this);
    connect(button1_, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });

    // Group boxes take no focus themselves: the order runs through their contents.
    QList<QWidget*> order{edit1_, edit2_, button1_, checkBox1_};
    for (QRadioButton* b : alphaButtons_)
        order.append(b);
    for (QRadioButton* b : methodButtons_)
        order.append(b);
    order.append(edit3_);
    // Links neighbours pairwise, so the list's order is the Tab order: the save button comes third
    // and the executable's name last.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TForm2::FormCreate()
{
    const settings::DialogValues v = settings::readDialog();
    edit2_->setText(v.path);
    edit1_->setText(v.title);
    edit3_->setText(v.application);
    // No else is needed: a new check box starts unchecked.
    if (settings::loggingOn(v.logfile))
        checkBox1_->setChecked(true);
    // The index is valid for any stored text. "100" gives 2, the item "low"; a hand-written "200"
    // gives 0, so "high" is shown and the next save stores "255".
    alphaButtons_[settings::alphaIndex(v.alpha)]->setChecked(true);
    methodButtons_[settings::methodIndex(v.method)]->setChecked(true);
}

void TForm2::Button1Click()
{
    auto checkedIndex = [](const QList<QRadioButton*>& buttons) {
        for (int i = 0; i < buttons.size(); ++i) {
            if (buttons[i]->isChecked())
                return i;
        }
        return 0;
    };
    settings::DialogValues v;
    v.title = edit1_->text();
    v.path = edit2_->text();
    v.logfile = checkBox1_->isChecked() ? QStringLiteral("yes") : QStringLiteral("no");
    v.alpha = QString::fromLatin1(settings::AlphaValues[checkedIndex(alphaButtons_)]);
    v.method = QString::fromLatin1(settings::MethodValues[checkedIndex(methodButtons_)]);
    v.application = edit3_->text();

    // A throw here skips the notice and the closing, so the dialog stays open with what was typed.
    settings::saveDialog(v);
    MessageBoxes::notice(QStringLiteral("Settings saved in your Tendelo-Directory !"));
    closeWindow();
    // Judged by the text just saved, so the warning comes at each save with that mode selected.
    if (settings::isNormalPlus(v.method))
        MessageBoxes::notice(QStringLiteral("Please note that the counters will not work right in Donkey-Proof-Mode !!!"));
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == button1_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return is the main key and Enter the keypad's. click() emits clicked, so the save takes
        // the same guarded path as the mouse, and true keeps the key from going any further.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            button1_->click();
            return true;
        }
    }
    return Form::eventFilter(watched, event);
}
