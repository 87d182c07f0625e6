#include "BoardPicture.h"

#include <iterator>

namespace talvane::board {

bool PictureFormatSize(int format, int& width, int& height) {
    struct TSize {
        int Width, Height;
    };
    // Every size is in the raw-picture table of the program (2 bytes per
    // pixel), so MP4Sys_GetOriginalImage can hand out the encoder's size.
    static constexpr TSize Sizes[] = {{352, 288}, {176, 144}, {704, 288}, {512, 288}};
    if (format < 0 || format >= static_cast<int>(std::size(Sizes))) return false;
    width = Sizes[format].Width;
    height = Sizes[format].Height;
    return true;
}

}  // namespace talvane::board
