// The tests' 176x144 picture: a bright bar on a dark ground whose place
// moves from frame to frame, so every frame codes differently.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
}

namespace talvane::test {

// Paints `frame` (176x144, YUV 4:2:0) with the bar centred at column `x`.
inline void PaintMovingBar(AVFrame* frame, int x) {
    for (int y = 0; y < 144; ++y)
        for (int column = 0; column < 176; ++column)
            frame->data[0][y * frame->linesize[0] + column] = static_cast<uint8_t>(std::abs(column - x) < 12 ? 235 : 40);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 72; ++y) std::fill_n(frame->data[p] + y * frame->linesize[p], 88, 128);
}

}  // namespace talvane::test
