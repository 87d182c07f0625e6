#include "ui/TVideoCanvas.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPoint>

namespace talvane {

TVideoCanvas::TVideoCanvas() : Pen(QColor(0, 0, 0)), Brush(QColor(255, 255, 255)) {
    Pen.setWidth(1);
    // A one-pixel line on integer coordinates covers exactly those pixels.
    Pen.setCosmetic(true);
}

namespace {

bool HasRealBold(const QString& family) {
    static QHash<QString, bool> known;
    const auto found = known.constFind(family);
    if (found != known.constEnd()) return *found;
    bool bold = false;
    for (const QString& style : QFontDatabase::styles(family))
        bold = bold || QFontDatabase::weight(family, style) >= QFont::DemiBold;
    known.insert(family, bold);
    return bold;
}

// The font as drawn. Qt fakes a bold the face does not have by smearing each
// glyph sideways, which at 12 pixels fills a Chinese character's strokes
// into a blot: such a face is drawn regular instead. Without antialiasing
// every pixel of the text has exactly FontColor over the video.
QFont FaceAsDrawn(const QFont& font) {
    QFont drawn = font;
    drawn.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoAntialias));
    if (font.bold() && !HasRealBold(QFontInfo(font).family())) drawn.setBold(false);
    return drawn;
}

}  // namespace

void TVideoCanvas::TextOut(int x, int y, const QString& text) {
    if (!Active) return;
    const QFont drawn = FaceAsDrawn(Font);
    const QFontMetrics metrics(drawn, Active->device());
    if (Brush.style() != Qt::NoBrush)
        Active->fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), Brush);
    Active->setFont(drawn);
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
