#include "player/window/TPlayback.h"

#include <algorithm>

#include "player/window/TVideoGrid.h"

namespace talvane::player {
namespace {

constexpr int TickMs = 10;
// A span counts as under the clock a little past its last frame: the
// frame stays on screen for its own duration.
constexpr int64_t SpanTailMs = 500;

QImage ToImage(TDecodedFrame&& frame) {
    // The image keeps the pixel vector alive through its cleanup function.
    auto* pixels = new std::vector<uint8_t>(std::move(frame.Pixels));
    return QImage(
        pixels->data(), frame.Width, frame.Height, frame.Width * 4, QImage::Format_RGB32,
        [](void* data) { delete static_cast<std::vector<uint8_t>*>(data); }, pixels);
}

}  // namespace

TPlayback::TPlayback(TVideoGrid& grid, QObject* parent) : QObject(parent), Grid(grid) {
    Timer.setInterval(TickMs);
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, &TPlayback::Tick);
    Elapsed.start();
    LastTickMs = Elapsed.elapsed();
    Timer.start();
}

TPlayback::~TPlayback() = default;

void TPlayback::SetChannels(std::shared_ptr<const TRecordingLibrary> library, const std::vector<int>& channels) {
    Library = std::move(library);
    ShownChannels = channels;
    Decoders.clear();
    Grid.SetChannels(channels);
    for (int channel : channels) {
        std::vector<TRecordingSpan> spans;
        if (Library)
            for (const TRecordingSpan* span : Library->SpansOf(channel)) spans.push_back(*span);
        Decoders.push_back(std::make_unique<TChannelDecoder>(std::move(spans)));
    }
    Seek(PlayClock.TimeMs());
}

void TPlayback::UpdateLibrary(std::shared_ptr<const TRecordingLibrary> library) {
    Library = std::move(library);
    for (size_t pane = 0; pane < Decoders.size() && pane < ShownChannels.size(); ++pane) {
        std::vector<TRecordingSpan> spans;
        if (Library)
            for (const TRecordingSpan* span : Library->SpansOf(ShownChannels[pane])) spans.push_back(*span);
        Decoders[pane]->UpdateSpans(std::move(spans));
    }
}

std::optional<int64_t> TPlayback::LiveEdgeOf(size_t pane) const {
    if (!Library || pane >= ShownChannels.size() || pane >= Decoders.size()) return std::nullopt;
    const TRecordingStretch* last = Library->LastStretchOf(ShownChannels[pane]);
    if (!last || !last->Growing) return std::nullopt;
    return std::max(last->EndMs, Decoders[pane]->NewestFrameTime().value_or(INT64_MIN));
}

std::optional<int64_t> TPlayback::LiveEdgeMs() const {
    std::optional<int64_t> edge;
    for (size_t pane = 0; pane < Decoders.size(); ++pane)
        if (const auto live = LiveEdgeOf(pane); live && (!edge || *live > *edge)) edge = live;
    return edge;
}

bool TPlayback::RecordedAtOrAfter(int64_t ms) const {
    if (!Library) return false;
    for (int channel : ShownChannels)
        if (Library->StretchAtOrAfter(channel, ms, SpanTailMs)) return true;
    return false;
}

void TPlayback::Seek(int64_t ms, bool keepPictures) {
    // Past the live edge nothing is recorded yet: the newest picture is as
    // far as a seek goes.
    if (const auto edge = LiveEdgeMs(); edge && ms > *edge + SpanTailMs && !RecordedAtOrAfter(ms)) ms = *edge;
    PlayClock.SetTime(ms);
    StepPending = false;
    for (auto& decoder : Decoders) decoder->Seek(ms);
    // A picture of another time must not stand for the new one: the pane
    // waits (black) for its decoder, or says "无录像" at once.
    if (!keepPictures)
        for (size_t pane = 0; pane < Decoders.size(); ++pane) Grid.SetPending(int(pane));
    ShowHoles();
    emit Changed();
}

const TRecordingStretch* TPlayback::StretchUnderClock(size_t pane) const {
    if (!Library || pane >= ShownChannels.size()) return nullptr;
    const int64_t now = PlayClock.TimeMs();
    if (const TRecordingStretch* stretch = Library->StretchAt(ShownChannels[pane], now, SpanTailMs)) return stretch;
    // Past the indexed end of a file being written, up to the newest
    // picture decoded from it.
    const auto edge = LiveEdgeOf(pane);
    if (!edge) return nullptr;
    const TRecordingStretch* last = Library->LastStretchOf(ShownChannels[pane]);
    return last->StartMs <= now && now <= *edge + SpanTailMs ? last : nullptr;
}

bool TPlayback::ShowHoles() {
    bool changed = false;
    for (size_t pane = 0; pane < Decoders.size(); ++pane) {
        if (StretchUnderClock(pane)) continue;
        if (!Grid.ShowsNoRecording(int(pane))) {
            Grid.ClearPicture(int(pane));
            changed = true;
        }
    }
    return changed;
}

void TPlayback::Play() {
    PlayClock.SetPlaying(true);
    LastTickMs = Elapsed.elapsed();
    emit Changed();
}

void TPlayback::Pause() {
    PlayClock.SetPlaying(false);
    emit Changed();
}

void TPlayback::SetSpeedIndex(int index) {
    PlayClock.SetSpeedIndex(index);
    emit Changed();
}

int TPlayback::SelectedChannel() const {
    const int pane = Grid.Selected();
    return pane >= 0 && pane < int(ShownChannels.size()) ? ShownChannels[size_t(pane)] : 0;
}

int64_t TPlayback::ShownTimeMs() const {
    const int pane = Grid.Selected();
    if (pane >= 0 && pane < int(ShownChannels.size()) && Grid.PictureTime(pane) >= 0) return Grid.PictureTime(pane);
    return PlayClock.TimeMs();
}

void TPlayback::StepForward() {
    Pause();
    StepPending = true;
    Tick();
}

void TPlayback::StepBack() {
    Pause();
    // The frame on screen at one millisecond before this one is the one
    // before it; decoders start again from its key frame. Before the first
    // frame of a stretch (or inside a hole) that is the last frame of the
    // stretch before, not a millisecond of the hole.
    int64_t target = ShownTimeMs() - 1;
    if (Library && !Library->StretchAt(SelectedChannel(), target)) {
        const auto before = Library->StretchesOf(SelectedChannel(), INT64_MIN, target);
        if (!before.empty()) target = before.back()->EndMs;
    }
    Seek(target, true);
}

void TPlayback::JumpBy(int64_t deltaMs) { Seek(PlayClock.TimeMs() + deltaMs); }

// Stretches that follow on without a hole (size switches) count as one:
// "next" and "previous" go to the start of a stretch after a hole.
void TPlayback::NextSpan() {
    if (!Library) return;
    const int channel = SelectedChannel();
    const int64_t now = PlayClock.TimeMs();
    const TRecordingStretch* stretch = Library->StretchAtOrAfter(channel, now, SpanTailMs);
    if (!stretch) return;
    if (stretch->StartMs > now) return Seek(stretch->StartMs);
    for (;;) {
        const TRecordingStretch* next = Library->StretchAtOrAfter(channel, stretch->EndMs + 1);
        if (!next) return;
        if (next->StartMs > stretch->EndMs + SpanTailMs) return Seek(next->StartMs);
        stretch = next;
    }
}

void TPlayback::PreviousSpan() {
    if (!Library) return;
    // Two seconds into a stretch, "previous" means its own start.
    const auto stretches = Library->StretchesOf(SelectedChannel(), INT64_MIN, PlayClock.TimeMs() - 2000);
    if (stretches.empty()) return;
    size_t at = stretches.size() - 1;
    while (at > 0 && stretches[at]->StartMs <= stretches[at - 1]->EndMs + SpanTailMs) --at;
    Seek(stretches[at]->StartMs);
}

void TPlayback::SkipGap(int64_t before) {
    if (!Library) return;
    const int64_t now = PlayClock.TimeMs();
    std::optional<int64_t> next;
    for (int channel : ShownChannels) {
        const TRecordingStretch* stretch = Library->StretchAtOrAfter(channel, now, SpanTailMs);
        if (!stretch) continue;
        if (stretch->StartMs <= now) return;
        if (!next || stretch->StartMs < *next) next = stretch->StartMs;
    }
    if (next) {
        // The decoders run on into the next stretch by themselves: only the
        // clock moves.
        PlayClock.SetTime(*next);
    } else if (const auto edge = LiveEdgeMs()) {
        // At the live edge: the clock waits at the newest picture for the
        // recorder to write the next (and never goes back to it).
        if (now > *edge) PlayClock.SetTime(std::max(*edge, before));
    } else {
        PlayClock.SetPlaying(false);  // past the last recording
    }
}

void TPlayback::Tick() {
    const int64_t nowMs = Elapsed.elapsed();
    const int64_t elapsed = nowMs - LastTickMs;
    LastTickMs = nowMs;
    const int64_t before = PlayClock.TimeMs();
    PlayClock.Advance(elapsed);
    if (PlayClock.Playing()) SkipGap(before);

    if (StepPending) {
        const int pane = Grid.Selected();
        if (pane >= 0 && pane < int(Decoders.size())) {
            if (const auto next = Decoders[size_t(pane)]->NextFrameTime()) {
                PlayClock.SetTime(std::max(*next, PlayClock.TimeMs()));
                StepPending = false;
            } else if (Decoders[size_t(pane)]->Finished()) {
                StepPending = false;
            }
        }
    }

    bool pictures = ShowHoles();
    for (size_t pane = 0; pane < Decoders.size(); ++pane) {
        // Only a frame of the stretch under the clock: the last frame
        // before a hole is not the picture of a time inside it or after it
        // (the clock skipped a gap: the pane waits for the next frame; a
        // file switch, one frame step, keeps the picture until the next).
        const TRecordingStretch* stretch = StretchUnderClock(pane);
        const int64_t shown = Grid.PictureTime(int(pane));
        if (stretch && shown >= 0 && shown < stretch->StartMs - SpanTailMs) {
            Grid.SetPending(int(pane));
            pictures = true;
        }
        auto frame = Decoders[pane]->TakeDue(PlayClock.TimeMs());
        if (!frame) continue;
        if (!stretch || frame->TimeMs < stretch->StartMs - SpanTailMs) continue;
        const int64_t time = frame->TimeMs;
        Grid.SetPicture(int(pane), ToImage(std::move(*frame)), time);
        pictures = true;
    }
    if (pictures || PlayClock.TimeMs() != before) emit Changed();
}

}  // namespace talvane::player
