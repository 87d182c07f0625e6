// Fragmented MP4 out of H.264 access units, as they are: libavformat's mp4
// muxer with an empty moov and a fragment per frame, writing into memory.
// The bytes (init segment first, then the fragments) are taken after each
// unit and sent on as they are; a browser's Media Source plays them. A
// unit's fragment is written when the unit is added.
//
// Time stamps start at 0 for each object; a jump back or a gap of the
// camera's clock is bridged so they always grow.
//
// Threads: one object per thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/web/TLiveChannel.h"

namespace talvane::net::web {

class TMp4Fragments {
public:
    TMp4Fragments();
    ~TMp4Fragments();
    TMp4Fragments(const TMp4Fragments&) = delete;
    TMp4Fragments& operator=(const TMp4Fragments&) = delete;

    // Starts with a key frame holding the SPS and PPS; false when it holds
    // none or the muxer refuses them.
    bool Start(const TVideoUnit& key);
    // "avc1.PPCCLL" of the SPS; "" before Start.
    const std::string& CodecString() const { return Codec; }
    int Width() const { return PictureWidth; }
    int Height() const { return PictureHeight; }
    bool Add(const TVideoUnit& unit);
    // The bytes written since the last call.
    std::vector<uint8_t> Take();

private:
    struct TMuxer;
    std::unique_ptr<TMuxer> Muxer;
    std::string Codec;
    int PictureWidth = 0;
    int PictureHeight = 0;
    bool HaveLast = false;
    uint64_t LastDts = 0;   // the camera's, 90 kHz
    int64_t OutDts = 0;     // ours, from 0
    int64_t LastStep = 0;   // the last step between two units, 90 kHz
};

}  // namespace talvane::net::web
