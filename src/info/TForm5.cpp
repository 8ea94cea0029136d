/*
 * Builds the English help window in its constructor, with the memo as a child that the form
 * deletes.
 */
#include "info/TForm5.h"

#include "info/InfoWidgets.h"

namespace tendelo {

TForm5::TForm5(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Help!"));
    setFrame(Frame::Dialog);
    setClientSize(337, 233);
    setBackground(palette().color(QPalette::Button));
    setPlacement(Placement::MainWindowCentre);
    // No layout stretches the memo: its size must match setClientSize above.
    info::makeMemo(this, QStringLiteral("Memo1"), QRect(0, 0, 337, 233), info::text(QStringLiteral("help-en")), true);
}

} // namespace tendelo
