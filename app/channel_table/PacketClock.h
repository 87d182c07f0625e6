// The time line a motion channel's pre-alarm buffer measures its history on.
//
// A packet's time is taken from the data, not from when it happened to be
// read: the system clock reference of its MPEG-2 pack header (every packet
// of the boards begins with one). Packets delivered late, or several at
// once, keep their true spacing. Where the stream's clock cannot be used -
// no pack header, a step back, or a jump of more than MaxStepMs (a new run
// of a camera that was away) - the line goes on by the time that passed on
// the steady clock instead. The line never goes back.
//
// One per channel; used by the stream routine under the channel's Lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace talvane {

// The 90 kHz system clock reference of an MPEG-2 pack header at `data`.
inline std::optional<uint64_t> PackClock90k(const uint8_t* data, size_t length) {
    if (length < 14 || data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] != 0xBA) return std::nullopt;
    if ((data[4] >> 6) != 0x1) return std::nullopt;
    uint64_t v = 0;
    for (int i = 4; i < 10; ++i) v = v << 8 | data[i];
    return (((v >> 43) & 0x7) << 30) | (((v >> 27) & 0x7FFF) << 15) | ((v >> 11) & 0x7FFF);
}

class TPacketClock {
public:
    static constexpr int64_t MaxStepMs = 10'000;

    // The time of a packet read at `steadyMs` (the steady clock).
    int64_t Place(const uint8_t* data, size_t length, int64_t steadyMs) {
        const std::optional<uint64_t> scr = PackClock90k(data, length);
        if (Started) {
            int64_t step = (steadyMs - LastSteadyMs) * 90;
            if (scr && LastScr) {
                const int64_t streamStep = static_cast<int64_t>(*scr) - static_cast<int64_t>(*LastScr);
                if (streamStep >= 0 && streamStep <= MaxStepMs * 90) step = streamStep;
            }
            NowTicks += step > 0 ? step : 0;
        }
        Started = true;
        LastSteadyMs = steadyMs;
        if (scr) LastScr = scr;
        return NowTicks / 90;
    }

private:
    bool Started = false;
    int64_t NowTicks = 0;  // 90 kHz
    int64_t LastSteadyMs = 0;
    std::optional<uint64_t> LastScr;
};

}  // namespace talvane
