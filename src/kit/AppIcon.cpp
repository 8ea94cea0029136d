/*
 * Paints the icon on a transparent image, the tile first and the light over it.
 */
#include "kit/AppIcon.h"

#include "kit/Form.h"

#include <QPainter>
#include <QRadialGradient>

namespace tendelo {

QImage appIconImage(int size, bool running)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Designed on a 32-pixel grid; other sizes scale the same drawing.
    p.scale(size / 32.0, size / 32.0);
    p.setBrush(clSkyBlue);
    p.setPen(QPen(clNavy, 2));
    // The 2-unit pen straddles the edge, so the outline reaches from 0 to 32 and fills the grid.
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);

    // In grid units, as the scale is already set: at size 64 the light starts at pixel 16.
    p.translate(8, 8);
    drawLight(p, running ? QColor(0, 170, 0) : QColor(220, 0, 0));
    return image;
}

void drawLight(QPainter& p, const QColor& colour)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Centred up and left of the ball's middle (7.5, 7.5), which puts the highlight there.
    QRadialGradient g(QPointF(5.5, 5.0), 8.5);
    g.setColorAt(0.0, colour.lighter(170));
    g.setColorAt(0.6, colour);
    g.setColorAt(1.0, colour.darker(160));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QRectF(0, 0, 15, 15));
}

} // namespace tendelo
