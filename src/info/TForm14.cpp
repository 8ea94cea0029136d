/*
 * Builds the whole window in its constructor: pictures and labels at fixed places first, then a
 * client area measured from them. Afterwards a click on either picture goes through guarded to its
 * handler, which opens the site root. The shell is held by reference, so it must outlive the
 * window.
 */
#include "info/TForm14.h"

#include "kit/MessageBoxes.h"
#include "info/InfoWidgets.h"
#include "info/Links.h"
#include "platform/system/Product.h"

namespace tendelo {

namespace {
QLabel* makeLabel(QWidget* parent, const QString& name, QPoint at, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(msSansSerif(13, true));
    label->setMargin(0);
    label->move(at);
    // Comes after the font is set, because the size is measured from the text in that font.
    label->adjustSize();
    return label;
}
} // namespace

TForm14::TForm14(ShellOpen& shell, QWidget* parent) : Form(parent), shell_(shell)
{
    setObjectName(QStringLiteral("Form14"));
    setWindowTitle(QStringLiteral("About"));
    setFrame(Frame::Dialog);
    setBackground(clSkyBlue);
    setPlacement(Placement::MainWindowCentre);

    auto* image1 = new info::Picture(this, QStringLiteral("Image1"), QRect(0, 0, 81, 89), info::picture(QStringLiteral("emblem")));
    // Starts at x 80, the last column of Image1 (0 to 80), and covers it there as the later
    // sibling.
    auto* image2 = new info::Picture(this, QStringLiteral("Image2"), QRect(80, 0, 305, 49), info::picture(QStringLiteral("banner")));
    connect(image1, &info::Picture::clicked, this, [this] { guarded([this] { Image1Click(); }); });
    connect(image2, &info::Picture::clicked, this, [this] { guarded([this] { Image2Click(); }); });

    makeLabel(this, QStringLiteral("Label1"), {88, 56}, QStringLiteral("Tendelo"));
    makeLabel(this, QStringLiteral("Label2"), {184, 56}, QStringLiteral("Version ") + QString::fromUtf8(product::Version));
    makeLabel(this, QStringLiteral("Label3"), {288, 56}, QStringLiteral("Build ") + QString::fromUtf8(product::Build));
    makeLabel(this, QStringLiteral("Label4"), {88, 80}, QStringLiteral("(C) 2005-2007 T. Brakenhorst"));
    makeLabel(this, QStringLiteral("Label5"), {88, 104}, QStringLiteral("Tilo Brakenhorst"));

    // The window takes the size its controls need, measured from the client area's origin.
    QRect used;
    // Controls created after this loop would not be counted.
    for (const QObject* o : children())
        if (const auto* w = qobject_cast<const QWidget*>(o))
            used |= w->geometry();
    // QRect::right() is the last column inside: Image2 alone gives 80 + 305 - 1 = 384, hence a
    // width of 385.
    setClientSize(used.right() + 1, used.bottom() + 1);
}

void TForm14::Image1Click()
{
    openSiteRoot(shell_);
}

void TForm14::Image2Click()
{
    openSiteRoot(shell_);
}

} // namespace tendelo
