// The pack layer of a recording file, read without FFmpeg.
//
// A recording is a sequence of whole MPEG-2 program stream packs (one board
// packet each: pack header, then a system header and stream map for the
// header packet, or PES packets of one frame or of motion data), ended by
// the 4-byte end mark 02 00 00 00 when the recorder finished it. The index
// reads the first and last video time stamps from these packs, and the
// export copies them whole, so both walk the same parser.
//
// Pure functions on memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace talvane::player {

inline constexpr uint8_t EndMark[4] = {0x02, 0x00, 0x00, 0x00};
inline constexpr uint8_t VideoStreamId = 0xE0;
inline constexpr uint8_t StreamTypeMpeg4Video = 0x10;
inline constexpr int64_t ProgramClockHz = 90000;
// Time stamps are 33-bit counters of the 90 kHz clock.
inline constexpr uint64_t TimestampModulo = uint64_t(1) << 33;

enum class TPackResult {
    Whole,      // a whole pack at the given offset
    EndMark,    // the end mark, and nothing after it in the given bytes
    Torn,       // a pack starts here but the bytes end inside it
    NotAPack,   // no pack header here, or a pack whose inside is broken
};

struct TPackInfo {
    size_t Length = 0;         // the whole pack, pack header included
    uint64_t Scr = 0;          // the pack's system clock reference (90 kHz part)
    bool IsHeader = false;     // carries a system header or a stream map
    bool HasVideo = false;     // carries the start of a video frame (a PES with a time stamp)
    uint64_t VideoPts = 0;     // 90 kHz, valid when HasVideo
    bool IsKeyFrame = false;   // that frame decodes alone: an MPEG-4 I-VOP, an H.264 IDR or H.265 IRAP picture
    uint8_t VideoStreamType = 0;  // the stream map's type for the video, when this pack carries a map
    // A copied camera's frame: the number of its unbroken run (capture/RunMark.h).
    std::optional<uint32_t> Run;
};

// The places in one buffer from which the walk over a pack's inner units
// (system header, stream map, PES packets) is known to end torn or broken.
// A scan that tries every pack start code of a buffer (the tail of a file,
// a resync after damage) can meet start codes nested in payloads, each of
// which walks the same units again; remembering where walks failed makes
// every unit cost once, so such a scan stays linear in the bytes. Valid for
// one buffer, one end of it and one `atEnd`; one thread. Its size follows
// the failures, not the buffer, so a short scan of a big buffer is cheap.
class TFailedUnits {
public:
    explicit TFailedUnits(const uint8_t* buffer) : Buffer(buffer) {}

private:
    friend TPackResult ParsePack(const uint8_t*, size_t, bool, TPackInfo&, TFailedUnits*, uint8_t);
    const uint8_t* Buffer;
    std::unordered_map<size_t, bool> Failed;  // offset in Buffer -> that walk ran out of bytes (else: broken)
    std::vector<size_t> Walked;               // the units of the walk under way
};

// Reads the pack that starts at data[0]. `size` is what is available; a pack
// longer than that is Torn. `atEnd`: no bytes follow `size` (the end mark is
// only taken as such at the very end of the file). `failed`, when given,
// belongs to the buffer `data` lies in and ends where `data + size` ends;
// such a scan gets the pack's shape and time stamps, and IsKeyFrame is not
// judged. Cost: the number of units walked, plus without `failed` the first
// video frame's bytes up to its picture type. `videoStreamType` is the video
// codec as the file's stream map names it (0x10 MPEG-4, 0x1B H.264, 0x24
// H.265; a map in this pack itself takes precedence): the key frame test
// depends on it.
TPackResult ParsePack(const uint8_t* data, size_t size, bool atEnd, TPackInfo& pack,
                      TFailedUnits* failed = nullptr, uint8_t videoStreamType = StreamTypeMpeg4Video);

// Moves every time in a whole pack (as ParsePack found it, `length` bytes)
// by `shiftTicks` of the 33-bit clock: the pack's clock reference and the
// PTS and DTS of its PES packets. Marker bits, the clock reference's
// extension and every other byte stay as they are.
void ShiftPackTimes(uint8_t* pack, size_t length, int64_t shiftTicks);

// Ticks from `from` to `to` of the 33-bit clock, taking one wrap into account.
inline int64_t TicksBetween(uint64_t from, uint64_t to) {
    const uint64_t forward = (to - from) & (TimestampModulo - 1);
    return forward < TimestampModulo / 2 ? int64_t(forward) : int64_t(forward) - int64_t(TimestampModulo);
}

inline int64_t TicksToMs(int64_t ticks) { return ticks * 1000 / ProgramClockHz; }

}  // namespace talvane::player
