#pragma once

#include <QImage>

namespace tendelo {

// The program's icon (a sky-blue tile with a light, green unless `running` is false) drawn at
// size x size pixels: the tray and window icon at 32, the desktop's icon theme at its usual
// sizes. Needs no application object, so a build step can render it.
QImage appIconImage(int size, bool running = true);

} // namespace tendelo
