// Raw pictures for snapshots.
//
// MP4Sys_GetOriginalImage hands out planar YUV 4:2:2 at 2 bytes per pixel:
// the Y plane (width x height), then U, then V (width/2 x height each), BT.601
// studio range. MP4Sys_SaveYUVToBmpFile reads the same layout back.
#pragma once

#include <cstdint>

#include "BoardPicture.h"

namespace talvane::board {

// `out` must hold Width * Height * 2 bytes.
void PictureToYuv422(const TPicture& picture, uint8_t* out);

// Writes a bottom-up 24-bit BMP. The file appears whole or not at all (a
// temporary file in the same folder, renamed over the name). 0 on success;
// -1 for bad arguments (size not even, not positive, or above 720x576),
// -2 when the file cannot be written (e.g. the folder does not exist).
int32_t SaveYuv422AsBmp(const char* fileName, const uint8_t* image, int width, int height);

}  // namespace talvane::board
