#include "player/library/PackParse.h"

#include <algorithm>
#include <cstring>

#include "capture/CodedVideo.h"
#include "capture/RunMark.h"

namespace talvane::player {
namespace {

constexpr uint8_t PackStartId = 0xBA;
constexpr uint8_t SystemHeaderId = 0xBB;
constexpr uint8_t StreamMapId = 0xBC;
constexpr size_t PackHeaderBytes = 14;

uint64_t BigEndian(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

bool StartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The first VOP start code (00 00 01 B6) of a frame's data: its next two
// bits are the coding type, 0 = intra.
bool IsIntraPicture(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            return (data[i + 4] >> 6) == 0;
    }
    return false;
}

// Whether a frame's data starts a picture that decodes alone, for the codec
// the stream map names.
bool IsKeyPicture(uint8_t streamType, const uint8_t* data, size_t size) {
    if (streamType == coded::StreamTypeH264) return coded::IsKeyAccessUnit(coded::TVideoCodec::H264, data, size);
    if (streamType == coded::StreamTypeH265) return coded::IsKeyAccessUnit(coded::TVideoCodec::H265, data, size);
    return IsIntraPicture(data, size);
}

// The stream type the map (a whole unit of `length` bytes) gives the video
// stream, or 0.
uint8_t VideoTypeInMap(const uint8_t* map, size_t length) {
    if (length < 12) return 0;
    const size_t infoLength = size_t(BigEndian(map + 8, 2));
    size_t at = 10 + infoLength;
    if (at + 2 > length) return 0;
    const size_t end = std::min(length, at + 2 + size_t(BigEndian(map + at, 2)));
    at += 2;
    while (at + 4 <= end) {
        if (map[at + 1] == VideoStreamId) return map[at];
        at += 4 + size_t(BigEndian(map + at + 2, 2));
    }
    return 0;
}

}  // namespace

TPackResult ParsePack(const uint8_t* data, size_t size, bool atEnd, TPackInfo& pack, TFailedUnits* failed,
                      uint8_t videoStreamType) {
    pack = TPackInfo{};
    if (atEnd && size == sizeof EndMark && std::memcmp(data, EndMark, sizeof EndMark) == 0)
        return TPackResult::EndMark;
    if (size < 4) return TPackResult::Torn;
    if (!StartCode(data) || data[3] != PackStartId) return TPackResult::NotAPack;
    if (size < PackHeaderBytes) return TPackResult::Torn;
    if ((data[4] >> 6) != 0x1) return TPackResult::NotAPack;  // MPEG-2 packs only
    size_t at = PackHeaderBytes + (data[13] & 0x7);
    if (size < at) return TPackResult::Torn;
    const uint64_t v = BigEndian(data + 4, 6);
    pack.Scr = (((v >> 43) & 0x7) << 30) | (((v >> 27) & 0x7FFF) << 15) | ((v >> 11) & 0x7FFF);

    if (failed) failed->Walked.clear();
    // A failed walk marks every unit it passed: any later walk that reaches
    // one of them would fail the same way.
    auto fail = [&](TPackResult result) {
        if (failed)
            for (const size_t unit : failed->Walked) failed->Failed[unit] = result == TPackResult::Torn;
        pack = TPackInfo{};
        return result;
    };
    const uint8_t* frame = nullptr;  // the first video frame's data, judged once the pack is whole
    size_t frameBytes = 0;
    for (;;) {
        if (failed) {
            const size_t unit = size_t(data + at - failed->Buffer);
            if (const auto known = failed->Failed.find(unit); known != failed->Failed.end())
                return fail(known->second ? TPackResult::Torn : TPackResult::NotAPack);
            failed->Walked.push_back(unit);
        }
        if (at == size) {
            // Ends exactly here: whole when nothing follows, else we cannot
            // tell yet whether another unit of this pack comes.
            if (atEnd) break;
            return fail(TPackResult::Torn);
        }
        if (size - at < 4) {
            if (!atEnd) return fail(TPackResult::Torn);
            // A short remainder: the end mark or a torn next pack, not ours.
            break;
        }
        if (!StartCode(data + at)) {
            // Bytes after a pack that are no start code: the pack itself is
            // whole; what follows is for the caller to judge.
            break;
        }
        const uint8_t id = data[at + 3];
        if (id == PackStartId) break;
        if (id < SystemHeaderId) return fail(TPackResult::NotAPack);
        if (size - at < 6) return fail(TPackResult::Torn);
        const size_t length = 6 + BigEndian(data + at + 4, 2);
        if (size - at < length) return fail(TPackResult::Torn);
        if (id == SystemHeaderId || id == StreamMapId) pack.IsHeader = true;
        if (id == StreamMapId && !pack.VideoStreamType) pack.VideoStreamType = VideoTypeInMap(data + at, length);
        if (id == coded::RunMarkStreamId && !pack.Run) pack.Run = coded::ReadRunMark(data + at + 6, length - 6);
        if (id == VideoStreamId && length >= 14 && !pack.HasVideo) {
            const uint8_t* pes = data + at;
            if ((pes[7] >> 6) & 0x2) {
                const uint64_t p = BigEndian(pes + 9, 5);
                pack.VideoPts = (((p >> 33) & 0x7) << 30) | (((p >> 17) & 0x7FFF) << 15) | ((p >> 1) & 0x7FFF);
                pack.HasVideo = true;
                const size_t dataStart = 9 + size_t(pes[8]);
                if (dataStart < length) {
                    frame = pes + dataStart;
                    frameBytes = length - dataStart;
                }
            }
        }
        at += length;
    }
    if (frame && !failed)
        pack.IsKeyFrame =
            IsKeyPicture(pack.VideoStreamType ? pack.VideoStreamType : videoStreamType, frame, frameBytes);
    pack.Length = at;
    return TPackResult::Whole;
}

}  // namespace talvane::player

namespace talvane::player {
namespace {

uint64_t Shifted(uint64_t time, int64_t shiftTicks) {
    return (time + uint64_t(shiftTicks)) & (TimestampModulo - 1);
}

// A 5-byte PES time stamp: 4 prefix bits, then 3 + 15 + 15 bits each
// followed by a marker bit.
void ShiftTimestamp(uint8_t* p, int64_t shiftTicks) {
    const uint64_t v = BigEndian(p, 5);
    const uint64_t time = (((v >> 33) & 0x7) << 30) | (((v >> 17) & 0x7FFF) << 15) | ((v >> 1) & 0x7FFF);
    const uint64_t t = Shifted(time, shiftTicks);
    uint64_t out = v & ~((uint64_t(0x7) << 33) | (uint64_t(0x7FFF) << 17) | (uint64_t(0x7FFF) << 1));
    out |= ((t >> 30) & 0x7) << 33 | ((t >> 15) & 0x7FFF) << 17 | (t & 0x7FFF) << 1;
    for (int i = 4; i >= 0; --i, out >>= 8) p[i] = uint8_t(out & 0xFF);
}

}  // namespace

void ShiftPackTimes(uint8_t* pack, size_t length, int64_t shiftTicks) {
    if (shiftTicks == 0 || length < PackHeaderBytes) return;
    uint64_t v = BigEndian(pack + 4, 6);
    const uint64_t scr = (((v >> 43) & 0x7) << 30) | (((v >> 27) & 0x7FFF) << 15) | ((v >> 11) & 0x7FFF);
    const uint64_t t = Shifted(scr, shiftTicks);
    v &= ~((uint64_t(0x7) << 43) | (uint64_t(0x7FFF) << 27) | (uint64_t(0x7FFF) << 11));
    v |= ((t >> 30) & 0x7) << 43 | ((t >> 15) & 0x7FFF) << 27 | (t & 0x7FFF) << 11;
    for (int i = 5; i >= 0; --i, v >>= 8) pack[4 + i] = uint8_t(v & 0xFF);

    size_t at = PackHeaderBytes + (pack[13] & 0x7);
    while (at + 6 <= length && StartCode(pack + at)) {
        const uint8_t id = pack[at + 3];
        const size_t unit = 6 + BigEndian(pack + at + 4, 2);
        if (id == PackStartId || at + unit > length) break;
        // PES packets with the MPEG-2 header, read as ParsePack reads them:
        // not the system header, stream map, padding or private stream 2.
        uint8_t* pes = pack + at;
        if (id >= 0xBD && id != 0xBE && id != 0xBF && unit >= 9) {
            const int flags = pes[7] >> 6;
            if ((flags & 0x2) && unit >= 14) ShiftTimestamp(pes + 9, shiftTicks);
            if (flags == 0x3 && unit >= 19) ShiftTimestamp(pes + 14, shiftTicks);
        }
        at += unit;
    }
}

}  // namespace talvane::player
