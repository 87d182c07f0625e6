// What the camera tests look for in a picture: the colour bars of the test
// cameras, or the board's no-signal picture; and the decoded pictures of a
// recording.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvane::boardtest {

// One planar YUV picture; ChromaRowShift 1 for 4:2:0, 0 for 4:2:2.
struct TYuvView {
    int Width = 0;
    int Height = 0;
    const uint8_t* Y = nullptr;
    const uint8_t* U = nullptr;
    const uint8_t* V = nullptr;
    int YStride = 0;
    int ChromaStride = 0;
    int ChromaRowShift = 1;
};

// The 4:2:2 image of MP4Sys_GetOriginalImage.
TYuvView Yuv422View(const std::vector<uint8_t>& image, int width, int height);

// The six coloured bars of SMPTE / EBU bars (yellow, cyan, green, magenta,
// red, blue) across the upper part, each with its own chroma signs.
bool ShowsColourBars(const TYuvView& picture);
// Dark blue all over but for the text in the middle.
bool ShowsNoSignal(const TYuvView& picture);
// Bright text pixels in the lower left, where the program puts its OSD line.
bool ShowsOsdLowerLeft(const TYuvView& picture);

// Decodes every video frame of a recording file and hands each to `visit`.
// False when the file cannot be opened or a frame fails to decode.
bool VisitPictures(const std::string& path, const std::function<void(const TYuvView&)>& visit);

}  // namespace talvane::boardtest
