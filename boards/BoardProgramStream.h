// MPEG-2 program stream packing of the board's packets.
//
// Every packet the board hands out starts with a pack header, so a recording
// file made of a header packet and the packets after it is an ordinary
// program stream that players open:
//  - the header packet: pack header, system header and a program stream map
//    declaring MPEG-4 video (stream type 0x10) on stream 0xE0 and, when the
//    stream carries sound, MPEG-1 Layer II audio (0x03) on 0xC0; optionally
//    padded (padding stream 0xBE) to a given size;
//  - a frame packet: pack header and the frame in one or more PES packets
//    (PES lengths are 16-bit) of its stream, the first with the PTS;
//  - a motion packet: pack header and one PES of private stream 1 whose
//    first payload byte is a sub-stream number no player knows, so players
//    skip it.
// The 4-byte end mark a recording file ends with falls outside every PES.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace talvane::board {

constexpr uint8_t PackStartCode[4] = {0x00, 0x00, 0x01, 0xBA};
constexpr size_t PackHeaderBytes = 14;
constexpr uint8_t VideoStreamId = 0xE0;
constexpr uint8_t AudioStreamId = 0xC0;
constexpr uint8_t PrivateStream1Id = 0xBD;
constexpr uint8_t PaddingStreamId = 0xBE;
constexpr uint8_t MotionSubstreamId = 0xFF;
constexpr uint32_t ProgramClockHz = 90000;

struct TStreamLayout {
    bool Audio = false;
};

// At least the unpadded size (about 50 bytes) whatever `paddedBytes` asks.
std::vector<uint8_t> BuildHeaderPacket(const TStreamLayout& layout, uint64_t scr, int paddedBytes);

// Pack header + PES packet(s) of `streamId` carrying `size` bytes; the first
// PES carries `pts` when given. Private stream 1 payloads bring their own
// sub-stream byte.
std::vector<uint8_t> BuildStreamPacket(uint8_t streamId, const uint8_t* data, size_t size, uint64_t scr,
                                       std::optional<uint64_t> pts);

// CRC-32 of MPEG systems (polynomial 0x04C11DB7, no reflection).
uint32_t MpegCrc32(const uint8_t* data, size_t size);

}  // namespace talvane::board
