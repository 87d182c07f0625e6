// The board's on-screen text: two lines set by MP4Sys_SetOsdDisplayMode,
// shown while MP4Sys_SetOsd is on, drawn into the picture that is encoded and
// previewed.
//
// A line is 16-bit words: x and y position, then one word per character,
// then 0. Positions are in cells of 8 pixels across and 12 lines down of a
// 352x288 picture, scaled to the picture's size, so (8, 22) is near the
// bottom-left and (8, 5) in the upper part whatever the picture format.
// Words below 0x100 are characters (the font has digits, '-', ':' and space;
// others leave a blank cell); a word of 0x100 or more that is not a clock code
// is a two-byte character and leaves two blank cells. Clock codes, replaced
// by the local time when the picture is drawn:
//   0x9000 year (4 digits)   0x9001 year (2 digits)   0x9003 month
//   0x9004 day               0x9007 hour              0x9009 minute
//   0x900A second
// Other codes from 0x9000 to 0x90FF draw nothing.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "BoardPicture.h"

namespace talvane::board {

struct TOsdSetup {
    bool Enabled = false;
    int Brightness = 255;     // text luma, limited to the studio range
    bool Translucent = false;  // text mixed half with the picture
    bool Twinkle = false;      // text shown every other half second
    std::vector<uint16_t> Lines[2];  // position words and characters, no final 0
};

// Copies a line up to its 0 word, at most `maxWords` words, so a line without
// its end mark cannot make us read far past it.
std::vector<uint16_t> CopyOsdLine(const uint16_t* line, int maxWords = 64);

// The characters a line shows at `now` (clock codes expanded); two-byte
// characters become two spaces.
std::string OsdLineText(const std::vector<uint16_t>& line, const std::tm& now);

// Draws both lines if the OSD is on. `millisecond` (0..999 within the second)
// drives the twinkle.
void DrawOsd(TPicture& picture, const TOsdSetup& osd, const std::tm& now, int millisecond);

}  // namespace talvane::board
