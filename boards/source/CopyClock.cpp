#include "CopyClock.h"

#include <algorithm>

namespace talvane::board {

int64_t TCopyClock::StartAgain(int64_t arrivalTicks) {
    if (!Started) {
        ArrivalAtZero = arrivalTicks;
        return 0;
    }
    const int64_t next = Latest + FrameTicks;
    if (!MeasureGap) return next;
    // From the line's own start, not from the latest packet: the latest
    // packet's place holds whatever its connection's times got wrong.
    return std::max(next, arrivalTicks - ArrivalAtZero);
}

int64_t TCopyClock::Place(int64_t in, int64_t arrivalTicks, bool& anchored) {
    const int64_t out = in + Offset;
    anchored = false;
    if (Anchored && out >= Latest - JumpTicks && out <= Latest + JumpTicks) return out;
    const int64_t start = StartAgain(arrivalTicks);
    Offset = start - in;
    Anchored = true;
    MeasureGap = true;
    Started = true;
    anchored = true;
    return start;
}

void TCopyClock::Note(int64_t out) {
    if (out >= Latest || !Started) Latest = out;
    Started = true;
}

void TCopyClock::Video(std::optional<int64_t> pts, std::optional<int64_t> dts, int64_t arrivalTicks, int64_t& outPts,
                       int64_t& outDts) {
    if (!dts && !pts) {
        if (!Anchored && (MeasureGap || !Started)) {
            // A new connection's first packets may come without times (an
            // RTSP camera's before its first sender report): they go where
            // the steady clock puts them, and the first packet with times
            // follows on from them.
            outDts = StartAgain(arrivalTicks);
        } else {
            outDts = VideoStarted ? LastVideoDts + FrameTicks : Latest;
        }
        outPts = outDts;
    } else {
        const int64_t in = dts ? *dts : *pts;
        const int64_t presentIn = pts ? *pts : in;
        bool anchored = false;
        outDts = Place(in, arrivalTicks, anchored);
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
    Note(outDts);
}

bool TCopyClock::Audio(std::optional<int64_t> pts, int64_t arrivalTicks, int64_t& outPts) {
    if (!pts) return false;
    bool anchored = false;
    outPts = Place(*pts, arrivalTicks, anchored);
    Note(outPts);
    return true;
}

}  // namespace talvane::board
