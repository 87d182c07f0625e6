// The time line of a copied camera: its time stamps (90 kHz) moved onto one
// line that starts at 0 and runs on across reconnects, file loops and jumps
// of the camera's own clock, so a copy recording's times only ever grow.
//
// Within a connection the camera's own spacing is kept exactly. Where the
// camera's clock starts again (a new connection, a jump of more than
// JumpTicks) the line goes on where the steady clock puts the packet that
// starts it: as long after the line's first packet as it came after that
// one, and at least one frame after the latest time given out. A camera lost
// for a minute leaves a minute's gap, and the line stays with the steady
// clock however often the camera goes away: what one connection's times got
// wrong (a camera clock that runs slow) is not carried into the next. Where a
// file starts again it goes on exactly one frame later.
// Video decoding times are strictly increasing.
//
// `arrivalTicks` is when a packet came from the camera, on the steady clock
// in 90 kHz ticks: not when it was handed over, which for the first packets
// of a connection is later by libavformat's probing (ProbedPackets.h).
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
    // (`measureGap`: where the steady clock puts it), or where a file starts
    // again (one frame after the latest time). `frameTicks`: the frame step
    // the stream names, if it does, taken until the camera's own spacing
    // shows (a camera may come back at another rate).
    void Restart(bool measureGap, std::optional<int64_t> frameTicks = std::nullopt) {
        Anchored = false;
        MeasureGap = measureGap;
        if (frameTicks && *frameTicks > 0) FrameTicks = *frameTicks;
    }

    // A video access unit's times (either may be missing), come from the
    // camera at `arrivalTicks`. Out: both set.
    void Video(std::optional<int64_t> pts, std::optional<int64_t> dts, int64_t arrivalTicks, int64_t& outPts,
               int64_t& outDts);
    // An audio frame's time; false when it has none (it is dropped).
    bool Audio(std::optional<int64_t> pts, int64_t arrivalTicks, int64_t& outPts);

private:
    // The time on the line; `anchored` tells that the line started again here.
    int64_t Place(int64_t in, int64_t arrivalTicks, bool& anchored);
    // Where the line starts again for a packet come at `arrivalTicks`.
    int64_t StartAgain(int64_t arrivalTicks);
    void Note(int64_t out);

    bool Anchored = false;
    bool MeasureGap = true;
    bool Started = false;
    int64_t Offset = 0;
    int64_t Latest = 0;         // the latest time given out, video or audio
    int64_t ArrivalAtZero = 0;  // when line time 0 came; valid when Started
    bool VideoStarted = false;
    int64_t LastVideoDts = 0;   // valid when VideoStarted
    int64_t FrameTicks = 3600;  // the camera's latest frame spacing
};

}  // namespace talvane::board
