// MPEG-2 program stream packing of the board's packets.
//
// Every packet the board hands out starts with a pack header, so a recording
// file made of a header packet and the packets after it is an ordinary
// program stream that players open:
//  - the header packet: pack header, system header and a program stream map
//    declaring the video on stream 0xE0 (MPEG-4 0x10, or a copied camera's
//    H.264 0x1B or H.265 0x24) and, when the stream carries sound, MPEG-1
//    Layer II audio (0x03) or a copied camera's AAC (0x0F) on 0xC0; optionally
//    padded (padding stream 0xBE) to a given size;
//  - a frame packet: pack header and the frame in one or more PES packets
//    (PES lengths are 16-bit) of its stream, the first with the PTS; a
//    copied camera's frame has its run mark (a padding PES) in front;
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

// Stream time starts a little after the clock reference, so the first frame's
// presentation time lies after the first pack's clock.
constexpr uint64_t ScrStart = 27000;  // 0.3 s
constexpr uint64_t PtsDelay = 18000;  // 0.2 s between a pack's clock and its frame
constexpr uint64_t HeaderScr = ScrStart - 1;

struct TStreamLayout {
    bool Audio = false;
    uint8_t VideoType = 0x10;  // stream map type: 0x10 MPEG-4, 0x1B H.264, 0x24 H.265
    uint8_t AudioType = 0x03;  // 0x03 MPEG-1 audio, 0x0F AAC with ADTS headers
};

// At least the unpadded size (about 50 bytes) whatever `paddedBytes` asks.
std::vector<uint8_t> BuildHeaderPacket(const TStreamLayout& layout, uint64_t scr, int paddedBytes);

// Pack header + PES packet(s) of `streamId` carrying `size` bytes; the first
// PES carries `pts` when given, and `dts` too when given and different.
// Private stream 1 payloads bring their own sub-stream byte. `run`: a copied
// frame's run mark (capture/RunMark.h) goes right after the pack header.
std::vector<uint8_t> BuildStreamPacket(uint8_t streamId, const uint8_t* data, size_t size, uint64_t scr,
                                       std::optional<uint64_t> pts, std::optional<uint64_t> dts = std::nullopt,
                                       std::optional<uint32_t> run = std::nullopt);

// CRC-32 of MPEG systems (polynomial 0x04C11DB7, no reflection).
uint32_t MpegCrc32(const uint8_t* data, size_t size);

}  // namespace talvane::board
