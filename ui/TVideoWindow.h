// The video pane window: a square grid of panes (1 ... 49) with one-pixel
// borders, the selected pane outlined in its own colour, selection by click,
// zoom of the selected pane by double click, a fixed 1024 x 768 full-screen
// placement, and the live pictures of the board library as its bottom layer.
//
// It is the one place where pane geometry is decided (the arithmetic itself
// is in ui/geometry/PaneGeometry): the owner asks GetPaneRect for the
// rectangle it hands to the board library together with Handle().
//
// Repaint order: background in PaneColor, live pictures, borders with
// OnPaintRect raised for each of the slots 0 ... 48 (empty ones too), the
// selection, the rubber band, OnPaint. The owner draws its overlays on
// Canvas() from OnPaintRect; canvas settings persist (see TVideoCanvas).
//
// A click that hits no pane (the last pixel column or row) keeps the
// previous selection, so SelectedPane() is always a slot 0 ... 48 that every
// later use (selection drawing, the zoomed table, the owner's per-channel
// lookups) can rely on; OnClick is still raised.
//
// UI thread only, except what Handle() hands to the board library.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

#include "capture/tmsdk_abi.h"
#include "ui/TPreviewSurface.h"
#include "ui/TVideoCanvas.h"
#include "ui/geometry/PaneGeometry.h"

namespace talvane {

class TVideoWindow : public QWidget {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(TVideoWindow* Sender)>;
    // Button, modifier keys and client position of a press or release.
    using TMouseEvent =
        std::function<void(TVideoWindow* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;
    using TMouseMoveEvent =
        std::function<void(TVideoWindow* Sender, Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y)>;
    // Returns true when it handled the wheel.
    using TMouseWheelEvent =
        std::function<bool(TVideoWindow* Sender, Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos)>;
    // Raised per slot 0 ... 48 in every full redraw, with the slot's full
    // rectangle (all zero for a slot that is no pane in this layout).
    using TPaintRectEvent = std::function<void(TVideoWindow* Sender, int ChannelNum, TRect& lpRect)>;

    explicit TVideoWindow(QWidget* parent = nullptr);
    ~TVideoWindow() override;

    // The "window" for MP4Sys_StartVideoPreview: pictures handed to it are
    // painted in their rectangles (see TPreviewSurface).
    TMPreviewSurface* Handle() { return Preview.Handle(); }
    // Removes a channel's picture once its preview has been stopped, so no
    // stale picture stays after a change of layout.
    void ClearPicture(TMChannelHandle channel) { Preview.Clear(channel); }
    void ClearAllPictures() { Preview.ClearAll(); }
    TPreviewSurface::TCounters PreviewCounters() const { return Preview.Counters(); }

    TVideoCanvas& Canvas() { return CanvasState; }

    // Selects a slot 0 ... 48; other numbers are ignored.
    void SelectPane(int slot);
    int SelectedPane() const { return SelectedPaneNo; }
    int PreviousPane() const { return PreviousPaneNo; }
    bool Zoomed() const { return IsZoomed; }
    // The slot's inner rectangle; all zero above 48; (1, 1, -1, -1) for a
    // slot that is no pane in the current layout.
    TRect GetPaneRect(int slot) const { return Panes.GetPaneRect(slot); }
    const TPaneTable& PaneTable() const { return Panes; }

    bool CanDrawRect() const { return CanDrawRectValue; }
    void SetCanDrawRect(bool value) { CanDrawRectValue = value; }
    bool LockMouse() const { return LockMouseValue; }
    void SetLockMouse(bool value);
    QColor PaneColor() const { return PaneColorValue; }
    void SetPaneColor(const QColor& value);
    TPaneStyle PaneStyle() const { return PaneStyleValue; }
    void SetPaneStyle(TPaneStyle value);
    TVideoWinStyle VideoWinStyle() const { return VideoWinStyleValue; }
    void SetVideoWinStyle(TVideoWinStyle value);
    QColor BorderColor() const { return BorderColorValue; }
    void SetBorderColor(const QColor& value) { BorderColorValue = value; }
    QColor SelColor() const { return SelColorValue; }
    void SetSelColor(const QColor& value) { SelColorValue = value; }

    // Rubber band state, for the owner's curiosity and for tests.
    bool IsDrawingBand() const { return Drawing; }
    QPoint AnchorPoint() const { return Anchor; }
    QPoint CurrentPoint() const { return Current; }
    // The screen rectangle the cursor is held in, if any.
    std::optional<QRect> CursorConfinement() const { return Confinement; }

    // Events, raised after the window's own work: OnClick after the
    // selection changed, OnDblClick after the zoom toggled, OnMouseUp after a
    // rubber band ended, OnPaint at the end of every repaint.
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TNotifyEvent OnPaint;
    TPaintRectEvent OnPaintRect;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void BuildPaneTable(TPaneStyle style);
    void FullRedraw();
    void DrawSelection();
    void DrawBand();
    void Click(QPoint point);
    void DblClick();
    // Holds the cursor in the given client pixels Left ... Right - 1,
    // Top ... Bottom - 1 (from the next mouse move on).
    void ConfineCursor(const TRect& clientRect);
    void ReleaseCursor();
    void KeepCursorInside(QPoint globalPoint);
    TRect SelectedSlotRect() const { return Panes.Slot(SelectedPaneNo); }

    TPaneTable Panes;
    TVideoCanvas CanvasState;
    int SelectedPaneNo = 0;
    int PreviousPaneNo = 0;
    bool IsZoomed = false;
    TPaneStyle SavedPaneStyle = TPaneStyle::Pane25;
    QRect NormalBounds{0, 0, 0, 0};

    bool CanDrawRectValue = false;
    bool LockMouseValue = false;
    QColor PaneColorValue{10, 10, 10};
    TPaneStyle PaneStyleValue = TPaneStyle::Pane25;
    TVideoWinStyle VideoWinStyleValue = TVideoWinStyle::Normal;
    QColor BorderColorValue{0, 128, 0};
    QColor SelColorValue{0, 255, 255};

    bool Drawing = false;
    QPoint Anchor{0, 0};
    QPoint Current{0, 0};
    std::optional<QRect> Confinement;

    // A left press counts toward a click; the press of a double click does
    // not, so its release gives no click.
    bool LeftPressed = false;

    // Declared last: detached first, before anything a late picture could
    // reach.
    TPreviewSurface Preview;
};

}  // namespace talvane
