#include "addons/TForm9.h"

#include "kit/MessageBoxes.h"
#include "platform/system/Product.h"

#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

using namespace tendelo;

namespace {
const char ServerMessage[] =
    "Could not reach Server. Please check your Internet-Connection and Firewall-Sttings !";
const char DeleteFailedMessage[] = "Error deleting temp-File";
const char DownloadOkMessage[] =
    "Download ok. The new Version will be found in your Tendelo-Directory -Tendelo.rar-";

template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

QGroupBox* groupBox(QWidget* parent, const char* name, const char* title, QRect geometry)
{
    auto* box = named(new QGroupBox(QString::fromLatin1(title), parent), name);
    box->setGeometry(geometry);
    box->setAutoFillBackground(true); // opaque, so that it covers what lies beneath it
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const char* text, QRect geometry)
{
    auto* b = named(new QPushButton(QString::fromLatin1(text), parent), name);
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    return b;
}

QLabel* fittingLabel(QWidget* parent, const char* name, QPoint pos)
{
    auto* l = named(new QLabel(parent), name);
    // The version text comes from the server: shown as it is, never read as markup (an image
    // named in it would be loaded from any path the server likes).
    l->setTextFormat(Qt::PlainText);
    l->move(pos);
    l->adjustSize();
    return l;
}

void setFittingText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

// "Received 102400 bytes (33 %)": plain numbers, short enough for the group's title.
QString progressText(qint64 received, qint64 expected)
{
    QString text = QStringLiteral("Received %1 bytes").arg(received);
    if (expected > 0)
        text += QStringLiteral(" (%1 %)").arg(received * 100 / expected);
    return text;
}

} // namespace

TForm9::TForm9(QWidget* parent) : Form(parent)
{
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("Tendelo Update-Check"));
    setFrame(Frame::Sizeable);
    setBackground(clSkyBlue);
    setFont(msSansSerif(11));
    setPlacement(Placement::DesktopCentre);
    // Until the window manager tells its frame, the client takes the whole outer size; with no
    // window manager that is exactly right.
    resize(OuterWidth, OuterHeight);

    // Created in tab order; Label1 before GroupBox1 so that the group box lies above it.
    GroupBox2 = groupBox(this, "GroupBox2", "Version Check", QRect(0, 0, 201, 97));
    Button1 = button(GroupBox2, "Button1", "Perform Check", QRect(56, 64, 81, 25));
    GroupBox3 = groupBox(GroupBox2, "GroupBox3", "Your Version", QRect(8, 24, 81, 33));
    your = fittingLabel(GroupBox3, "your", QPoint(24, 16));
    GroupBox4 = groupBox(GroupBox2, "GroupBox4", "New Version", QRect(104, 24, 81, 33));
    act = fittingLabel(GroupBox4, "act", QPoint(27, 16));

    Label1 = named(new QLabel(QStringLiteral("Tendelo is up to date !"), this), "Label1");
    Label1->setFont(msSansSerif(15, true));
    // Designed 180 x 16 for a narrower face; where the fallback face is wider, the label grows so
    // that the "!" is not cut off (the window still has room for it).
    const QFontMetrics metrics(Label1->font());
    Label1->setGeometry(8, 120, std::max(180, metrics.horizontalAdvance(Label1->text()) + 1),
                        std::max(16, metrics.height()));

    GroupBox1 = groupBox(this, "GroupBox1", "Download new Version", QRect(0, 104, 201, 65));
    Button2 = button(GroupBox1, "Button2", "Download", QRect(56, 24, 83, 25));

    setTabOrder(Button1, Button2);

    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });

    guarded([this] { FormCreate(); });
}

void TForm9::setSitesForTesting(const QString& homeSite, const QString& archiveSite)
{
    check_.setSites(homeSite, archiveSite);
}

void TForm9::setLimitsForTesting(const DownloadLimits& versionFile, const DownloadLimits& archive)
{
    check_.setLimits(versionFile, archive);
}

void TForm9::FormCreate()
{
    GroupBox1->hide();
    GroupBox3->hide();
    GroupBox4->hide();
    Label1->hide();
}

void TForm9::setBusy(bool busy)
{
    busy_ = busy;
    Button1->setEnabled(!busy);
    Button2->setEnabled(!busy);
}

void TForm9::begin(Transfer* transfer, std::function<void(const DownloadResult&)> then)
{
    setBusy(true);
    transfer_ = transfer;
    connect(transfer, &Transfer::done, this, [this, transfer, then](const DownloadResult& fetched) {
        transfer_ = nullptr;
        transfer->deleteLater();
        guarded([&] { then(fetched); });
        setBusy(false);
    });
    transfer->start();
}

void TForm9::Button1Click()
{
    if (busy_)
        return;
    const QString temp = UpdateCheck::tempFilePath();
    begin(check_.versionFileTransfer(temp, this),
          [this, temp](const DownloadResult& fetched) { versionFileFetched(fetched, temp); });
}

void TForm9::versionFileFetched(const DownloadResult& fetched, const QString& temp)
{
    if (fetched.failure == DownloadResult::Failure::Cancelled) {
        // The window was closed meanwhile: nobody waits for an answer any more.
        QFile::remove(temp);
        return;
    }
    const QString ours = QString::fromLatin1(product::Version);
    if (!fetched.ok()) {
        qWarning("update check: %s: %s", failureName(fetched.failure), qPrintable(fetched.detail));
        MessageBoxes::notice(QString::fromLatin1(ServerMessage));
    }
    // A failed fetch leaves whatever TD.u was there before; that is what gets read.
    const QString theirs = UpdateCheck::readPublishedVersion(temp);

    setFittingText(your, ours);
    GroupBox3->show();
    setFittingText(act, theirs);
    GroupBox4->show();
    // Versions are not ordered: any text but our own offers the download.
    if (theirs != ours)
        GroupBox1->show();
    else
        Label1->show();

    if (!QFile::remove(temp))
        MessageBoxes::notice(QString::fromLatin1(DeleteFailedMessage));
}

void TForm9::Button2Click()
{
    if (busy_)
        return;
    Transfer* transfer = check_.archiveTransfer(UpdateCheck::archiveTarget(), this);
    // The download group's title tells how far the download has come, and is its own again after.
    connect(transfer, &Transfer::progress, this, [this](qint64 received, qint64 expected) {
        GroupBox1->setTitle(progressText(received, expected));
    });
    begin(transfer, [this, title = GroupBox1->title()](const DownloadResult& fetched) {
        GroupBox1->setTitle(title);
        archiveFetched(fetched);
    });
}

void TForm9::archiveFetched(const DownloadResult& fetched)
{
    if (fetched.failure == DownloadResult::Failure::Cancelled)
        return; // closed meanwhile; a partial archive is never kept
    if (fetched.ok()) {
        MessageBoxes::notice(QString::fromLatin1(DownloadOkMessage));
        closeWindow();
    } else {
        qWarning("update download: %s: %s", failureName(fetched.failure), qPrintable(fetched.detail));
        MessageBoxes::notice(QString::fromLatin1(ServerMessage));
    }
}

void TForm9::hideEvent(QHideEvent* event)
{
    // Only a close calls it off. A spontaneous hide is the window manager minimising the window,
    // which a modal window undoes at once: the check goes on and shows its result.
    if (transfer_ && !event->spontaneous())
        transfer_->cancel();
    Form::hideEvent(event);
}

void TForm9::frameKnown(const QMargins& frame)
{
    resize(OuterWidth - frame.left() - frame.right(), OuterHeight - frame.top() - frame.bottom());
}
