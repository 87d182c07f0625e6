// Deleters for the FFmpeg objects the player's decoding owns through
// std::unique_ptr.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace talvane::player {

struct TPacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct TFrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct TScaleCloser {
    void operator()(SwsContext* scale) const { sws_freeContext(scale); }
};

}  // namespace talvane::player
