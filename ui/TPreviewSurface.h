// The pane window's preview surface: where the board library hands over the
// live pictures it would draw into a window on hardware.
//
// Threads: Present (through Handle()) is called on board threads; everything
// else on the UI thread.
//
// Flow: a board thread copies its picture into the channel's slot (newest
// wins) and, unless an update for that channel is already on its way, posts
// one queued request to the UI thread, which asks the window to repaint only
// that picture's rectangle. The window's repaint calls Paint, which draws the
// pictures as the bottom layer and lets the next picture post again. So at
// most one request per channel waits in the UI queue however fast pictures
// arrive, and a slow UI thread drops frames instead of falling behind.
//
// Lifetime: the address returned by Handle() is handed to the board library.
// The board stops every preview before the window dies, but should a picture
// arrive late anyway it finds the surface detached and is dropped: the small
// state behind Handle() outlives the window when it was ever handed out.
#pragma once

#include <QRegion>
#include <cstdint>
#include <memory>

#include "capture/tmsdk_abi.h"
#include "ui/geometry/PaneGeometry.h"

class QPainter;
class QWidget;

namespace talvane {

struct TPreviewSurfaceState;

class TPreviewSurface {
public:
    // `window` is repainted (queued, on its own thread) when pictures arrive.
    explicit TPreviewSurface(QWidget* window);
    ~TPreviewSurface();

    TPreviewSurface(const TPreviewSurface&) = delete;
    TPreviewSurface& operator=(const TPreviewSurface&) = delete;

    // The surface to pass to MP4Sys_StartVideoPreview; stable for the life
    // of this object (and beyond, see above).
    TMPreviewSurface* Handle();

    // Draws every kept picture that meets `region` with its top-left corner
    // at its rectangle's (Left, Top), clipped to the pixels Left ... Right,
    // Top ... Bottom. UI thread, inside the window's repaint.
    void Paint(QPainter& painter, const QRegion& region);

    // Forgets the channel's picture (after MP4Sys_StopVideoPreview returned,
    // so nothing stale stays on screen after a change of layout) and
    // repaints where it was.
    void Clear(TMChannelHandle channel);
    void ClearAll();

    // Counters for tests and measurements.
    struct TCounters {
        uint64_t Presented = 0;  // pictures accepted from board threads
        uint64_t Posted = 0;     // repaint requests queued to the UI thread
        uint64_t Handled = 0;    // of those, the ones the UI thread has run
        uint64_t Painted = 0;    // pictures drawn by Paint
    };
    TCounters Counters() const;

    // Largest picture side accepted from the board library, in pixels.
    static constexpr int MaxPictureSide = 4096;

private:
    std::shared_ptr<TPreviewSurfaceState> State;
};

}  // namespace talvane
