#include "records/TForm11.h"

#include "records/HangReport.h"
#include "records/Records.h"

#include <QEvent>
#include <QLabel>

#include <algorithm>

using namespace tendelo;

TForm11::TForm11(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("Restart-Log"));
    setFrame(Frame::Tool);
    setClientSize(ClientWidth, ClientHeight);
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

    // Why that relaunch was made, on a second line when the record says.
    label2_ = new QLabel(this);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setFont(label1_->font());
    label2_->setPalette(p);
    label2_->setTextFormat(Qt::PlainText);
    label2_->move(0, ClientHeight);
    label2_->hide();

    // Where the stacks of that copy were kept, when it was judged hung and they could be read.
    label3_ = new QLabel(this);
    label3_->setObjectName(QStringLiteral("Label3"));
    label3_->setFont(label1_->font());
    label3_->setPalette(p);
    label3_->setTextFormat(Qt::PlainText);
    label3_->hide();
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
    const QString reason = records::readRestartReason();
    label2_->setVisible(!reason.isEmpty());
    if (!reason.isEmpty()) {
        label2_->setText(QStringLiteral("Reason: ") + reason);
        label2_->adjustSize();
    }
    const QString report = records::readRestartReport();
    label3_->setVisible(!report.isEmpty());
    int lines = reason.isEmpty() ? 1 : 2;
    if (!report.isEmpty()) {
        label3_->setText(QStringLiteral("Report: ")
                         + (report == QLatin1String(records::InTheJournal) ? QStringLiteral("in the journal") : report));
        label3_->adjustSize();
        label3_->move(0, lines * ClientHeight);
        ++lines;
    }
    // As wide as the longest line needs, never narrower than designed.
    const int width = std::max({ClientWidth, reason.isEmpty() ? 0 : label2_->width(), report.isEmpty() ? 0 : label3_->width()});
    setClientSize(width, lines * ClientHeight);
}
