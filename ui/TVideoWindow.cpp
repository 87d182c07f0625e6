#include "ui/TVideoWindow.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace talvane {

namespace {

// The full-screen placement is fixed, not the screen's size: the program is
// made for a 1024 x 768 console.
constexpr QRect FullScreenBounds(0, 0, 1024, 768);

}  // namespace

TVideoWindow::TVideoWindow(QWidget* parent) : QWidget(parent), Preview(this) {
    // Every repaint fills the whole client area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PaneColorValue);
    setPalette(palette);
    CanvasState.Font = font();
    resize(320, 240);
    BuildPaneTable(PaneStyleValue);
}

TVideoWindow::~TVideoWindow() = default;

void TVideoWindow::BuildPaneTable(TPaneStyle style) { Panes.Build(style, width(), height(), SelectedPaneNo); }

void TVideoWindow::SelectPane(int slot) {
    // Every later use of the selection indexes the pane table.
    if (!IsUsedSlot(slot)) return;
    PreviousPaneNo = SelectedPaneNo;
    SelectedPaneNo = slot;
    update();
}

void TVideoWindow::SetLockMouse(bool value) {
    if (value == LockMouseValue) return;
    if (value)
        ConfineCursor(SelectedSlotRect());
    else
        ReleaseCursor();
    LockMouseValue = value;
}

void TVideoWindow::SetPaneColor(const QColor& value) {
    if (value == PaneColorValue) return;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, value);
    setPalette(palette);
    PaneColorValue = value;
    update();
}

void TVideoWindow::SetPaneStyle(TPaneStyle value) {
    if (value == PaneStyleValue) return;
    // The zoom state is left alone: a double click after this returns to
    // the style that was zoomed from.
    PaneStyleValue = value;
    BuildPaneTable(value);
    update();
}

void TVideoWindow::SetVideoWinStyle(TVideoWinStyle value) {
    if (value == VideoWinStyleValue) return;
    if (value == TVideoWinStyle::Normal) {
        setGeometry(NormalBounds);
    } else {
        NormalBounds = geometry();
        setGeometry(FullScreenBounds);
    }
    BuildPaneTable(PaneStyleValue);
    update();
    VideoWinStyleValue = value;
    if (QWidget* parent = parentWidget()) parent->update();
}

void TVideoWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    CanvasState.Active = &painter;

    // Background, then the live pictures as the bottom layer, as a hardware
    // overlay would show them under everything drawn on the window.
    CanvasState.Brush = QBrush(PaneColorValue, Qt::SolidPattern);
    painter.fillRect(rect(), CanvasState.Brush);
    Preview.Paint(painter, event->region());

    FullRedraw();
    DrawSelection();
    DrawBand();
    if (OnPaint) OnPaint(this);

    CanvasState.Active = nullptr;
}

void TVideoWindow::FullRedraw() {
    CanvasState.Pen.setWidth(1);
    CanvasState.Pen.setStyle(Qt::SolidLine);
    CanvasState.Pen.setColor(BorderColorValue);
    for (int slot = 0; slot < UsedPaneSlots; ++slot) {
        TRect r = Panes.Slot(slot);
        if (!r.IsEmptySlot()) CanvasState.Outline(r);
        if (OnPaintRect) OnPaintRect(this, slot, r);
    }
}

void TVideoWindow::DrawSelection() {
    CanvasState.Pen.setWidth(1);
    // Previous first, so the selection colour wins when both are one slot.
    const TRect previous = Panes.Slot(PreviousPaneNo);
    CanvasState.Pen.setColor(BorderColorValue);
    if (!previous.IsEmptySlot()) CanvasState.Outline(previous);
    const TRect selected = SelectedSlotRect();
    CanvasState.Pen.setColor(SelColorValue);
    if (!selected.IsEmptySlot()) CanvasState.Outline(selected);
}

void TVideoWindow::DrawBand() {
    if (!Drawing || !CanvasState.Active) return;
    QPainter& painter = *CanvasState.Active;
    painter.save();
    // Grey XOR the background, drawn in XOR, shows grey over the background
    // and stays visible over pictures.
    const QRgb background = PaneColorValue.rgb();
    const QColor penColor(127 ^ qRed(background), 127 ^ qGreen(background), 127 ^ qBlue(background));
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen pen(penColor);
    pen.setWidth(1);
    pen.setCosmetic(true);
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPoint corners[5] = {Anchor, QPoint(Current.x(), Anchor.y()), Current, QPoint(Anchor.x(), Current.y()),
                               Anchor};
    painter.drawPolyline(corners, 5);
    painter.restore();
}

void TVideoWindow::resizeEvent(QResizeEvent* event) {
    BuildPaneTable(PaneStyleValue);
    update();
    QWidget::resizeEvent(event);
}

void TVideoWindow::changeEvent(QEvent* event) {
    // The canvas starts from the window's font and follows a new one.
    if (event->type() == QEvent::FontChange) CanvasState.Font = font();
    QWidget::changeEvent(event);
}

void TVideoWindow::Click(QPoint point) {
    PreviousPaneNo = SelectedPaneNo;
    const int hit = Panes.HitTest(point.x(), point.y());
    if (hit >= 0) SelectedPaneNo = hit;
    update();
    if (OnClick) OnClick(this);
}

void TVideoWindow::DblClick() {
    if (!IsZoomed) {
        BuildPaneTable(TPaneStyle::Pane1);
        SavedPaneStyle = PaneStyleValue;
        PaneStyleValue = TPaneStyle::Pane1;
    } else {
        PaneStyleValue = SavedPaneStyle;
        BuildPaneTable(PaneStyleValue);
    }
    if (LockMouseValue) ConfineCursor(SelectedSlotRect());
    IsZoomed = !IsZoomed;
    update();
    if (OnDblClick) OnDblClick(this);
}

void TVideoWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) LeftPressed = true;
    if (event->button() == Qt::RightButton && CanDrawRectValue && !Drawing) {
        const TRect selected = SelectedSlotRect();
        if (selected.Left <= point.x() && point.x() < selected.Right && selected.Top <= point.y() &&
            point.y() < selected.Bottom) {
            Anchor = Current = point;
            ConfineCursor(GetPaneRect(SelectedPaneNo));
            setCursor(Qt::CrossCursor);
            Drawing = true;
        }
    }
    if (OnMouseDown) OnMouseDown(this, event->button(), event->modifiers(), point.x(), point.y());
}

void TVideoWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Only the left button zooms; a double press of another button is a
        // press like any other.
        mousePressEvent(event);
        return;
    }
    // The second press of a double click: its release gives no click.
    LeftPressed = false;
    DblClick();
    const QPoint point = event->position().toPoint();
    if (OnMouseDown) OnMouseDown(this, event->button(), event->modifiers(), point.x(), point.y());
}

void TVideoWindow::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const bool click = LeftPressed && rect().contains(point);
        LeftPressed = false;
        if (click) Click(point);
    }
    if (event->button() == Qt::RightButton && Drawing) {
        // The band is only ever drawn by the repaint, so repainting removes
        // it and leaves the pane's picture and overlays intact.
        unsetCursor();
        if (!LockMouseValue) ReleaseCursor();
        Anchor = Current = QPoint(-1, -1);
        Drawing = false;
        update();
    }
    if (OnMouseUp) OnMouseUp(this, event->button(), event->modifiers(), point.x(), point.y());
}

void TVideoWindow::mouseMoveEvent(QMouseEvent* event) {
    QPoint point = event->position().toPoint();
    if (Confinement) KeepCursorInside(event->globalPosition().toPoint());
    if ((event->buttons() & Qt::RightButton) && Drawing) {
        // The band stays inside the pane even where the cursor could not be
        // held (no pointer warping on some platforms).
        const TRect inner = GetPaneRect(SelectedPaneNo);
        point.setX(std::clamp(point.x(), inner.Left, std::max(inner.Left, inner.Right - 1)));
        point.setY(std::clamp(point.y(), inner.Top, std::max(inner.Top, inner.Bottom - 1)));
        Current = point;
        update();
    }
    if (OnMouseMove) OnMouseMove(this, event->buttons(), event->modifiers(), point.x(), point.y());
}

void TVideoWindow::wheelEvent(QWheelEvent* event) {
    bool handled = false;
    if (OnMouseWheel)
        handled = OnMouseWheel(this, event->modifiers(), event->angleDelta().y(), event->position().toPoint());
    event->setAccepted(handled);
}

void TVideoWindow::leaveEvent(QEvent* event) {
    if (Confinement) KeepCursorInside(QCursor::pos());
    QWidget::leaveEvent(event);
}

void TVideoWindow::ConfineCursor(const TRect& clientRect) {
    const QPoint topLeft = mapToGlobal(QPoint(clientRect.Left, clientRect.Top));
    const QPoint bottomRight = mapToGlobal(QPoint(clientRect.Right, clientRect.Bottom));
    // The right and bottom edges are outside, as for a pane's half-open
    // rectangle.
    Confinement = QRect(topLeft, QPoint(std::max(topLeft.x(), bottomRight.x() - 1),
                                        std::max(topLeft.y(), bottomRight.y() - 1)));
    // Without a button held, moves only reach us with tracking on.
    setMouseTracking(true);
    KeepCursorInside(QCursor::pos());
}

void TVideoWindow::ReleaseCursor() {
    Confinement.reset();
    setMouseTracking(false);
}

void TVideoWindow::KeepCursorInside(QPoint globalPoint) {
    if (!Confinement) return;
    const QRect& area = *Confinement;
    const QPoint held(std::clamp(globalPoint.x(), area.left(), area.right()),
                      std::clamp(globalPoint.y(), area.top(), area.bottom()));
    if (held != globalPoint) QCursor::setPos(held);
}

}  // namespace talvane
