#include "kit/Form.h"

#include "kit/Placement.h"
#include "kit/WindowKeeper.h"

#include <QKeyEvent>
#include <QPointer>

namespace tendelo {

namespace {
QPointer<QWidget>& mainWindow()
{
    static QPointer<QWidget> w;
    return w;
}

} // namespace

QFont msSansSerif(int pixelHeight, bool bold)
{
    QFont f;
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                   QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

Form::Form(QWidget* parent) : QDialog(parent)
{
    setFont(msSansSerif());
    setFrame(Frame::Dialog);
}

void Form::setMainWindow(QWidget* w)
{
    mainWindow() = w;
}

void Form::setFrame(Frame frame)
{
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    switch (frame) {
    case Frame::Tool:
        flags |= Qt::Tool;
        break;
    case Frame::Dialog:
    case Frame::Single:
    case Frame::Sizeable:
        flags |= Qt::Dialog;
        break;
    }
    setWindowFlags(flags);
    setSizeGripEnabled(false);
}

void Form::setClientSize(int width, int height)
{
    setFixedSize(width, height);
}

void Form::setBackground(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
    setAutoFillBackground(true);
}

void Form::setPlacement(Placement placement, QPoint designed)
{
    placement_ = placement;
    designed_ = designed;
}

void Form::showModeless()
{
    // Also when the window manager minimised it: choosing its entry again brings it back.
    if (!isVisible())
        startClean();
    showInFront(this);
}

void Form::startClean()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    // A hidden window that was minimised or closed by the window manager may still carry what the
    // window manager last said of it: an iconic state that arrives after the hide puts Qt's
    // minimised state back, and the next showing then maps the window iconic, where a modal run
    // ends at once and the window is never seen (or it stays withdrawn). Its native window is
    // made anew, so that each showing starts from a clean one.
    if (testAttribute(Qt::WA_WState_Created)) {
        destroy(true, true);
        setAttribute(Qt::WA_WState_Created, false);
    }
}

void Form::showModal()
{
    if (isVisible())
        throw ModalError();
    // A window closed by minimising it comes back as it was before.
    startClean();
    setWindowModality(Qt::ApplicationModal);
    exec();
    setWindowModality(Qt::NonModal);
}

void Form::closeWindow()
{
    if (windowModality() != Qt::NonModal)
        done(QDialog::Accepted);
    else
        hide();
}

void Form::showEvent(QShowEvent* event)
{
    if (!placed_) {
        // Placed at the first showing only; afterwards the window keeps wherever it was.
        placed_ = true;
        placeFramed(this, [this](QSize outer) {
            switch (placement_) {
            case Placement::MainWindowCentre:
                if (mainWindow())
                    return centredCorner(outer, mainWindow()->frameGeometry().center());
                break;
            case Placement::Designed:
                return designed_;
            case Placement::DesktopCentre:
                break;
            }
            return centredCorner(outer);
        }, [this](QMargins frame) { frameKnown(frame); });
    }
    QDialog::showEvent(event);
}

void Form::keyPressEvent(QKeyEvent* event)
{
    // The program's windows do not close on Esc; only their close button closes them.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tendelo
