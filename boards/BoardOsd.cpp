/*
 * Expands on-screen text lines into characters and draws them into a picture. CopyOsdLine bounds a
 * caller's 0-terminated word array, OsdLineText turns the stored words into text with clock codes
 * filled from a std::tm, and DrawOsd scales cell positions and glyph size to the picture before
 * drawing each line glyph by glyph.
 */
#include "BoardOsd.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "BoardFont.h"

namespace talvane::board {
namespace {

std::string Number(int value, int digits) {
    char text[16];
    // Zero-padded to the given width, so 7 with two digits becomes "07".
    std::snprintf(text, sizeof text, "%0*d", digits, value);
    return text;
}

}  // namespace

std::vector<uint16_t> CopyOsdLine(const uint16_t* line, int maxWords) {
    std::vector<uint16_t> words;
    if (!line) return words;
    for (int i = 0; i < maxWords && line[i] != 0; ++i) words.push_back(line[i]);
    return words;
}

std::string OsdLineText(const std::vector<uint16_t>& line, const std::tm& now) {
    std::string text;
    // Index 0 and 1 hold the position, so the text starts at index 2.
    for (size_t i = 2; i < line.size(); ++i) {
        const uint16_t word = line[i];
        switch (word) {
            case 0x9000: text += Number(now.tm_year + 1900, 4); break;
            case 0x9001: text += Number((now.tm_year + 1900) % 100, 2); break;
            // tm_mon counts from 0, hence the + 1.
            case 0x9003: text += Number(now.tm_mon + 1, 2); break;
            case 0x9004: text += Number(now.tm_mday, 2); break;
            case 0x9007: text += Number(now.tm_hour, 2); break;
            case 0x9009: text += Number(now.tm_min, 2); break;
            case 0x900A: text += Number(now.tm_sec, 2); break;
            default:
                if (word >= 0x9000 && word <= 0x90FF) break;
                if (word >= 0x100) text += "  ";
                else text += static_cast<char>(word);
                break;
        }
    }
    return text;
}

void DrawOsd(TPicture& picture, const TOsdSetup& osd, const std::tm& now, int millisecond) {
    if (!osd.Enabled) return;
    // Text is hidden during the second half of each second.
    if (osd.Twinkle && millisecond >= 500) return;

    TTextStyle style;
    // The glyph scale follows a 176x144 base, so 704x288 gives 4 across and 2 down.
    style.ScaleX = std::max(1, picture.Width / 176);
    style.ScaleY = std::max(1, picture.Height / 144);
    style.Luma = static_cast<uint8_t>(std::clamp(osd.Brightness, 16, 235));
    style.Translucent = osd.Translucent;
    for (const auto& line : osd.Lines) {
        // A line without both position words has nowhere to be drawn.
        if (line.size() < 2) continue;
        // For example, cell 8 in a 704-wide picture starts at 8 * 8 * 704 / 352 = 128.
        int x = line[0] * 8 * picture.Width / 352;
        const int y = line[1] * 12 * picture.Height / 288;
        for (char c : OsdLineText(line, now)) {
            DrawGlyph(picture, x, y, c, style);
            x += FontCellWidth * style.ScaleX;
        }
    }
}

}  // namespace talvane::board
