#pragma once

#include <QImage>

class QColor;
class QPainter;

namespace tendelo {

// The program's icon (a sky-blue tile with a light, green unless `running` is false) drawn at
// size x size pixels: the tray and window icon at 32, the desktop's icon theme at its usual
// sizes. Needs no application object, so a build step can render it.
QImage appIconImage(int size, bool running = true);

// The light: a shaded ball 15 pixels across, drawn with its top left corner at the painter's origin.
void drawLight(QPainter& p, const QColor& colour);

} // namespace tendelo
