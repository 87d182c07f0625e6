// Decoding a recording with FFmpeg, as an ordinary player would: libavformat
// opens the file from its first byte (probing the format itself), every
// packet is read and the video is decoded with error detection on, so a
// damaged frame counts as an error instead of being concealed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvane::e2e {

struct TDecodeResult {
    bool Opened = false;     // libavformat recognised the file
    std::string Format;      // the demuxer's name ("mpeg")
    std::string Codec;       // the video decoder's name ("mpeg4")
    int VideoStreams = 0;
    int Frames = 0;          // decoded pictures
    int KeyFrames = 0;
    int Errors = 0;          // packets or pictures the decoder refused or flagged
    int Width = 0;
    int Height = 0;
    std::vector<int64_t> Pts;  // of the decoded pictures, in the stream's time base
};

TDecodeResult DecodeFile(const std::string& path);

}  // namespace talvane::e2e
