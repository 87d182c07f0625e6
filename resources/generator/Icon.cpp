#include "Icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "Palette.h"

namespace artwork {

QImage DrawApplicationIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Every measure is a fraction of the size, so the small icons are the
    // large one scaled, with the outline kept at one pixel.
    const qreal s = size;
    const QRectF tile(0.5, 0.5, s - 1, s - 1);
    QLinearGradient face(0, 0, 0, s);
    face.setColorAt(0, PanelTop.lighter(130));
    face.setColorAt(1, PanelBottom);
    p.setPen(QPen(Shadow, 1));
    p.setBrush(face);
    p.drawRoundedRect(tile, s * 0.18, s * 0.18);

    // The lens: a teal ring around a dark glass with a highlight.
    const QPointF centre(s * 0.46, s * 0.54);
    const qreal ring = s * 0.34;
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawEllipse(centre, ring, ring);
    QRadialGradient glass(centre - QPointF(ring * 0.3, ring * 0.3), ring);
    glass.setColorAt(0, QColor(70, 96, 120));
    glass.setColorAt(1, QColor(10, 14, 20));
    p.setBrush(glass);
    p.drawEllipse(centre, ring * 0.72, ring * 0.72);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(centre - QPointF(ring * 0.28, ring * 0.28), ring * 0.16, ring * 0.16);

    // The record dot in the top right corner.
    const qreal dot = s * 0.13;
    p.setPen(QPen(Shadow, s >= 32 ? 1.5 : 1));
    p.setBrush(QColor(236, 58, 52));
    p.drawEllipse(QPointF(s * 0.79, s * 0.21), dot, dot);
    return image;
}

}  // namespace artwork
