/*
 * Fills a picture with flat dark blue and stamps the five glyph bitmaps across its middle, each
 * scaled up by the same whole factor. The picture is resized first, and each plane is then filled
 * with one memset. Each set bit of a glyph becomes a square of full-bright luma pixels, and the
 * chroma under them is set neutral, so the text is white.
 */
#include "NoSignal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace talvane::board {
namespace {

// 无 视 频 信 号 as 16x16 bitmaps, one 16-bit word a row, bit 15 the
// leftmost pixel (rendered once from WenQuanYi Micro Hei, 15 px).
constexpr int GlyphSide = 16;
constexpr std::array<std::array<uint16_t, GlyphSide>, 5> Glyphs{{
    {0x0000, 0x3ff8, 0x0100, 0x0100, 0x0300, 0x0300, 0x7ffc, 0x0280, 0x0680, 0x0480, 0x0c80, 0x1884, 0x308c,
     0x60fc, 0x0000, 0x0000},
    {0x0000, 0x31f8, 0x1108, 0x7d08, 0x0d48, 0x0948, 0x1948, 0x3948, 0x7548, 0x50e0, 0x10e0, 0x11a4, 0x1324,
     0x163c, 0x0000, 0x0000},
    {0x0000, 0x09fc, 0x2c20, 0x2e20, 0x28f8, 0x2888, 0x7ea8, 0x00a8, 0x28a8, 0x6ea8, 0x4ca8, 0x0c70, 0x18d8,
     0x718c, 0x0000, 0x0000},
    {0x0000, 0x0840, 0x1860, 0x17fc, 0x3000, 0x33fc, 0x7000, 0x53fc, 0x1000, 0x13f8, 0x1208, 0x1208, 0x1208,
     0x13f8, 0x0000, 0x0000},
    {0x0000, 0x3ff0, 0x3010, 0x3010, 0x3ff0, 0x0000, 0x0000, 0x7ffc, 0x1800, 0x1800, 0x1ff8, 0x0010, 0x0010,
     0x01f0, 0x0000, 0x0000},
}};

// Dark blue (RGB 0, 0, 112) in BT.601 studio range.
constexpr uint8_t BlueY = 28;
constexpr uint8_t BlueU = 177;
constexpr uint8_t BlueV = 121;
constexpr uint8_t TextY = 235;

}  // namespace

void DrawNoSignal(TPicture& picture, int width, int height) {
    picture.Resize(width, height);
    std::memset(picture.Y.data(), BlueY, picture.Y.size());
    std::memset(picture.U.data(), BlueU, picture.U.size());
    std::memset(picture.V.data(), BlueV, picture.V.size());

    // About half the width for the five characters, whole pixels per dot.
    const int scale = std::max(1, width / (2 * GlyphSide * static_cast<int>(Glyphs.size())));
    const int side = GlyphSide * scale;
    const int left = (width - side * static_cast<int>(Glyphs.size())) / 2;
    const int top = (height - side) / 2;
    for (size_t g = 0; g < Glyphs.size(); ++g) {
        const int glyphLeft = left + static_cast<int>(g) * side;
        for (int row = 0; row < side; ++row) {
            const int y = top + row;
            // Skips rows outside the picture, which happens when the picture is smaller than the
            // text; then top or left can be negative.
            if (y < 0 || y >= height) continue;
            // Dividing by scale repeats each glyph row and column scale times.
            const uint16_t bits = Glyphs[g][static_cast<size_t>(row / scale)];
            for (int column = 0; column < side; ++column) {
                const int x = glyphLeft + column;
                if (x < 0 || x >= width || !(bits & (0x8000u >> (column / scale)))) continue;
                picture.Y[static_cast<size_t>(y) * width + x] = TextY;
                // Chroma is half resolution each way, so one sample covers a 2x2 luma block, and a
                // lit pixel greys its whole block.
                const size_t chroma = static_cast<size_t>(y / 2) * picture.ChromaWidth() + x / 2;
                picture.U[chroma] = 128;
                picture.V[chroma] = 128;
            }
        }
    }
}

}  // namespace talvane::board
