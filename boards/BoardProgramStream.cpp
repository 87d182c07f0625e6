#include "BoardProgramStream.h"

#include <algorithm>

#include "capture/RunMark.h"

namespace talvane::board {
namespace {

// 10.08 Mbit/s in units of 50 bytes/s: above anything the board makes.
constexpr uint32_t MuxRate = 25200;
constexpr size_t MaxPesPayload = 65535 - 13;  // length field minus the 3 flag bytes, a PTS and a DTS

void PutBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendPackHeader(std::vector<uint8_t>& out, uint64_t scr) {
    out.insert(out.end(), std::begin(PackStartCode), std::end(PackStartCode));
    scr &= 0x1FFFFFFFFull;
    uint64_t v = uint64_t(1) << 46;  // '01': MPEG-2
    v |= ((scr >> 30) & 0x7) << 43;
    v |= uint64_t(1) << 42;
    v |= ((scr >> 15) & 0x7FFF) << 27;
    v |= uint64_t(1) << 26;
    v |= (scr & 0x7FFF) << 11;
    v |= uint64_t(1) << 10;  // SCR extension 0, then a marker
    v |= 1;
    PutBigEndian(out, v, 6);
    PutBigEndian(out, (uint64_t(MuxRate) << 2) | 0x3, 3);
    out.push_back(0xF8);  // no stuffing
}

void AppendTimestamp(std::vector<uint8_t>& out, uint64_t pts, uint64_t prefix = 0x2) {
    pts &= 0x1FFFFFFFFull;
    uint64_t v = prefix << 36;  // '0010': PTS only, '0011' PTS then DTS, '0001' the DTS
    v |= ((pts >> 30) & 0x7) << 33;
    v |= uint64_t(1) << 32;
    v |= ((pts >> 15) & 0x7FFF) << 17;
    v |= uint64_t(1) << 16;
    v |= (pts & 0x7FFF) << 1;
    v |= 1;
    PutBigEndian(out, v, 5);
}

void AppendPes(std::vector<uint8_t>& out, uint8_t streamId, const uint8_t* data, size_t size,
               std::optional<uint64_t> pts, std::optional<uint64_t> dts, bool first) {
    const bool withDts = pts && dts && *dts != *pts;
    const size_t headerData = pts ? (withDts ? 10 : 5) : 0;
    PutBigEndian(out, 0x000001, 3);
    out.push_back(streamId);
    PutBigEndian(out, 3 + headerData + size, 2);
    out.push_back(first ? 0x84 : 0x80);  // '10', data alignment on the first
    out.push_back(pts ? (withDts ? 0xC0 : 0x80) : 0x00);
    out.push_back(static_cast<uint8_t>(headerData));
    if (pts) AppendTimestamp(out, *pts, withDts ? 0x3 : 0x2);
    if (withDts) AppendTimestamp(out, *dts, 0x1);
    out.insert(out.end(), data, data + size);
}

void AppendSystemHeader(std::vector<uint8_t>& out, const TStreamLayout& layout) {
    struct TBound {
        uint8_t Id;
        int Scale;  // 0: units of 128 bytes, 1: units of 1024 bytes
        int Size;
    };
    std::vector<TBound> streams = {{VideoStreamId, 1, 1024}};
    if (layout.Audio) streams.push_back({AudioStreamId, 0, 32});
    streams.push_back({PrivateStream1Id, 1, 16});

    PutBigEndian(out, 0x000001BB, 4);
    PutBigEndian(out, 6 + 3 * streams.size(), 2);
    PutBigEndian(out, (uint64_t(1) << 23) | (uint64_t(MuxRate) << 1) | 1, 3);
    out.push_back(static_cast<uint8_t>(((layout.Audio ? 1 : 0) << 2) | 0x0));  // audio bound, not fixed, not CSPS
    out.push_back(0xE0 | 0x01);  // audio and video locked, marker, video bound 1
    out.push_back(0x7F);          // no packet rate restriction
    for (const TBound& s : streams) {
        out.push_back(s.Id);
        out.push_back(static_cast<uint8_t>(0xC0 | (s.Scale << 5) | ((s.Size >> 8) & 0x1F)));
        out.push_back(static_cast<uint8_t>(s.Size & 0xFF));
    }
}

void AppendStreamMap(std::vector<uint8_t>& out, const TStreamLayout& layout) {
    std::vector<std::pair<uint8_t, uint8_t>> entries = {{layout.VideoType, VideoStreamId}};
    if (layout.Audio) entries.emplace_back(layout.AudioType, AudioStreamId);
    const size_t start = out.size();
    PutBigEndian(out, 0x000001BC, 4);
    PutBigEndian(out, 10 + 4 * entries.size(), 2);
    out.push_back(0xE0);  // current, version 0
    out.push_back(0xFF);
    PutBigEndian(out, 0, 2);  // no program descriptors
    PutBigEndian(out, 4 * entries.size(), 2);
    for (const auto& [type, id] : entries) {
        out.push_back(type);
        out.push_back(id);
        PutBigEndian(out, 0, 2);
    }
    PutBigEndian(out, MpegCrc32(out.data() + start, out.size() - start), 4);
}

}  // namespace

uint32_t MpegCrc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::vector<uint8_t> BuildHeaderPacket(const TStreamLayout& layout, uint64_t scr, int paddedBytes) {
    std::vector<uint8_t> out;
    AppendPackHeader(out, scr);
    AppendSystemHeader(out, layout);
    AppendStreamMap(out, layout);
    // A padding PES needs 6 bytes of its own; a gap smaller than that is
    // left, so the header may end up a few bytes short of the wish.
    if (paddedBytes > 0 && static_cast<size_t>(paddedBytes) >= out.size() + 6) {
        const size_t fill = std::min<size_t>(paddedBytes - out.size() - 6, 65535);
        PutBigEndian(out, 0x000001, 3);
        out.push_back(PaddingStreamId);
        PutBigEndian(out, fill, 2);
        out.insert(out.end(), fill, 0xFF);
    }
    return out;
}

std::vector<uint8_t> BuildStreamPacket(uint8_t streamId, const uint8_t* data, size_t size, uint64_t scr,
                                       std::optional<uint64_t> pts, std::optional<uint64_t> dts,
                                       std::optional<uint32_t> run) {
    std::vector<uint8_t> out;
    out.reserve(PackHeaderBytes + coded::RunMarkBytes + size + 32 * (size / MaxPesPayload + 1));
    AppendPackHeader(out, scr);
    if (run) {
        out.resize(out.size() + coded::RunMarkBytes);
        coded::WriteRunMark(*run, out.data() + out.size() - coded::RunMarkBytes);
    }
    size_t done = 0;
    bool first = true;
    do {
        const size_t chunk = std::min(size - done, MaxPesPayload);
        AppendPes(out, streamId, data + done, chunk, first ? pts : std::nullopt, first ? dts : std::nullopt, first);
        done += chunk;
        first = false;
    } while (done < size);
    return out;
}

}  // namespace talvane::board
