#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

#include <stdexcept>

namespace tendelo {

inline const QColor clSkyBlue{166, 202, 240};
inline const QColor clNavy{0, 0, 128};
inline const QColor clCream{255, 251, 240};

// "MS Sans Serif" at a character height in pixels (8 pt = 11 px), with close sans-serif
// fallbacks where the desktop lacks it.
QFont msSansSerif(int pixelHeight = 11, bool bold = false);

// Opening a visible window modally is refused with this failure.
class ModalError : public std::runtime_error {
public:
    ModalError() : std::runtime_error("Cannot make a visible window modal") {}
};

// A window of the program: created once at start, hidden (never destroyed) when closed, and shown
// on command, either modelessly or modally.
class Form : public QDialog {
    Q_OBJECT
public:
    enum class Frame { Dialog, Tool, Single, Sizeable };
    enum class Placement { DesktopCentre, MainWindowCentre, Designed };

    explicit Form(QWidget* parent = nullptr);

    // Visible and in front; returns at once.
    void showModeless();
    // Visible while the application's other windows take no input; returns when it closes.
    // Throws ModalError when the window is already visible.
    void showModal();
    // Ends a modal run, or hides a modeless window.
    void closeWindow();

    // The window the main-window-centred forms centre on.
    static void setMainWindow(QWidget* w);

protected:
    void setFrame(Frame frame);
    void setClientSize(int width, int height);     // fixed client area
    void setBackground(const QColor& colour);
    void setPlacement(Placement placement, QPoint designed = {});

    // Once the window manager has told the frame, before the window is placed with it.
    virtual void frameKnown(const QMargins& frame) { Q_UNUSED(frame); }

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Before a showing of the hidden window: not minimised, with a new native window.
    void startClean();

    Placement placement_ = Placement::DesktopCentre;
    QPoint designed_;
    bool placed_ = false;
};

} // namespace tendelo
