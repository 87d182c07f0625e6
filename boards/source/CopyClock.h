// The time line of a copied camera: its time stamps (90 kHz) moved onto one
// line that starts at 0 and runs on across reconnects, file loops and jumps
// of the camera's own clock, so a copy recording's times only ever grow.
//
// Within a connection the camera's own spacing is kept exactly. Where the
// camera's clock starts again (a new connection, a jump of more than
// JumpTicks) the line goes on after the latest time given out by as long as
// the camera was away (by the steady clock), at least one frame: a camera
// lost for a minute leaves a minute's gap in the recording's times. Where a
// file starts again it goes on exactly one frame later.
// Video decoding times are strictly increasing.
//
// One thread (the camera's decode thread).
#pragma once

#include <cstdint>
#include <optional>

namespace talvane::board {

class TCopyClock {
public:
    static constexpr int64_t JumpTicks = 10 * 90000;

    // The next time stamp starts the line again: after a new connection
    // (`measureGap`: as long after the latest time as the camera was away),
    // or where a file starts again (one frame after it).
    void Restart(bool measureGap) {
        Anchored = false;
        MeasureGap = measureGap;
    }

    // A video access unit's times (either may be missing) arriving at
    // `wallTicks` (the steady clock in 90 kHz ticks). Out: both set.
    void Video(std::optional<int64_t> pts, std::optional<int64_t> dts, int64_t wallTicks, int64_t& outPts,
               int64_t& outDts);
    // An audio frame's time; false when it has none (it is dropped).
    bool Audio(std::optional<int64_t> pts, int64_t wallTicks, int64_t& outPts);

private:
    // The time on the line; `anchored` tells that the line started again here.
    int64_t Place(int64_t in, int64_t wallTicks, bool& anchored);
    void Note(int64_t out, int64_t wallTicks);

    bool Anchored = false;
    bool MeasureGap = true;
    bool Started = false;
    int64_t Offset = 0;
    int64_t Latest = 0;      // the latest time given out, video or audio
    int64_t LatestWall = 0;  // when it came
    bool VideoStarted = false;
    int64_t LastVideoDts = 0;   // valid when VideoStarted
    int64_t FrameTicks = 3600;  // the camera's latest frame spacing
};

}  // namespace talvane::board
