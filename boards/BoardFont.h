// A tiny 5x7 bitmap font: the digits, '-', ':' and space, which is all the
// board's on-screen text and the scene's channel number need.
#pragma once

#include <cstdint>

#include "BoardPicture.h"

namespace talvane::board {

constexpr int FontGlyphWidth = 5;
constexpr int FontGlyphHeight = 7;
constexpr int FontCellWidth = 6;  // glyph plus one column of spacing

// Seven rows, bit 4 the leftmost pixel; nullptr for a character the font
// lacks (drawn as a blank cell).
const uint8_t* FontGlyph(char c);

// How a glyph is put into the luma plane.
struct TTextStyle {
    int ScaleX = 1;
    int ScaleY = 1;
    uint8_t Luma = 235;
    bool Shadow = true;       // a dark edge below and right, readable on any scene
    bool Translucent = false;  // half picture, half text
};

// Draws one character cell at (x, y), the cell's top-left in pixels; parts
// outside the picture are clipped. Sets the chroma under the text to grey.
void DrawGlyph(TPicture& picture, int x, int y, char c, const TTextStyle& style);

}  // namespace talvane::board
