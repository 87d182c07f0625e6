#include "CopyClock.h"

#include <algorithm>

namespace talvane::board {

int64_t TCopyClock::Place(int64_t in, int64_t wallTicks, bool& anchored) {
    const int64_t out = in + Offset;
    anchored = false;
    if (Anchored && out >= Latest - JumpTicks && out <= Latest + JumpTicks) return out;
    const int64_t away = MeasureGap ? wallTicks - LatestWall : 0;
    const int64_t start = Started ? Latest + std::max(FrameTicks, away) : 0;
    Offset = start - in;
    Anchored = true;
    MeasureGap = true;
    Started = true;
    anchored = true;
    return start;
}

void TCopyClock::Note(int64_t out, int64_t wallTicks) {
    if (out >= Latest || !Started) {
        Latest = out;
        LatestWall = wallTicks;
    }
    Started = true;
}

void TCopyClock::Video(std::optional<int64_t> pts, std::optional<int64_t> dts, int64_t wallTicks, int64_t& outPts,
                       int64_t& outDts) {
    if (!dts && !pts) {
        if (!Anchored && MeasureGap && Started) {
            // A new connection's first packets may come without times (an
            // RTSP camera's before its first sender report): the time the
            // camera was away goes in here already, and the first packet
            // with times follows on from it.
            outDts = Latest + std::max(FrameTicks, wallTicks - LatestWall);
        } else {
            outDts = VideoStarted ? LastVideoDts + FrameTicks : Latest;
        }
        outPts = outDts;
    } else {
        const int64_t in = dts ? *dts : *pts;
        const int64_t presentIn = pts ? *pts : in;
        bool anchored = false;
        outDts = Place(in, wallTicks, anchored);
        outPts = outDts + (presentIn - in);
        // The camera's own spacing, never the step where the line started
        // again.
        if (VideoStarted && !anchored && outDts > LastVideoDts && outDts - LastVideoDts < 90000)
            FrameTicks = outDts - LastVideoDts;
        if (VideoStarted && outDts <= LastVideoDts) {
            // Never the same or an earlier decoding time: the next tick.
            const int64_t shift = LastVideoDts + 1 - outDts;
            outDts += shift;
            outPts += shift;
        }
    }
    LastVideoDts = outDts;
    VideoStarted = true;
    Note(outDts, wallTicks);
}

bool TCopyClock::Audio(std::optional<int64_t> pts, int64_t wallTicks, int64_t& outPts) {
    if (!pts) return false;
    bool anchored = false;
    outPts = Place(*pts, wallTicks, anchored);
    Note(outPts, wallTicks);
    return true;
}

}  // namespace talvane::board
