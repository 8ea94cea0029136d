#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>

#include <functional>
#include <optional>

class QWidget;

namespace tendelo {

// Places a top-level window at its first showing, frame included. The window manager tells the
// frame only once it manages the window, so the window is placed by its own size first and again,
// exactly, once the frame is known (or has not come within thirty seconds: no window manager).
// `where` gives the frame's top-left corner for an outer size; `frameKnown` runs before the second
// placement, for windows whose size depends on the frame.
// The corner that centres a window of this outer size on `centre`, or on the whole desktop (all
// screens taken together) when no centre is given.
QPoint centredCorner(QSize outer, std::optional<QPoint> centre = std::nullopt);

void placeFramed(QWidget* window, std::function<QPoint(QSize outer)> where,
                 std::function<void(QMargins frame)> frameKnown = {});

} // namespace tendelo
