// Scales a camera picture to a preview rectangle's size as 32-bit pixels
// 0xffRRGGBB (libswscale, bilinear). One object per preview thread.
#pragma once

#include <cstdint>
#include <vector>

#include "BoardPicture.h"

struct SwsContext;

namespace talvane::board {

// Larger rectangles are not drawn: no pane is that big, and a garbage
// rectangle must not make us allocate gigabytes.
constexpr int MaxPreviewSide = 8192;

class TPreviewScaler {
public:
    TPreviewScaler() = default;
    ~TPreviewScaler();
    TPreviewScaler(const TPreviewScaler&) = delete;
    TPreviewScaler& operator=(const TPreviewScaler&) = delete;

    // The scaled picture, `width` pixels per row, valid until the next call;
    // nullptr for a size outside 1..MaxPreviewSide.
    const uint32_t* Scale(const TPicture& picture, int width, int height);

private:
    SwsContext* Context = nullptr;
    std::vector<uint32_t> Pixels;
};

}  // namespace talvane::board
