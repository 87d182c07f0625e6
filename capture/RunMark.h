// The run mark of a copied camera's frames.
//
// A copied camera's pictures come in unbroken runs: a run ends where
// pictures are missing (the camera away, an overflow of the board's queue)
// and the next one starts at the following key frame, its time stamps
// moved on by the time that went by. Every frame pack of a copy carries the
// number of its run in a padding PES (stream 0xBE, which every reader of a
// program stream skips) right after the pack header, so whoever reads a
// recording's first and last frames knows whether a gap lies between them
// without reading what lies between.
//
// Payload: "RUN1" and the run number as 8 upper-case hex digits. No byte of
// it is zero, so no start code can appear inside.
//
// Header-only, pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace talvane::coded {

inline constexpr uint8_t RunMarkStreamId = 0xBE;  // padding
inline constexpr char RunMarkTag[4] = {'R', 'U', 'N', '1'};
inline constexpr size_t RunMarkPayloadBytes = 12;
inline constexpr size_t RunMarkBytes = 6 + RunMarkPayloadBytes;

// Writes the whole padding PES (RunMarkBytes) to `out`.
inline void WriteRunMark(uint32_t run, uint8_t* out) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    out[0] = 0;
    out[1] = 0;
    out[2] = 1;
    out[3] = RunMarkStreamId;
    out[4] = 0;
    out[5] = uint8_t(RunMarkPayloadBytes);
    std::memcpy(out + 6, RunMarkTag, sizeof RunMarkTag);
    for (int i = 0; i < 8; ++i) out[10 + i] = uint8_t(Hex[(run >> (28 - 4 * i)) & 0xF]);
}

// The run number of a padding PES payload of `size` bytes, when it is a run
// mark; padding of any other kind gives none.
inline std::optional<uint32_t> ReadRunMark(const uint8_t* payload, size_t size) {
    if (size != RunMarkPayloadBytes || std::memcmp(payload, RunMarkTag, sizeof RunMarkTag) != 0) return std::nullopt;
    uint32_t run = 0;
    for (int i = 0; i < 8; ++i) {
        const uint8_t c = payload[4 + i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        run = (run << 4) | digit;
    }
    return run;
}

}  // namespace talvane::coded
