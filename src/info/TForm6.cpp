#include "info/TForm6.h"

#include "info/InfoWidgets.h"

#include <QGroupBox>

namespace tendelo {

TForm6::TForm6(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Anleitung"));
    setFrame(Frame::Dialog);
    setClientSize(609, 410);
    setBackground(clSkyBlue);
    setPlacement(Placement::DesktopCentre);

    // The box reaches below the client area; only its upper part and the memo are seen.
    auto* box = new QGroupBox(QStringLiteral("Anleitung"), this);
    box->setObjectName(QStringLiteral("GroupBox1"));
    box->setGeometry(0, 0, 609, 441);
    info::makeMemo(box, QStringLiteral("Memo1"), QRect(8, 16, 593, 393), info::text(QStringLiteral("manual-de")), true);
}

} // namespace tendelo
