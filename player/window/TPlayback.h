// Playing the shown channels in step: one decoder thread per shown channel
// and one clock, ticked by a timer on the UI thread, which hands each pane
// the newest frame due at the clock's time.
//
// A seek (a click on the timeline, a jump, a frame step back) restarts every
// decoder at the new time; panes keep their last picture until the new one
// comes, so the window never waits for a decoder. While playing, a time
// where none of the shown channels recorded is skipped to the next stretch,
// and a pane whose channel holds no picture at the clock's time (a gap
// between files, a hole inside a motion file) says "无录像".
//
// The live edge: the last stretch of a file the recorder still writes
// reaches as far as its decoder has got (past the end the index knows), and
// a playing clock that reaches the newest picture of the shown channels
// waits there for the next one instead of stopping.
//
// UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "player/decode/TChannelDecoder.h"
#include "player/library/TRecordingIndex.h"
#include "player/window/TPlayClock.h"

namespace talvane::player {

class TVideoGrid;

class TPlayback : public QObject {
    Q_OBJECT
public:
    TPlayback(TVideoGrid& grid, QObject* parent = nullptr);
    ~TPlayback() override;

    // Decoders for these channels, from the library's spans; seeks to the
    // clock's time.
    void SetChannels(std::shared_ptr<const TRecordingLibrary> library, const std::vector<int>& channels);

    // A newer index of the same channels: the decoders go on with it, no
    // seek, no picture lost (the live edge's periodic index).
    void UpdateLibrary(std::shared_ptr<const TRecordingLibrary> library);

    const TPlayClock& Clock() const { return PlayClock; }
    // The newest picture time the shown channels' files being written have
    // reached (by the index or their decoders), or nothing when none of
    // their last stretches grows.
    std::optional<int64_t> LiveEdgeMs() const;
    // Moves the clock. Panes show nothing of the old time: they wait for
    // their decoder's picture, or say "无录像" where no stretch is under the
    // clock. `keepPictures`: a frame step back, whose picture stays until
    // the frame before it comes.
    void Seek(int64_t ms, bool keepPictures = false);
    void Play();
    void Pause();
    void SetSpeedIndex(int index);
    // One frame of the selected pane forward (paused), or back.
    void StepForward();
    void StepBack();
    void JumpBy(int64_t deltaMs);
    // The start of the next span of the selected channel, or of this one
    // (the one before when already near its start).
    void NextSpan();
    void PreviousSpan();

    // The channel of the selected pane, and the time of its picture (or
    // the clock's when it shows none).
    int SelectedChannel() const;
    int64_t ShownTimeMs() const;

    // Advances the clock and the panes once (the timer calls it; tests may).
    void Tick();

signals:
    // After every tick that moved the clock or a picture.
    void Changed();

private:
    // While playing: over a gap to the next stretch, or the clock waits at
    // the live edge (`before`: the clock's time before this tick), or stops
    // after the last recording.
    void SkipGap(int64_t before);
    // Some shown channel has a stretch at or after `ms`.
    bool RecordedAtOrAfter(int64_t ms) const;
    // The stretch of the pane's channel under the clock, or nothing. The
    // last stretch of a file being written reaches as far as the decoder.
    const TRecordingStretch* StretchUnderClock(size_t pane) const;
    // The pane's live edge: its channel's last stretch grows; how far.
    std::optional<int64_t> LiveEdgeOf(size_t pane) const;
    // Panes whose channel has no stretch under the clock say so; true when
    // one changed.
    bool ShowHoles();

    TVideoGrid& Grid;
    std::shared_ptr<const TRecordingLibrary> Library;
    std::vector<int> ShownChannels;
    std::vector<std::unique_ptr<TChannelDecoder>> Decoders;  // per pane
    TPlayClock PlayClock;
    QTimer Timer;
    QElapsedTimer Elapsed;
    int64_t LastTickMs = 0;
    // A step forward waits for the selected pane's next frame.
    bool StepPending = false;
};

}  // namespace talvane::player
