#include "records/TForm11.h"

#include "records/Records.h"

#include <QEvent>
#include <QLabel>

using namespace tendelo;

TForm11::TForm11(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("Restart-Log"));
    setFrame(Frame::Tool);
    setClientSize(253, 14);
    setBackground(clSkyBlue);
    setPlacement(Placement::DesktopCentre);

    label1_ = new QLabel(this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setFont(msSansSerif(11, true));
    QPalette p = label1_->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    label1_->setPalette(p);
    label1_->setTextFormat(Qt::PlainText);
    label1_->move(0, 0);
}

bool TForm11::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return Form::event(e);
}

void TForm11::showEvent(QShowEvent* e)
{
    // Activation reaches the window only after the window manager has mapped it; reading here too
    // means the label is current from the first frame of every opening.
    FormActivate();
    Form::showEvent(e);
}

void TForm11::changeEvent(QEvent* e)
{
    // Window managers that draw a minimise button on every window (openbox) offer it here too.
    // Minimised, the window leaves the program's view as a closed one does, ending its modal run
    // so the other windows are usable again; its menu entry brings it back.
    if (e->type() == QEvent::WindowStateChange && isVisible() && (windowState() & Qt::WindowMinimized))
        closeWindow();
    Form::changeEvent(e);
}

void TForm11::FormActivate()
{
    label1_->setText(records::readRestartRecord());
    label1_->adjustSize();
}
