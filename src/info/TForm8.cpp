/*
 * Builds the German FAQ window in its constructor around one memo with fixed geometry.
 */
#include "info/TForm8.h"

#include "info/InfoWidgets.h"

namespace tendelo {

TForm8::TForm8(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form8"));
    setWindowTitle(QStringLiteral("F.A.Q."));
    setFrame(Frame::Tool);
    setClientSize(601, 296);
    setBackground(clSkyBlue);
    setPlacement(Placement::DesktopCentre);
    // One pixel taller than the client area, so its lowest row is clipped.
    info::makeMemo(this, QStringLiteral("Memo1"), QRect(0, 0, 601, 297), info::text(QStringLiteral("faq-de")), true);
}

} // namespace tendelo
