// What the copy-recording tests read from a camera and from the board's
// packets: access units as the camera coded them (read by libavformat, in
// Annex B form), the payload, times and stream map of the board's packs, and
// a strict decode of a recording.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/boards/BoardFixture.h"

namespace talvane::boardtest {

// The video access units of a clip file in order, Annex B (libavformat,
// with the MP4 form converted by libavcodec's own bitstream filter).
std::vector<std::vector<uint8_t>> ReadSourceAccessUnits(const std::string& path);

// The payload of the board packet's PES packets of `streamId`, joined.
std::vector<uint8_t> PesPayload(const TReadPacket& packet, uint8_t streamId);

// The first PES's times (90 kHz); dts = pts when the PES has none.
bool PesTimes(const TReadPacket& packet, uint64_t& pts, uint64_t& dts);

// The stream map's (stream type, stream id) entries of a header packet.
std::vector<std::pair<uint8_t, uint8_t>> StreamMapEntries(const TReadPacket& header);

// A recording decoded with every error an error (AV_EF_EXPLODE).
struct TStrictDecode {
    bool Opened = false;
    std::string VideoCodec;
    std::string AudioCodec;
    int Width = 0;
    int Height = 0;
    int Frames = 0;
    int AudioFrames = 0;
    int Errors = 0;
};
TStrictDecode DecodeStrictly(const std::string& path);

}  // namespace talvane::boardtest
