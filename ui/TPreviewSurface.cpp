#include "ui/TPreviewSurface.h"

#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QWidget>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace talvane {

namespace {

// One channel's newest picture.
struct TPictureSlot {
    std::mutex Mutex;  // guards Picture, Rect, HasPicture, UpdateRequested
    QImage Picture;
    TRect Rect;
    bool HasPicture = false;
    // Set by the board thread that queued a repaint request; cleared by the
    // repaint that drew the picture. While set, newer pictures only replace
    // the kept one.
    std::atomic<bool> Pending{false};
    // The queued request has reached the UI thread and asked for a repaint.
    bool UpdateRequested = false;
};

QRect PictureArea(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left + 1, r.Bottom - r.Top + 1); }

}  // namespace

struct TPreviewSurfaceState : std::enable_shared_from_this<TPreviewSurfaceState> {
    TMPreviewSurface Surface{};
    std::mutex Mutex;  // guards Window and Slots
    QWidget* Window = nullptr;
    std::map<TMChannelHandle, std::shared_ptr<TPictureSlot>> Slots;
    std::atomic<bool> HandedOut{false};
    std::atomic<uint64_t> Presented{0};
    std::atomic<uint64_t> Posted{0};
    std::atomic<uint64_t> Handled{0};
    std::atomic<uint64_t> Painted{0};
};

namespace {

using TState = TPreviewSurfaceState;

// UI thread: the queued request of a board thread has arrived.
void RequestRepaint(TState& state, TMChannelHandle channel) {
    state.Handled.fetch_add(1, std::memory_order_relaxed);
    QWidget* window = nullptr;
    std::shared_ptr<TPictureSlot> slot;
    {
        std::lock_guard lock(state.Mutex);
        window = state.Window;
        const auto it = state.Slots.find(channel);
        if (it != state.Slots.end()) slot = it->second;
    }
    if (!window || !slot) return;
    QRect area;
    {
        std::lock_guard lock(slot->Mutex);
        if (slot->HasPicture) area = PictureArea(slot->Rect);
        slot->UpdateRequested = true;
    }
    area &= window->rect();
    if (area.isEmpty()) {
        // Nothing on screen to repaint (no picture, or a rectangle outside
        // the window): no repaint will answer, so let the next picture ask.
        slot->Pending = false;
        return;
    }
    window->update(area);
}

// Board thread. Nothing may unwind into the board library.
void PresentPicture(void* context, TMChannelHandle channel, const TMRect* rect, const uint32_t* pixels,
                    int32_t width, int32_t height, int32_t strideBytes) noexcept {
    try {
        auto* state = static_cast<TState*>(context);
        if (!state || !rect || !pixels) return;
        if (width <= 0 || height <= 0) return;
        if (width > TPreviewSurface::MaxPictureSide || height > TPreviewSurface::MaxPictureSide) return;
        if (strideBytes < width * 4) return;

        std::shared_ptr<TPictureSlot> slot;
        {
            std::lock_guard lock(state->Mutex);
            if (!state->Window) return;  // the window is gone
            auto& entry = state->Slots[channel];
            if (!entry) entry = std::make_shared<TPictureSlot>();
            slot = entry;
        }

        const TRect where = TRect::From(*rect);
        bool moved = false;
        {
            std::lock_guard lock(slot->Mutex);
            if (slot->Picture.width() != width || slot->Picture.height() != height)
                slot->Picture = QImage(width, height, QImage::Format_RGB32);
            if (slot->Picture.isNull()) return;  // no memory for it: drop the picture
            const auto* source = reinterpret_cast<const uchar*>(pixels);
            for (int y = 0; y < height; ++y)
                std::memcpy(slot->Picture.scanLine(y), source + static_cast<size_t>(y) * strideBytes,
                            static_cast<size_t>(width) * 4);
            moved = !slot->HasPicture || !(slot->Rect == where);
            slot->Rect = where;
            slot->HasPicture = true;
        }
        state->Presented.fetch_add(1, std::memory_order_relaxed);

        // A request already on its way will paint this newer picture too,
        // unless the picture moved to a rectangle that request does not cover.
        if (slot->Pending.exchange(true) && !moved) return;

        std::lock_guard lock(state->Mutex);
        if (!state->Window) return;
        state->Posted.fetch_add(1, std::memory_order_relaxed);
        std::weak_ptr<TState> weak = state->weak_from_this();
        QMetaObject::invokeMethod(
            state->Window,
            [weak, channel] {
                if (auto alive = weak.lock()) RequestRepaint(*alive, channel);
            },
            Qt::QueuedConnection);
    } catch (...) {
        // Out of memory while keeping a picture: the picture is dropped.
    }
}

// Surfaces handed to a board library are kept after their window is gone,
// detached, so a picture delivered too late still finds valid memory.
void Retire(std::shared_ptr<TState> state) {
    static std::mutex mutex;
    static auto* retired = new std::vector<std::shared_ptr<TState>>();  // never freed on purpose
    std::lock_guard lock(mutex);
    retired->push_back(std::move(state));
}

}  // namespace

TPreviewSurface::TPreviewSurface(QWidget* window) : State(std::make_shared<TPreviewSurfaceState>()) {
    State->Window = window;
    State->Surface.Context = State.get();
    State->Surface.Present = &PresentPicture;
}

TPreviewSurface::~TPreviewSurface() {
    {
        std::lock_guard lock(State->Mutex);
        State->Window = nullptr;
        State->Slots.clear();
    }
    if (State->HandedOut) Retire(std::move(State));
}

TMPreviewSurface* TPreviewSurface::Handle() {
    State->HandedOut = true;
    return &State->Surface;
}

void TPreviewSurface::Paint(QPainter& painter, const QRegion& region) {
    std::vector<std::shared_ptr<TPictureSlot>> kept;
    {
        std::lock_guard lock(State->Mutex);
        kept.reserve(State->Slots.size());
        for (const auto& entry : State->Slots) kept.push_back(entry.second);
    }
    for (const auto& slot : kept) {
        std::lock_guard lock(slot->Mutex);
        // Every region asked for by a request is part of this repaint (the
        // window system merges them), so each answered request is done.
        if (slot->UpdateRequested) {
            slot->UpdateRequested = false;
            slot->Pending = false;
        }
        if (!slot->HasPicture) continue;
        const QRect target = PictureArea(slot->Rect) & QRect(slot->Rect.Left, slot->Rect.Top,
                                                               slot->Picture.width(), slot->Picture.height());
        if (target.isEmpty() || !region.intersects(target)) continue;
        painter.drawImage(target.topLeft(), slot->Picture, QRect(QPoint(0, 0), target.size()));
        State->Painted.fetch_add(1, std::memory_order_relaxed);
    }
}

void TPreviewSurface::Clear(TMChannelHandle channel) {
    QWidget* window = nullptr;
    std::shared_ptr<TPictureSlot> slot;
    {
        std::lock_guard lock(State->Mutex);
        window = State->Window;
        const auto it = State->Slots.find(channel);
        if (it == State->Slots.end()) return;
        slot = it->second;
        State->Slots.erase(it);
    }
    QRect area;
    {
        std::lock_guard lock(slot->Mutex);
        if (slot->HasPicture) area = PictureArea(slot->Rect);
        slot->HasPicture = false;
        slot->Picture = QImage();
    }
    if (window && !area.isEmpty()) window->update(area);
}

void TPreviewSurface::ClearAll() {
    std::vector<TMChannelHandle> channels;
    {
        std::lock_guard lock(State->Mutex);
        for (const auto& entry : State->Slots) channels.push_back(entry.first);
    }
    for (TMChannelHandle channel : channels) Clear(channel);
}

TPreviewSurface::TCounters TPreviewSurface::Counters() const {
    TCounters counters;
    counters.Presented = State->Presented.load();
    counters.Posted = State->Posted.load();
    counters.Handled = State->Handled.load();
    counters.Painted = State->Painted.load();
    return counters;
}

}  // namespace talvane
