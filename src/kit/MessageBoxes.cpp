#include "kit/MessageBoxes.h"

#include "platform/system/Product.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <memory>

namespace tendelo {

namespace {
std::function<bool(const MessageBoxes::Box&)>& responder()
{
    static std::function<bool(const MessageBoxes::Box&)> r;
    return r;
}

void centreOnScreen(QWidget& box)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = box.frameGeometry();
        r.moveCenter(screen->geometry().center());
        box.move(r.topLeft());
    }
}

// The width a title bar needs to show a caption whole: its text in a bold face (title bars mostly
// use one, at least as large as the application's font) and room for the icon and the three
// buttons beside it, each about as wide as the bar is high.
int captionWidth(const QString& caption)
{
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() + 8;
    return metrics.horizontalAdvance(caption) + 5 * barHeight;
}

// A message box sizes itself to its text at every showing; a short text gave a box too narrow for
// its caption, which the title bar then cut to its first and last letters.
class Box : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        // Widened through the text's label: the box sizes itself again from its layout later on.
        const int missing = captionWidth(windowTitle()) - width();
        QLabel* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (missing > 0 && label) {
            label->setMinimumWidth(label->width() + missing);
            setFixedWidth(width() + missing);
        }
        centreOnScreen(*this);
    }
};

MessageBoxes::ErrorDelivery& delivery()
{
    static MessageBoxes::ErrorDelivery d = MessageBoxes::ErrorDelivery::Shown;
    return d;
}

// The error boxes on screen, by text.
QHash<QString, QPointer<QMessageBox>>& openErrorBoxes()
{
    static QHash<QString, QPointer<QMessageBox>> open;
    return open;
}

QMessageBox* makeBox(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    auto* box = new Box(icon, caption, QString());
    // Paths and server texts may hold '<': a label that guessed at markup would load images or
    // links named in them.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}
} // namespace

QString withFullStop(const QString& text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + QLatin1Char('.');
    return text;
}

static std::function<void(MessageBoxes::Kind, const QString&)>& witness()
{
    static std::function<void(MessageBoxes::Kind, const QString&)> w;
    return w;
}

void MessageBoxes::setWitness(std::function<void(Kind kind, const QString& text)> w)
{
    witness() = std::move(w);
}

void MessageBoxes::notice(const QString& text)
{
    if (witness())
        witness()(Kind::Notice, text);
    if (responder()) {
        responder()(Box{Kind::Notice, text});
        return;
    }
    const std::unique_ptr<QMessageBox> owned(makeBox(QMessageBox::NoIcon, QString::fromLatin1(product::AppTitle), text));
    QMessageBox& box = *owned;
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Wrap at half the screen's width, as long notices do on the desktop the texts come from.
        box.setStyleSheet(QStringLiteral("QLabel{max-width:%1px;}").arg(screen->geometry().width() / 2));
    }
    box.exec();
}

bool MessageBoxes::question(const QString& text)
{
    if (responder())
        return responder()(Box{Kind::Question, text});
    const std::unique_ptr<QMessageBox> owned(makeBox(QMessageBox::Question, QStringLiteral("Confirm"), text));
    QMessageBox& box = *owned;
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no); // Esc and the close button both answer No
    box.exec();
    return box.clickedButton() == yes;
}

void MessageBoxes::error(const QString& failureText)
{
    const QString text = withFullStop(failureText);
    if (witness())
        witness()(Kind::Error, text);
    if (responder()) {
        responder()(Box{Kind::Error, text});
        return;
    }
    if (delivery() == ErrorDelivery::Printed) {
        std::fprintf(stderr, "%s: %s\n", product::AppTitle, text.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    // Ticks keep coming while a box is open; a failure that repeats on every tick shows once.
    auto& open = openErrorBoxes();
    if (const auto it = open.constFind(text); it != open.constEnd() && *it)
        return;
    QMessageBox* box = makeBox(QMessageBox::Critical, QString::fromLatin1(product::AppTitle), text);
    box->setObjectName(QStringLiteral("ErrorBox"));
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    open.insert(text, box);
    QObject::connect(box, &QDialog::finished, box, [box, text] {
        auto& boxes = openErrorBoxes();
        if (boxes.value(text) == box)
            boxes.remove(text);
        box->deleteLater();
    });
    if (delivery() == ErrorDelivery::Waited) {
        box->exec();
        return;
    }
    // Not exec(): a box run from inside a timer's handler would hold that timer until OK, since Qt
    // does not deliver a timer's tick again while its handler is still running. Modal all the same.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

void MessageBoxes::setErrorDelivery(ErrorDelivery d)
{
    delivery() = d;
}

MessageBoxes::ErrorDelivery MessageBoxes::errorDelivery()
{
    return delivery();
}

void MessageBoxes::setResponderForTesting(std::function<bool(const Box&)> r)
{
    responder() = std::move(r);
}

} // namespace tendelo
