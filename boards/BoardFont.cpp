/*
 * Renders characters from a small bitmap font into a picture's luma plane, with optional scaling,
 * a one-pixel drop shadow and half-transparent mixing. DrawGlyph gets the rows from FontGlyph,
 * tests each font pixel and its shadow with GlyphBit, and writes each hit as a ScaleX by ScaleY
 * block through PutLuma, which clips to the picture.
 */
#include "BoardFont.h"

#include <algorithm>

namespace talvane::board {
namespace {

constexpr uint8_t Digits[10][FontGlyphHeight] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
};
constexpr uint8_t Dash[FontGlyphHeight] = {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};
constexpr uint8_t Colon[FontGlyphHeight] = {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00};
constexpr uint8_t Space[FontGlyphHeight] = {};

bool GlyphBit(const uint8_t* glyph, int column, int row) {
    if (column < 0 || column >= FontGlyphWidth || row < 0 || row >= FontGlyphHeight) return false;
    // Column 0 shifts by 4 and column 4 by 0; positions outside the 5x7 grid read as clear, so the
    // shadow test may look at column -1 or row -1.
    return (glyph[row] >> (FontGlyphWidth - 1 - column)) & 1;
}

void PutLuma(TPicture& picture, int x, int y, uint8_t luma, bool translucent) {
    if (x < 0 || y < 0 || x >= picture.Width || y >= picture.Height) return;
    uint8_t& pixel = picture.Y[static_cast<size_t>(y) * picture.Width + x];
    // Averaging rounds up, e.g. picture 16 and text 235 give 126.
    pixel = translucent ? static_cast<uint8_t>((pixel + luma + 1) / 2) : luma;
    // One chroma sample covers a 2x2 luma block, so pixel (5, 3) uses sample (2, 1).
    const size_t chroma = static_cast<size_t>(y / 2) * picture.ChromaWidth() + x / 2;
    if (!translucent) {
        picture.U[chroma] = 128;
        picture.V[chroma] = 128;
    }
}

}  // namespace

const uint8_t* FontGlyph(char c) {
    if (c >= '0' && c <= '9') return Digits[c - '0'];
    if (c == '-') return Dash;
    if (c == ':') return Colon;
    if (c == ' ') return Space;
    return nullptr;
}

void DrawGlyph(TPicture& picture, int x, int y, char c, const TTextStyle& style) {
    const uint8_t* glyph = FontGlyph(c);
    if (!glyph) return;
    const int sx = std::max(1, style.ScaleX);
    const int sy = std::max(1, style.ScaleY);
    // The loops run one row and one column past the glyph so the shadow of its bottom row and
    // right column is drawn too.
    for (int row = 0; row <= FontGlyphHeight; ++row) {
        for (int column = 0; column <= FontGlyphWidth; ++column) {
            const bool on = GlyphBit(glyph, column, row);
            // The shadow pixel sits one font pixel down and right of a set
            // pixel and is drawn only where the glyph itself is clear.
            const bool shadow = style.Shadow && !on && GlyphBit(glyph, column - 1, row - 1);
            if (!on && !shadow) continue;
            // Shadow pixels use 16, the dark end of the studio range.
            const uint8_t luma = on ? style.Luma : 16;
            for (int dy = 0; dy < sy; ++dy)
                for (int dx = 0; dx < sx; ++dx)
                    PutLuma(picture, x + column * sx + dx, y + row * sy + dy, luma, style.Translucent);
        }
    }
}

}  // namespace talvane::board
