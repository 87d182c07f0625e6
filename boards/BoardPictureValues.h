// The picture values of MP4Sys_SetVideoPara, as the board's video decoder
// applies them to the camera picture before anything else sees it.
//
// Ranges as the program's settings offer them: brightness 0..255 and hue
// 0..255 (127 neutral), contrast 0..127 and saturation 0..127 (63 neutral).
// The program's defaults are the neutral values, so a fresh channel shows the
// camera picture unchanged.
#pragma once

#include "BoardPicture.h"

namespace talvane::board {

struct TPictureValues {
    int Brightness = 127;
    int Contrast = 63;
    int Saturation = 63;
    int Hue = 127;

    bool Neutral() const { return Brightness == 127 && Contrast == 63 && Saturation == 63 && Hue == 127; }
    // Clamps each value into its range.
    static TPictureValues Clamped(int brightness, int contrast, int saturation, int hue);
};

void ApplyPictureValues(TPicture& picture, const TPictureValues& values);

}  // namespace talvane::board
