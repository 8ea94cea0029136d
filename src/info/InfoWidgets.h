#pragma once

#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPlainTextEdit;

namespace tendelo::info {

// A fixed text of the information windows (texts/<name>.txt), as the memo shows it.
QString text(const QString& name);
// A picture of the information windows (pictures/<name>.jpg).
QPixmap picture(const QString& name);

// A memo as the information windows use it: long lines wrap, and a vertical scroll bar shows
// when the text is longer than the memo (the caret keys reach it too). A read-only memo can still
// be selected and copied from, and keeps a caret for moving through the text.
QPlainTextEdit* makeMemo(QWidget* parent, const QString& name, const QRect& geometry,
                         const QString& text, bool readOnly);

// A picture drawn unscaled at its top left corner, clipped to the control; reports a click of the
// left button (pressed and released over it).
class Picture : public QLabel {
    Q_OBJECT
public:
    Picture(QWidget* parent, const QString& name, const QRect& geometry, const QPixmap& pixmap);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace tendelo::info
