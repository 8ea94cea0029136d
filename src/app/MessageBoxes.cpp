#include "app/MessageBoxes.h"

#include "platform/Product.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>

namespace tendelo {

namespace {
std::function<bool(const MessageBoxes::Box&)>& responder()
{
    static std::function<bool(const MessageBoxes::Box&)> r;
    return r;
}

void centreOnScreen(QMessageBox& box)
{
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = box.frameGeometry();
        r.moveCenter(screen->geometry().center());
        box.move(r.topLeft());
    }
}

int execBox(QMessageBox& box)
{
    centreOnScreen(box);
    return box.exec();
}
} // namespace

QString withFullStop(const QString& text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + QLatin1Char('.');
    return text;
}

void MessageBoxes::notice(const QString& text)
{
    if (responder()) {
        responder()(Box{Kind::Notice, text});
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(product::AppTitle), text);
    box.setTextFormat(Qt::PlainText); // notices may quote a window title: never markup
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Wrap at half the screen's width, as long notices do on the desktop the texts come from.
        box.setStyleSheet(QStringLiteral("QLabel{max-width:%1px;}").arg(screen->geometry().width() / 2));
    }
    execBox(box);
}

bool MessageBoxes::question(const QString& text)
{
    if (responder())
        return responder()(Box{Kind::Question, text});
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no); // Esc and the close button both answer No
    execBox(box);
    return box.clickedButton() == yes;
}

void MessageBoxes::error(const QString& failureText)
{
    const QString text = withFullStop(failureText);
    if (responder()) {
        responder()(Box{Kind::Error, text});
        return;
    }
    // Ticks keep coming while a box is open; a failure that repeats on every tick shows once.
    static QSet<QString> open;
    if (open.contains(text))
        return;
    open.insert(text);
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(product::AppTitle), text);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    execBox(box);
    open.remove(text);
}

void MessageBoxes::setResponderForTesting(std::function<bool(const Box&)> r)
{
    responder() = std::move(r);
}

} // namespace tendelo
