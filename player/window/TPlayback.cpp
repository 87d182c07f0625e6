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

void TPlayback::Seek(int64_t ms) {
    PlayClock.SetTime(ms);
    StepPending = false;
    for (auto& decoder : Decoders) decoder->Seek(ms);
    emit Changed();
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
    // before it; decoders start again from its key frame.
    Seek(ShownTimeMs() - 1);
}

void TPlayback::JumpBy(int64_t deltaMs) { Seek(PlayClock.TimeMs() + deltaMs); }

// Spans that follow on without a gap (size switches) are one stretch of
// recording: "next" and "previous" go to the start of a stretch.
void TPlayback::NextSpan() {
    if (!Library) return;
    const int channel = SelectedChannel();
    const int64_t now = PlayClock.TimeMs();
    const TRecordingSpan* span = Library->SpanAtOrAfter(channel, now, SpanTailMs);
    if (!span) return;
    if (span->StartMs > now) return Seek(span->StartMs);
    for (;;) {
        const TRecordingSpan* next = Library->SpanAtOrAfter(channel, span->EndMs + 1);
        if (!next) return;
        if (next->StartMs > span->EndMs + SpanTailMs) return Seek(next->StartMs);
        span = next;
    }
}

void TPlayback::PreviousSpan() {
    if (!Library) return;
    // Two seconds into a stretch, "previous" means its own start.
    const auto spans = Library->SpansOf(SelectedChannel(), INT64_MIN, PlayClock.TimeMs() - 2000);
    if (spans.empty()) return;
    size_t at = spans.size() - 1;
    while (at > 0 && spans[at]->StartMs <= spans[at - 1]->EndMs + SpanTailMs) --at;
    Seek(spans[at]->StartMs);
}

void TPlayback::SkipGap() {
    if (!Library) return;
    const int64_t now = PlayClock.TimeMs();
    std::optional<int64_t> next;
    for (int channel : ShownChannels) {
        const TRecordingSpan* span = Library->SpanAtOrAfter(channel, now, SpanTailMs);
        if (!span) continue;
        if (span->StartMs <= now) return;
        if (!next || span->StartMs < *next) next = span->StartMs;
    }
    if (next) {
        // The decoders run on into the next span by themselves: only the
        // clock moves.
        PlayClock.SetTime(*next);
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
    if (PlayClock.Playing()) SkipGap();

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

    bool pictures = false;
    for (size_t pane = 0; pane < Decoders.size(); ++pane) {
        auto frame = Decoders[pane]->TakeDue(PlayClock.TimeMs());
        if (!frame) continue;
        const int64_t time = frame->TimeMs;
        Grid.SetPicture(int(pane), ToImage(std::move(*frame)), time);
        pictures = true;
    }
    if (pictures || PlayClock.TimeMs() != before) emit Changed();
}

}  // namespace talvane::player
