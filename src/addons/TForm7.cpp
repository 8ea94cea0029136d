#include "addons/TForm7.h"

#include "addons/UptimeText.h"
#include "kit/MessageBoxes.h"
#include "platform/system/Timer.h"

#include <QLabel>

namespace tendelo {

TForm7::TForm7(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("Windows-Uptime"));
    setFrame(Frame::Dialog);
    setClientSize(263, 13);
    setBackground(clSkyBlue);
    setPlacement(Placement::Designed, QPoint(526, 123));
    setWindowOpacity(155.0 / 255.0);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setFont(msSansSerif(11, true));
    QPalette p = Label1->palette();
    p.setColor(QPalette::Window, clCream);
    Label1->setPalette(p);
    Label1->setAutoFillBackground(true);
    Label1->setMargin(0);
    Label1->move(0, 0);
    Label1->adjustSize();

    // Both timers are created running; the pair only ever switches each other on, which leaves
    // a running timer's countdown alone, so the net effect is one refresh a second.
    Timer1 = new Timer(1000, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new Timer(1000, this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    connect(Timer1, &Timer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });
    connect(Timer2, &Timer::timeout, this, [this] { guarded([this] { Timer2Timer(); }); });

    FormCreate();
}

void TForm7::FormCreate()
{
    Timer1->setEnabled(true);
}

void TForm7::Timer1Timer()
{
    Label1->setText(UptimeText());
    Label1->adjustSize();
    Timer2->setEnabled(true);
}

void TForm7::Timer2Timer()
{
    Timer1->setEnabled(true);
}

} // namespace tendelo
