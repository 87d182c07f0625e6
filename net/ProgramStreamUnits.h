// What the RTSP service needs of a board packet: the program stream's codec
// declarations (from the header packet's stream map) and the elementary
// stream data of each frame or sound packet, with its time stamp.
//
// A board packet is one or more MPEG program stream packs (pack header,
// optional system header and stream map, PES packets). Pure functions, any
// thread; a malformed packet yields what could be read before the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace talvane::net {

// Stream types of a program stream map that the service serves.
enum class TVideoCodec : uint8_t { Mpeg4 = 0x10, H264 = 0x1B, H265 = 0x24 };

struct TStreamMap {
    TVideoCodec Video = TVideoCodec::Mpeg4;
    bool Audio = false;  // MPEG-1 Layer II sound on stream 0xC0
};

// The stream map of a header packet; nothing when the packet holds none or
// declares a video codec the service cannot serve.
std::optional<TStreamMap> ReadStreamMap(const uint8_t* packet, size_t length);

// One access unit of elementary stream data.
struct TEsUnit {
    bool Video = true;
    std::optional<uint64_t> Pts;  // 90 kHz
    std::optional<uint64_t> Dts;  // 90 kHz, only when the PES gave one apart from the PTS
    std::vector<uint8_t> Data;
};

// The video (0xE0) and audio (0xC0) data of a packet: a PES with a time
// stamp starts a new unit, one without continues the unit before it.
// Other streams (private, padding) are skipped.
std::vector<TEsUnit> ReadEsUnits(const uint8_t* packet, size_t length);

}  // namespace talvane::net
