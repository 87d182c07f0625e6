// Decoded pictures scaled into full-range YUV 4:2:0, the input the MJPEG
// encoder takes (a JPEG's levels run 0..255, a video decoder's usually
// 16..235).
//
// The source is named by a plain format and its range: the "J" formats
// (YUVJ420P and kin) are told to swscale as their plain twins with full
// range, so swscale never warns about a deprecated format and the context
// it is given is the one it keeps. The ranges are set before the context is
// initialised: swscale picks its plain-copy path for a picture of the same
// size and format at initialisation, and a range set afterwards would not
// take it off that path.
//
// One swscale context is kept while the source's size, format and range and
// the target size stay the same; any change builds a new one.
//
// Threads: one object per thread at a time. Owns its swscale context.
#pragma once

#include <cstdint>

struct AVFrame;
struct SwsContext;

namespace talvane::net::web {

class TPictureScaler {
public:
    TPictureScaler() = default;
    ~TPictureScaler();
    TPictureScaler(const TPictureScaler&) = delete;
    TPictureScaler& operator=(const TPictureScaler&) = delete;

    // Scales `picture` into `target`, whose buffers are allocated, format
    // AV_PIX_FMT_YUV420P, its size the one wanted; sets the target's
    // color_range to full. False when swscale refuses the formats.
    bool Scale(const AVFrame& picture, AVFrame& target);

    // How often a swscale context was built: once for a run of pictures of
    // one size and format.
    uint64_t Builds() const { return BuildCount; }

private:
    struct TKey {
        int SourceWidth = 0;
        int SourceHeight = 0;
        int SourceFormat = -1;  // the plain format
        bool SourceFull = false;
        int TargetWidth = 0;
        int TargetHeight = 0;
        bool operator==(const TKey&) const = default;
    };

    SwsContext* Context = nullptr;
    TKey Built;            // what Context was built for, or refused
    bool Refused = false;  // swscale refused Built
    uint64_t BuildCount = 0;
};

}  // namespace talvane::net::web
