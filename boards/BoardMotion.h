// Motion detection of the simulated boards.
//
// While motion detection runs, the board compares the camera picture (before
// the on-screen text is drawn, so the running clock is no motion) with the
// picture of the previous motion packet, block by block, and sends the result
// as a motion packet (kind 0x1000). MP4Sys_MotionAnalyzer turns one such
// packet and a sensitivity into four results, one per detection rectangle.
//
// Measure: a pixel has changed when its luma moved by more than
// ChangedPixelLuma (camera noise settings up to 8 never do); a block's value is
// how many of its 16x16 pixels changed (256 saturates at 255).
//
// Analysis: sensitivity s (1..100, smaller = more sensitive; values outside
// are clamped) makes a block moving when at least s percent of its pixels
// changed. A block belongs to a rectangle when its centre lies inside it.
// results[i] = moving blocks in rectangle i; when no rectangle has any, every
// result is -1. So the sum of the four is 0 or more exactly when there is
// motion.
//
// Rectangles are given in the coordinates of a 352x288 picture and scaled to
// the encoded size, so the program's four quarters cover every format.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "BoardPicture.h"
#include "capture/tmsdk_abi.h"

namespace talvane::board {

constexpr int MotionBlockSize = 16;
constexpr int ChangedPixelLuma = 24;
constexpr int MotionReferenceWidth = 352;
constexpr int MotionReferenceHeight = 288;

struct TMotionArea {
    std::array<TMRect, 4> Rects{};  // in 352x288 coordinates; empty ones are ignored
};

// Changed pixels per block, row by row; both pictures must be the same size.
std::vector<uint8_t> MeasureChange(const TPicture& previous, const TPicture& current);

// The payload of a motion packet's private-stream PES.
std::vector<uint8_t> BuildMotionPayload(const std::vector<uint8_t>& blocks, int width, int height,
                                        const TMotionArea& area);

// Reads a whole motion packet as MP4Sys_ReadStreamData handed it out (pack
// header, then the private-stream PES). It reads no further than the packet's
// own length fields say. False, with results all -1, when the data is not a
// motion packet.
bool AnalyseMotionPacket(const uint8_t* packet, int sensitivity, int32_t results[4]);

}  // namespace talvane::board
