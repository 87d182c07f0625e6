#include "ui/TVideoCanvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPoint>

namespace talvane {

TVideoCanvas::TVideoCanvas() : Pen(QColor(0, 0, 0)), Brush(QColor(255, 255, 255)) {
    Pen.setWidth(1);
    // A one-pixel line on integer coordinates covers exactly those pixels.
    Pen.setCosmetic(true);
}

void TVideoCanvas::TextOut(int x, int y, const QString& text) {
    if (!Active) return;
    const QFontMetrics metrics(Font, Active->device());
    if (Brush.style() != Qt::NoBrush)
        Active->fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), Brush);
    Active->setFont(Font);
    Active->setPen(FontColor);
    // Qt places text on its baseline; the caller gives the top edge.
    Active->drawText(QPoint(x, y + metrics.ascent()), text);
}

void TVideoCanvas::FillRect(const TRect& rect) {
    if (!Active) return;
    if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
    Active->fillRect(QRect(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top), Brush);
}

void TVideoCanvas::Outline(const TRect& rect) {
    if (!Active) return;
    const QPoint corners[5] = {{rect.Left, rect.Top},
                               {rect.Right, rect.Top},
                               {rect.Right, rect.Bottom},
                               {rect.Left, rect.Bottom},
                               {rect.Left, rect.Top}};
    QPen pen = Pen;
    pen.setCosmetic(true);
    Active->setPen(pen);
    Active->setBrush(Qt::NoBrush);
    Active->drawPolyline(corners, 5);
}

}  // namespace talvane
