// The board's MPEG-4 Part 2 video encoder (libavcodec), I and P frames.
//
// Key frames are placed by us, not by the encoder: every KeyFrameInterval
// frames and whenever the caller asks, so MP4Sys_CaptureIFrame and the key
// frame spacing are exact. Every key frame carries the stream's VOL header,
// so any key frame packet starts a decodable stream.
//
// One object per capture, used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BoardPicture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace talvane::board {

struct TEncoderSetup {
    int Width = 352;
    int Height = 288;
    int FrameRate = 25;
    int KeyFrameInterval = 25;
    int IQuant = 15;  // 1..31
    int PQuant = 15;
    int BitRate = 0;  // bits per second; 0: fixed quantisers
};

class TVideoEncoder {
public:
    TVideoEncoder();
    ~TVideoEncoder();
    TVideoEncoder(const TVideoEncoder&) = delete;
    TVideoEncoder& operator=(const TVideoEncoder&) = delete;

    // False (with `error` filled) when libavcodec refuses the set-up. A
    // constant bit rate it cannot meet falls back to the quantisers.
    bool Open(const TEncoderSetup& setup, std::string* error = nullptr);
    bool IsOpen() const { return Context != nullptr; }

    // Encodes the next picture (same size as the set-up). `forceKey` makes it
    // a key frame. False when the encoder failed; `coded` then is empty.
    bool Encode(const TPicture& picture, bool forceKey, std::vector<uint8_t>& coded, bool& isKey);

private:
    void Close();

    TEncoderSetup Setup;
    AVCodecContext* Context = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    int64_t FrameIndex = 0;
    int64_t SinceKey = 0;
};

}  // namespace talvane::board
