/*
 * Builds the German help window in its constructor; a missing text resource makes info::text
 * throw, and no window comes to be.
 */
#include "info/TForm3.h"

#include "info/InfoWidgets.h"

namespace tendelo {

TForm3::TForm3(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Help!"));
    setFrame(Frame::Dialog);
    setClientSize(353, 225);
    setBackground(palette().color(QPalette::Button));
    setPlacement(Placement::DesktopCentre);
    // Repeats the client size; change both together.
    info::makeMemo(this, QStringLiteral("Memo1"), QRect(0, 0, 353, 225), info::text(QStringLiteral("help-de")), true);
}

} // namespace tendelo
