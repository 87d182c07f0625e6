// Reading a recording file back as the MPEG program stream it must be.
//
// The boards hand out every packet as one pack (pack header, then a system
// header and stream map for the header packet, or PES packets for a frame or
// motion data), and the recorder writes packets whole with no framing of its
// own, so a recording is a sequence of whole packs, ended by the 4-byte end
// mark 02 00 00 00 when the file was finished. This parser checks exactly
// that, independently of FFmpeg (which skips junk silently), and lists the
// video frames with their presentation time and picture type, so a test can
// see where a file starts, whether frames are missing between two files, and
// whether a file was torn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvane::e2e {

// The end mark every finished recording file ends with.
inline constexpr uint8_t EndMark[4] = {0x02, 0x00, 0x00, 0x00};
inline constexpr uint8_t VideoStreamId = 0xE0;
inline constexpr uint32_t ProgramClockHz = 90000;

// One board packet as found in the file: a pack header and what follows it up
// to the next pack header.
struct TPack {
    size_t Offset = 0;
    size_t Length = 0;  // the whole pack, pack header included
    uint64_t Scr = 0;   // the pack's clock reference (90 kHz)
    bool IsHeader = false;  // carries a system header or a stream map
    // PES stream ids in the pack, in order.
    std::vector<uint8_t> Streams;
};

// One MPEG-4 picture (VOP) of the video stream.
struct TVideoFrame {
    size_t PackIndex = 0;
    std::optional<uint64_t> Pts;  // 90 kHz
    // VOP coding type: 'I', 'P', 'B', 'S', or '?' when no VOP start code was
    // found in the frame's first PES.
    char Type = '?';
    bool HasVolHeader = false;  // the frame carries the stream's configuration
};

struct TStreamLayout {
    // Everything up to `ParsedBytes` is whole packs.
    std::vector<TPack> Packs;
    std::vector<TVideoFrame> Frames;
    size_t FileBytes = 0;
    size_t ParsedBytes = 0;
    // The file ends with the end mark right after the last whole pack.
    bool EndsWithEndMark = false;
    // Why parsing stopped before the end (empty when the file is whole
    // packs, optionally followed by exactly one end mark).
    std::string Error;

    bool Whole() const { return Error.empty(); }
    // Bytes of the first pack when it is a header pack, else 0.
    size_t HeaderBytes() const { return !Packs.empty() && Packs[0].IsHeader ? Packs[0].Length : 0; }
};

TStreamLayout ParseProgramStream(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Seconds of a 90 kHz clock value after `origin`.
inline double ClockSeconds(uint64_t value, uint64_t origin) {
    return (static_cast<double>(value) - static_cast<double>(origin)) / ProgramClockHz;
}

}  // namespace talvane::e2e
