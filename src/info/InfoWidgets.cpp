#include "info/InfoWidgets.h"

#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>

#include <stdexcept>

// The resources live in a static library: they must be pulled in by name before first use.
static void initInfoResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(info);
        return true;
    }();
    (void)done;
}

namespace tendelo::info {

QString text(const QString& name)
{
    initInfoResources();
    QFile f(QStringLiteral(":/info/texts/") + name + QStringLiteral(".txt"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::logic_error("missing text resource " + name.toStdString());
    QString s = QString::fromUtf8(f.readAll());
    if (s.endsWith(QLatin1Char('\n')))
        s.chop(1); // the file's last line ends with a newline, the memo's does not
    return s;
}

QPixmap picture(const QString& name)
{
    initInfoResources();
    QPixmap p(QStringLiteral(":/info/pictures/") + name + QStringLiteral(".jpg"));
    if (p.isNull())
        throw std::logic_error("missing picture resource " + name.toStdString());
    return p;
}

QPlainTextEdit* makeMemo(QWidget* parent, const QString& name, const QRect& geometry,
                         const QString& text, bool readOnly)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(name);
    memo->setGeometry(geometry);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The texts were laid out for narrower fonts than most desktops have: where one does not fit,
    // the scroll bar shows that there is more and reaches it.
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setTabChangesFocus(true);
    memo->setPlainText(text);
    if (readOnly) {
        memo->setReadOnly(true);
        // Read-only alone would drop the caret; keyboard selection keeps it for the caret keys.
        memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    return memo;
}

Picture::Picture(QWidget* parent, const QString& name, const QRect& geometry, const QPixmap& pixmap)
    : QLabel(parent)
{
    setObjectName(name);
    setGeometry(geometry);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(0);
    setScaledContents(false);
    setPixmap(pixmap);
}

void Picture::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    QLabel::mousePressEvent(event);
}

void Picture::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

} // namespace tendelo::info
