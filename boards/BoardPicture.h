// One camera picture: planar YUV 4:2:0, BT.601 studio range, even width and
// height. Rows are packed (stride = width, half width for U and V).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvane::board {

struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Y;  // Width x Height
    std::vector<uint8_t> U;  // Width/2 x Height/2
    std::vector<uint8_t> V;  // Width/2 x Height/2

    void Resize(int width, int height) {
        Width = width;
        Height = height;
        Y.resize(static_cast<size_t>(width) * height);
        U.resize(static_cast<size_t>(width / 2) * (height / 2));
        V.resize(U.size());
    }
    int ChromaWidth() const { return Width / 2; }
    int ChromaHeight() const { return Height / 2; }
};

// Picture sizes of MP4Sys_SetEncoderPictureFormat: 0 CIF, 1 QCIF, 2 the wide
// "HD" 704x288, 3 "MD" 512x288. False for any other format.
bool PictureFormatSize(int format, int& width, int& height);

}  // namespace talvane::board
