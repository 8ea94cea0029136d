#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace tendelo::test {

// Shows a window modelessly and waits until it is on the screen with its frame.
bool showAndSettle(QWidget* w);
// What the screen shows of a window, its frame included, read back from the X server.
QImage grabFramed(QWidget* w);
// A client-area point of the window in an image from grabFramed().
QRgb clientPixel(const QImage& framed, QWidget* w, QPoint clientPoint);
// Saves a screenshot under $TENDELO_SHOT_DIR when that is set (docs/shots when made for the docs).
void saveShot(const QImage& image, const QString& fileName);

} // namespace tendelo::test
