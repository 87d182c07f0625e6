#include "BoardPreview.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace talvane::board {

TPreviewScaler::~TPreviewScaler() { sws_freeContext(Context); }

const uint32_t* TPreviewScaler::Scale(const TPicture& picture, int width, int height) {
    if (width < 1 || height < 1 || width > MaxPreviewSide || height > MaxPreviewSide) return nullptr;
    // AV_PIX_FMT_RGB32 is a native-endian 0xAARRGGBB word, the preview
    // surface's pixel.
    Context = sws_getCachedContext(Context, picture.Width, picture.Height, AV_PIX_FMT_YUV420P, width, height,
                                   AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!Context) return nullptr;
    Pixels.resize(static_cast<size_t>(width) * height);
    const uint8_t* source[4] = {picture.Y.data(), picture.U.data(), picture.V.data(), nullptr};
    const int sourceStride[4] = {picture.Width, picture.ChromaWidth(), picture.ChromaWidth(), 0};
    uint8_t* target[4] = {reinterpret_cast<uint8_t*>(Pixels.data()), nullptr, nullptr, nullptr};
    const int targetStride[4] = {width * 4, 0, 0, 0};
    if (sws_scale(Context, source, sourceStride, 0, picture.Height, target, targetStride) != height) return nullptr;
    // The surface relies on an opaque alpha byte whatever the scaler wrote.
    for (uint32_t& pixel : Pixels) pixel |= 0xFF000000u;
    return Pixels.data();
}

}  // namespace talvane::board
