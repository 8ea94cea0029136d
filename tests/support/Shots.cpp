#include "Shots.h"

#include "kit/Form.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace tendelo::test {

bool showAndSettle(QWidget* w)
{
    if (auto* form = qobject_cast<Form*>(w))
        form->showModeless();
    else
        w->show();
    if (!QTest::qWaitForWindowExposed(w, 30000))
        return false;
    // The window manager adds its frame after the first exposure; wait until Qt knows it.
    QElapsedTimer waited;
    waited.start();
    // Equal rectangles mean no frame is known yet. Without a window manager they stay equal, so
    // the wait ends after 3 s and still counts as success.
    while (w->frameGeometry() == w->geometry() && waited.elapsed() < 3000)
        QTest::qWait(50);
    QTest::qWait(200); // and the paint
    return true;
}

QImage grabFramed(QWidget* w)
{
    const QRect f = w->frameGeometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, f.x(), f.y(), f.width(), f.height()).toImage();
}

QRgb clientPixel(const QImage& framed, QWidget* w, QPoint clientPoint)
{
    // With a frame of 1 px at the left and 20 px on top the offset is (1, 20), so client point (5,
    // 5) is read at (6, 25).
    const QPoint offset = w->geometry().topLeft() - w->frameGeometry().topLeft();
    return framed.pixel(offset + clientPoint);
}

void saveShot(const QImage& image, const QString& fileName)
{
    const QString dir = qEnvironmentVariable("TENDELO_SHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(fileName));
}

} // namespace tendelo::test
