/*
 * Reads MPEG program stream packets held in memory. WalkPacket steps from start code to start code
 * and skips pack headers. It hands each length-carrying unit to a visitor. It stops at the end
 * code, at bytes that are not a start code, or at a unit that would run past the packet.
 * ReadStreamMap takes the stream map's video and audio entries, and ReadEsUnits gathers video and
 * audio PES payloads into units with their timestamps. Neither keeps state between calls.
 */
#include "net/ProgramStreamUnits.h"

#include <algorithm>

namespace talvane::net {
namespace {

constexpr uint8_t PackId = 0xBA;
constexpr uint8_t SystemHeaderId = 0xBB;
constexpr uint8_t StreamMapId = 0xBC;
constexpr uint8_t EndId = 0xB9;
constexpr uint8_t VideoId = 0xE0;
constexpr uint8_t AudioId = 0xC0;
constexpr uint8_t Mpeg1AudioType = 0x03;
constexpr uint8_t Mpeg2AudioType = 0x04;

// A start code is 00 00 01 followed by an id byte, so all four bytes must fit in the packet.
bool StartCodeAt(const uint8_t* p, size_t length, size_t at) {
    return at + 4 <= length && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}

size_t Read16(const uint8_t* p) {
    return (size_t{p[0]} << 8) | p[1];
}

// Walks the start codes of a packet, calling `visit(id, body, bodyLength)`
// for every unit that carries a length (everything but the pack header).
template <typename Visit>
void WalkPacket(const uint8_t* p, size_t length, Visit visit) {
    size_t at = 0;
    while (StartCodeAt(p, length, at)) {
        const uint8_t id = p[at + 3];
        if (id == EndId) return;
        if (id == PackId) {
            if (at + 14 > length) return;
            // For example, a byte 13 whose low bits are 010 puts the next start code at at + 16.
            at += 14 + (p[at + 13] & 7);  // MPEG-2 pack header and its stuffing
            continue;
        }
        if (at + 6 > length) return;
        // Every other unit carries a 16-bit big-endian length after its id, counting only the
        // bytes after that field.
        const size_t size = Read16(p + at + 4);
        const size_t body = at + 6;
        if (body + size > length) return;
        visit(id, p + body, size);
        at = body + size;
    }
}

// Gathers the 33-bit timestamp from five bytes: three bits of the first byte, then two 15-bit
// parts, with the marker bits masked or shifted out.
std::optional<uint64_t> ReadPts(const uint8_t* b) {
    return (uint64_t{b[0] & 0x0Eu} << 29) | (uint64_t{b[1]} << 22) | (uint64_t{b[2] & 0xFEu} << 14) |
           (uint64_t{b[3]} << 7) | (uint64_t{b[4]} >> 1);
}

}  // namespace

std::optional<TStreamMap> ReadStreamMap(const uint8_t* packet, size_t length) {
    std::optional<TStreamMap> found;
    bool refused = false;
    WalkPacket(packet, length, [&](uint8_t id, const uint8_t* body, size_t size) {
        // The body holds two bytes, a 16-bit info length, that info, then a 16-bit map length. A
        // body under 6 bytes cannot hold them.
        if (id != StreamMapId || size < 6) return;
        const size_t infoLength = Read16(body + 2);
        if (4 + infoLength + 2 > size) return;
        const size_t mapLength = Read16(body + 4 + infoLength);
        size_t at = 6 + infoLength;
        // Entries are read up to the map length or the unit's end, whichever comes first.
        const size_t end = std::min(size, at + mapLength);
        TStreamMap map;
        bool video = false;
        while (at + 4 <= end) {
            const uint8_t type = body[at];
            const uint8_t stream = body[at + 1];
            if (stream == VideoId) {
                video = true;
                // A video entry of any other type marks the packet refused, which empties the
                // result even if another map in the packet was accepted.
                if (type == 0x10 || type == 0x1B || type == 0x24) map.Video = static_cast<TVideoCodec>(type);
                else refused = true;
            } else if (stream == AudioId && (type == Mpeg1AudioType || type == Mpeg2AudioType)) {
                map.Audio = true;
            }
            // Each entry is its type, its id, a 16-bit info length, then that much info.
            at += 4 + Read16(body + at + 2);
        }
        // A map counts only if it lists video; a later such map replaces an earlier one.
        if (video) found = map;
    });
    if (refused) return std::nullopt;
    return found;
}

std::vector<TEsUnit> ReadEsUnits(const uint8_t* packet, size_t length) {
    std::vector<TEsUnit> units;
    WalkPacket(packet, length, [&](uint8_t id, const uint8_t* body, size_t size) {
        if (id != VideoId && id != AudioId) return;
        // MPEG-2 PES header: flags, PTS/DTS flags, header data length.
        if (size < 3 || (body[0] & 0xC0) != 0x80) return;
        // Three fixed bytes plus the header data length from body[2]; the payload starts after
        // them.
        const size_t headerLength = 3 + size_t{body[2]};
        if (headerLength > size) return;
        std::optional<uint64_t> pts;
        std::optional<uint64_t> dts;
        // A PTS needs its flag and 5 header bytes. A DTS needs both flags and 10 bytes, and sits
        // after the PTS.
        if ((body[1] & 0x80) && body[2] >= 5) pts = ReadPts(body + 3);
        if ((body[1] & 0xC0) == 0xC0 && body[2] >= 10) dts = ReadPts(body + 8);
        const bool video = id == VideoId;
        // A PES with a PTS starts a new unit, as do a change between video and audio and the first
        // PES. One without a PTS extends the last unit: video with a PTS, then video without one,
        // gives one unit holding both payloads.
        if (pts || units.empty() || units.back().Video != video) units.push_back({video, pts, dts, {}});
        units.back().Data.insert(units.back().Data.end(), body + headerLength, body + size);
    });
    return units;
}

}  // namespace talvane::net
