// The recorded pictures of one channel from a moment on, decoded in time
// order across its recording files (gaps between them are skipped), for
// playing a recording in the browser.
//
// Starts at the key frame at or before the moment (the file is read from
// there); pictures before the moment are decoded but not handed out.
//
// Threads: one thread at a time; keeps the library it was given alive.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "net/web/TFrameCoder.h"
#include "player/library/TRecordingIndex.h"

namespace talvane::net::web {

class TRecordedPictures {
public:
    TRecordedPictures(std::shared_ptr<const player::TRecordingLibrary> library, int channel, int64_t fromMs);

    // Decodes on to the next picture at or after the start; its wall time
    // in ms. Nothing at the end of the recordings or on a stop request.
    std::optional<int64_t> Next(std::stop_token stop = {});
    // The picture Next found, as a JPEG.
    std::vector<uint8_t> Jpeg(int maxWidth = 704) { return Coder ? Coder->EncodeJpeg(maxWidth) : std::vector<uint8_t>{}; }

private:
    bool OpenSpan(const player::TRecordingSpan& span, int64_t fromMs);
    // Reads on to the next whole pack of the open file into Pack; false at its end.
    bool ReadPack();

    std::shared_ptr<const player::TRecordingLibrary> Library;
    int Channel;
    int64_t FromMs;
    const player::TRecordingSpan* Span = nullptr;
    std::ifstream File;
    std::vector<uint8_t> Buffer;  // bytes read, not yet parsed, from BufferStart
    size_t BufferStart = 0;
    bool FileEnded = false;
    std::vector<uint8_t> Pack;
    uint8_t StreamType = 0x10;
    std::optional<TFrameCoder> Coder;
};

}  // namespace talvane::net::web
