// The coded video a board channel may carry, as its stream map names it, and
// the little of H.264 and H.265 Annex B byte streams that the board (copying
// a camera's access units) and the player (finding key frames in packs)
// both need: where the NAL units are, which of them start a picture that
// decodes alone, and which are parameter sets.
//
// Header-only, no allocation but in TParameterSets; pure functions, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvane::coded {

enum class TVideoCodec { Mpeg4, H264, H265 };

// Program stream map stream types (ISO/IEC 13818-1 table 2-34).
inline constexpr uint8_t StreamTypeMpeg4 = 0x10;
inline constexpr uint8_t StreamTypeH264 = 0x1B;
inline constexpr uint8_t StreamTypeH265 = 0x24;
inline constexpr uint8_t StreamTypeMpeg1Audio = 0x03;
inline constexpr uint8_t StreamTypeAdtsAac = 0x0F;

inline uint8_t StreamTypeOf(TVideoCodec codec) {
    switch (codec) {
    case TVideoCodec::H264: return StreamTypeH264;
    case TVideoCodec::H265: return StreamTypeH265;
    case TVideoCodec::Mpeg4: break;
    }
    return StreamTypeMpeg4;
}

inline const char* CodecName(TVideoCodec codec) {
    switch (codec) {
    case TVideoCodec::H264: return "H.264";
    case TVideoCodec::H265: return "H.265";
    case TVideoCodec::Mpeg4: break;
    }
    return "MPEG-4";
}

// One NAL unit of an Annex B stream: [Begin, End) without its start code.
struct TNalUnit {
    const uint8_t* Begin = nullptr;
    const uint8_t* End = nullptr;
    size_t Size() const { return size_t(End - Begin); }
};

// Calls `visit(TNalUnit)` for every NAL unit of `data` in order; stops early
// when it returns false. Bytes before the first start code are skipped.
template <typename TVisit>
void ForEachNalUnit(const uint8_t* data, size_t size, TVisit&& visit) {
    auto nextStart = [&](size_t from) -> size_t {
        for (size_t i = from; i + 3 <= size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
        return size;
    };
    size_t start = nextStart(0);
    while (start < size) {
        const size_t begin = start + 3;
        size_t next = nextStart(begin);
        size_t end = next;
        // A four-byte start code's leading zero belongs to no unit; neither
        // do trailing zero bytes.
        while (end > begin && data[end - 1] == 0) --end;
        if (end > begin && !visit(TNalUnit{data + begin, data + end})) return;
        start = next;
    }
}

// The NAL unit type.
inline int NalType(TVideoCodec codec, const TNalUnit& unit) {
    if (unit.Size() == 0) return -1;
    return codec == TVideoCodec::H265 ? (unit.Begin[0] >> 1) & 0x3F : unit.Begin[0] & 0x1F;
}

// A coded slice of a picture that decodes without any before it: H.264 IDR
// (5); H.265 IRAP (BLA, IDR, CRA: 16..21).
inline bool IsKeyNal(TVideoCodec codec, int type) {
    return codec == TVideoCodec::H265 ? type >= 16 && type <= 21 : type == 5;
}

// A coded slice of any picture: H.264 1..5, H.265 0..21.
inline bool IsSliceNal(TVideoCodec codec, int type) {
    return codec == TVideoCodec::H265 ? type >= 0 && type <= 21 : type >= 1 && type <= 5;
}

// Parameter sets, numbered 0 (VPS, H.265 only), 1 (SPS), 2 (PPS); -1 for
// anything else.
inline int ParameterSetSlot(TVideoCodec codec, int type) {
    if (codec == TVideoCodec::H265) return type == 32 ? 0 : type == 33 ? 1 : type == 34 ? 2 : -1;
    return type == 7 ? 1 : type == 8 ? 2 : -1;
}

// Whether an access unit (Annex B) holds a key picture: its first slice
// tells. Reads only up to that slice's header, so a large picture costs no
// more than a small one.
inline bool IsKeyAccessUnit(TVideoCodec codec, const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const TNalUnit unit{data + i + 3, data + i + 4};
        const int type = NalType(codec, unit);
        if (IsSliceNal(codec, type)) return IsKeyNal(codec, type);
        i += 2;
    }
    return false;
}

// The latest parameter sets of a stream, so that every key frame can be
// given the ones it needs in front of it when the camera sends them only
// once (in its extradata or before its first key frame).
class TParameterSets {
public:
    explicit TParameterSets(TVideoCodec codec) : Codec(codec) {}

    // Remembers the parameter sets among `data` (Annex B): the camera's
    // extradata, or an access unit.
    void Learn(const uint8_t* data, size_t size) {
        ForEachNalUnit(data, size, [&](const TNalUnit& unit) {
            const int slot = ParameterSetSlot(Codec, NalType(Codec, unit));
            if (slot >= 0) Sets[size_t(slot)].assign(unit.Begin, unit.End);
            return true;
        });
    }

    // `accessUnit` as it should be stored: unchanged when it is no key
    // frame or carries every parameter set of its codec itself; else the
    // remembered ones it lacks (with four-byte start codes) in front of it
    // (after its access unit delimiter, if any), the rest unchanged. Learns its in-band sets first.
    std::vector<uint8_t> Complete(const uint8_t* data, size_t size) {
        Learn(data, size);
        std::vector<uint8_t> out;
        if (!IsKeyAccessUnit(Codec, data, size)) {
            out.assign(data, data + size);
            return out;
        }
        bool has[3] = {false, false, false};
        ForEachNalUnit(data, size, [&](const TNalUnit& unit) {
            const int slot = ParameterSetSlot(Codec, NalType(Codec, unit));
            if (slot >= 0) has[slot] = true;
            return true;
        });
        // An access unit delimiter stays first.
        size_t at = 0;
        ForEachNalUnit(data, size, [&](const TNalUnit& unit) {
            const int type = NalType(Codec, unit);
            if (type == (Codec == TVideoCodec::H265 ? 35 : 9)) at = size_t(unit.End - data);
            return false;
        });
        out.insert(out.end(), data, data + at);
        static constexpr uint8_t StartCode[4] = {0, 0, 0, 1};
        for (size_t slot = Codec == TVideoCodec::H265 ? 0 : 1; slot < 3; ++slot) {
            if (has[slot] || Sets[slot].empty()) continue;
            out.insert(out.end(), StartCode, StartCode + 4);
            out.insert(out.end(), Sets[slot].begin(), Sets[slot].end());
        }
        out.insert(out.end(), data + at, data + size);
        return out;
    }

    // Every parameter set of the codec is known.
    bool Known() const {
        for (size_t slot = Codec == TVideoCodec::H265 ? 0 : 1; slot < 3; ++slot)
            if (Sets[slot].empty()) return false;
        return true;
    }

private:
    TVideoCodec Codec;
    std::vector<uint8_t> Sets[3];
};

}  // namespace talvane::coded
