#include "BoardPictureValues.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvane::board {

TPictureValues TPictureValues::Clamped(int brightness, int contrast, int saturation, int hue) {
    return {std::clamp(brightness, 0, 255), std::clamp(contrast, 0, 127), std::clamp(saturation, 0, 127),
            std::clamp(hue, 0, 255)};
}

void ApplyPictureValues(TPicture& picture, const TPictureValues& values) {
    if (values.Neutral()) return;

    // Luma: contrast around mid grey, then brightness as an offset.
    std::array<uint8_t, 256> luma{};
    for (int y = 0; y < 256; ++y) {
        const int value = (y - 128) * values.Contrast / 63 + 128 + (values.Brightness - 127);
        luma[static_cast<size_t>(y)] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
    for (uint8_t& y : picture.Y) y = luma[y];

    // Chroma: hue turns the colour plane (a full turn over 0..255),
    // saturation scales it. Fixed point, 1.0 = 1024.
    if (values.Hue == 127 && values.Saturation == 63) return;
    const double angle = (values.Hue - 127) * M_PI / 128.0;
    const double gain = values.Saturation / 63.0;
    const int c = static_cast<int>(std::lround(std::cos(angle) * gain * 1024));
    const int s = static_cast<int>(std::lround(std::sin(angle) * gain * 1024));
    for (size_t i = 0; i < picture.U.size(); ++i) {
        const int u = picture.U[i] - 128;
        const int v = picture.V[i] - 128;
        picture.U[i] = static_cast<uint8_t>(std::clamp(128 + (u * c - v * s) / 1024, 0, 255));
        picture.V[i] = static_cast<uint8_t>(std::clamp(128 + (u * s + v * c) / 1024, 0, 255));
    }
}

}  // namespace talvane::board
