/*
 * Builds the donation window entirely in its constructor; the pictures and memos are children of
 * the form, which deletes them.
 */
#include "info/TForm12.h"

#include "info/InfoWidgets.h"

namespace tendelo {

TForm12::TForm12(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form12"));
    setWindowTitle(QStringLiteral("Tendelo is Beerware !!!"));
    setFrame(Frame::Single);
    setClientSize(481, 281);
    setBackground(clSkyBlue);
    setPlacement(Placement::DesktopCentre);

    const QPixmap beer = info::picture(QStringLiteral("beer"));
    for (int i = 0; i < 5; ++i) {
        // Pictures start every 96 pixels, so each covers the last 9 columns of the one before; the
        // fifth starts at 384 and, 97 wide, ends at the client width, 481.
        const int width = i < 4 ? 105 : 97;
        new info::Picture(this, QStringLiteral("Image%1").arg(i + 1), QRect(96 * i, 0, width, 73), beer);
    }
    // Made after the pictures, so the memos lie over the pictures' lowest rows.
    info::makeMemo(this, QStringLiteral("Memo1"), QRect(0, 64, 233, 217), info::text(QStringLiteral("donate-en")), false);
    info::makeMemo(this, QStringLiteral("Memo2"), QRect(232, 64, 249, 217), info::text(QStringLiteral("donate-de")), false);
}

} // namespace tendelo
