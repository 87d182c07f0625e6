// The drawing surface the pane window lends its owner while it repaints.
//
// The owner draws overlays from OnPaintRect and OnPaint. Font, FontColor,
// Pen and Brush belong to the canvas, not to one repaint: whatever the owner
// sets (a bold font, a clear brush) stays for the next slot and the next
// repaint, as it does on a long-lived window canvas. The pane window itself
// sets Pen and Brush for its own drawing and leaves Font alone.
//
// UI thread only. Drawing calls do nothing outside a repaint.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QString>

#include "ui/geometry/PaneGeometry.h"

class QPainter;

namespace talvane {

class TVideoCanvas {
public:
    TVideoCanvas();

    QFont Font;
    QColor FontColor{0, 0, 0};
    QPen Pen;      // width 1, solid, black at first
    QBrush Brush;  // solid white at first; Qt::NoBrush is the clear brush

    // True while the pane window is repainting.
    bool IsDrawing() const { return Active != nullptr; }
    // The painter of the running repaint, for drawing beyond these helpers;
    // nullptr outside a repaint.
    QPainter* Painter() const { return Active; }

    // Writes `text` with its top-left corner at (x, y), in Font and
    // FontColor, over a box in Brush unless the brush is clear. The text is
    // drawn crisp: without antialiasing, and regular where Font asks for a
    // bold its face does not have (Font itself keeps the bold).
    void TextOut(int x, int y, const QString& text);
    // Fills the pixels Left ... Right - 1, Top ... Bottom - 1 in Brush.
    void FillRect(const TRect& rect);
    // The closed one-pixel line through (Left, Top), (Right, Top),
    // (Right, Bottom), (Left, Bottom) in Pen: the border lies on the
    // rectangle's own edge pixels.
    void Outline(const TRect& rect);

private:
    friend class TVideoWindow;
    QPainter* Active = nullptr;
};

}  // namespace talvane
