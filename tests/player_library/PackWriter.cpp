/*
 * Builds MPEG program stream bytes for the tests by appending to one growing buffer. PutPackHeader
 * writes a pack header that carries a 33-bit clock. PutHeaderPack and PutFramePack each start with
 * one and add headers or one stamped video frame. Recording, NestedPackStarts and
 * OverlappingLongFrames chain these calls into whole files, and WriteFile stores a buffer on disk.
 */
#include "tests/player_library/PackWriter.h"

#include <algorithm>
#include <fstream>

namespace talvane::player::testing {
namespace {

void PutStartCode(TBytes& out, uint8_t id) { out.insert(out.end(), {0, 0, 1, id}); }

// Writes a big-endian 16-bit length. Only the low 16 bits of a larger value survive the casts.
void PutLength(TBytes& out, size_t length) {
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length));
}

void PutPackHeader(TBytes& out, uint64_t scr) {
    PutStartCode(out, 0xBA);
    // The 33-bit clock is packed into a 48-bit word as 3, 15 and 15 bits at bits 43, 27 and 11,
    // and each group is followed by a set marker bit.
    uint64_t v = uint64_t(1) << 46;  // '01' of MPEG-2
    v |= ((scr >> 30) & 0x7) << 43;
    v |= uint64_t(1) << 42;
    v |= ((scr >> 15) & 0x7FFF) << 27;
    v |= uint64_t(1) << 26;
    v |= (scr & 0x7FFF) << 11;
    v |= uint64_t(1) << 10;  // marker; extension 0
    v |= 1;                  // marker
    // Emits the low six bytes of v, most significant first.
    for (int i = 5; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    out.insert(out.end(), {0x01, 0x89, 0xC3, 0xF8});  // mux rate, markers, no stuffing
}

}  // namespace

void PutHeaderPack(TBytes& out, uint64_t scr) {
    PutPackHeader(out, scr);
    PutStartCode(out, 0xBB);
    const uint8_t system[] = {0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8};
    PutLength(out, sizeof system);
    out.insert(out.end(), system, system + sizeof system);
    PutStartCode(out, 0xBC);
    const uint8_t map[] = {0xE0, 0xFF, 0x00, 0x00, 0x00, 0x04, 0x10, 0xE0, 0x00, 0x00, 0, 0, 0, 0};
    PutLength(out, sizeof map);
    out.insert(out.end(), map, map + sizeof map);
}

void PutFramePack(TBytes& out, uint64_t scr, uint64_t pts, bool key, size_t frameBytes) {
    PutPackHeader(out, scr);
    PutStartCode(out, 0xE0);
    // The length counts the three bytes written before the stamp, the five stamp bytes and the
    // frame.
    PutLength(out, 3 + 5 + frameBytes);
    out.insert(out.end(), {0x81, 0x80, 0x05});
    // The 33-bit PTS is split into 3, 15 and 15 bits, each group shifted up one bit so that its
    // low bit can hold a marker. For a pts of 3600 the five bytes are 21 00 01 1C 21.
    out.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    out.push_back(uint8_t(pts >> 22));
    out.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
    out.push_back(uint8_t(pts >> 7));
    out.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
    TBytes frame(frameBytes, 0x55);
    const uint8_t vop[] = {0, 0, 1, 0xB6, uint8_t(key ? 0x00 : 0x40)};
    // min keeps a frame shorter than five bytes from overrunning. The rest of the frame stays
    // 0x55.
    std::copy(vop, vop + std::min(sizeof vop, frameBytes), frame.begin());
    out.insert(out.end(), frame.begin(), frame.end());
}

TBytes Recording(uint64_t firstPts, int frames, int keyInterval, bool finished) {
    TBytes out;
    PutHeaderPack(out, firstPts);
    for (int i = 0; i < frames; ++i) {
        // The stamp wraps at 33 bits: starting from a firstPts of 2^33 - 3600, frame 1 gets 0.
        const uint64_t pts = (firstPts + uint64_t(i) * FrameTicks) & ((uint64_t(1) << 33) - 1);
        // Clock and PTS are equal here, and frames 0, keyInterval, 2*keyInterval and so on are key
        // frames.
        PutFramePack(out, pts, pts, i % keyInterval == 0);
    }
    if (finished) out.insert(out.end(), {0x02, 0x00, 0x00, 0x00});
    return out;
}

TBytes NestedPackStarts(size_t bytes) {
    TBytes out;
    PutHeaderPack(out, 0);
    PutFramePack(out, 0, 0, true);
    PutPackHeader(out, FrameTicks);
    TBytes inner;
    PutPackHeader(inner, FrameTicks);
    while (out.size() < bytes) {
        PutStartCode(out, 0xBE);
        PutLength(out, inner.size());
        out.insert(out.end(), inner.begin(), inner.end());
    }
    // inner is a 14-byte pack header, so each padding packet is 20 bytes, and this cut drops the
    // last 7 of them.
    out.resize(out.size() - inner.size() / 2);  // cut inside the last padding packet
    return out;
}

TBytes OverlappingLongFrames(size_t bytes) {
    TBytes out;
    PutHeaderPack(out, 0);
    PutFramePack(out, 0, 0, true);
    TBytes tile;
    PutPackHeader(tile, FrameTicks);
    PutStartCode(tile, 0xE0);
    // With the 14-byte pack header and the 4-byte start code, each tile is 23 bytes. The first two
    // bytes here are a big-endian length as PutLength would write it, far beyond the tile, and the
    // loop may overshoot bytes by part of a tile.
    tile.insert(tile.end(), {0x84, 0x01, 0x01, 0x89, 0xC3});  // 33 KB, a time stamp flag
    while (out.size() < bytes) out.insert(out.end(), tile.begin(), tile.end());
    return out;
}

void WriteFile(const std::string& path, const TBytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace talvane::player::testing
