// Turns a camera's decoded sound, in whatever format it comes, into the
// board's (mono, 16 bit, 32 kHz). A camera may change its sound format in
// the middle of a stream (another sample rate, mono instead of stereo, a
// new segment of a file): the converter is rebuilt for the format each frame
// carries, never fed a frame of another format than it was set up for.
//
// One owner (the camera's decode thread).
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct SwrContext;

namespace talvane::board {

class TSoundResampler {
public:
    TSoundResampler() = default;
    ~TSoundResampler();
    TSoundResampler(const TSoundResampler&) = delete;
    TSoundResampler& operator=(const TSoundResampler&) = delete;

    // Converts `frame` into `samples` (replacing what was there); false
    // when its format cannot be converted (then `samples` is empty).
    bool Convert(const AVFrame& frame, std::vector<int16_t>& samples);

private:
    bool SetUpFor(const AVFrame& frame);

    SwrContext* Context = nullptr;
    AVChannelLayout Layout{};  // of the input it is set up for
    int Format = -1;
    int Rate = 0;
};

}  // namespace talvane::board
