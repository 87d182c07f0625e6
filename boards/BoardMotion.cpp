/*
 * Turns luma differences between two pictures into a per-block change map, packs it with scaled
 * detection rectangles into a motion-packet payload, and reads that payload back out of a whole
 * pack to count moving blocks per rectangle. MeasureChange feeds BuildMotionPayload on the board
 * side; AnalyseMotionPacket steps through the pack header and PES header to reach the same layout.
 * The offsets written in BuildMotionPayload and read in AnalyseMotionPacket must change together.
 * Int16 fields go through PutInt16 and GetInt16 as little-endian two's complement.
 */
#include "BoardMotion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "BoardProgramStream.h"

namespace talvane::board {
namespace {

// Payload layout (after the sub-stream byte, little-endian):
//   "TMMD", version 1, block size, columns, rows, width (2), height (2),
//   four rectangles in picture pixels (4 x 4 x int16), then one byte per
//   block, row by row.
constexpr uint8_t Magic[4] = {'T', 'M', 'M', 'D'};
// Sub-stream byte, magic, four one-byte fields, width and height, then four rectangles of eight
// bytes: 45 bytes before the blocks.
constexpr size_t FixedBytes = 1 + 4 + 4 + 4 + 4 * 8;

void PutInt16(std::vector<uint8_t>& out, int value) {
    // Out-of-range values saturate instead of wrapping, and negatives keep their two's-complement
    // bits, e.g. -1 is written as FF FF.
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(value, -32768, 32767)));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

int GetInt16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

}  // namespace

std::vector<uint8_t> MeasureChange(const TPicture& previous, const TPicture& current) {
    // Partial blocks at the right and bottom edges are dropped by the integer division; 704x288
    // gives 44 columns and 18 rows.
    const int columns = current.Width / MotionBlockSize;
    const int rows = current.Height / MotionBlockSize;
    std::vector<uint8_t> blocks(static_cast<size_t>(columns) * rows, 0);
    // With differing sizes the map stays all zero but keeps the current picture's block count.
    if (previous.Width != current.Width || previous.Height != current.Height) return blocks;
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            int changed = 0;
            for (int y = 0; y < MotionBlockSize; ++y) {
                const size_t row = static_cast<size_t>(by * MotionBlockSize + y) * current.Width + bx * MotionBlockSize;
                const uint8_t* a = &previous.Y[row];
                const uint8_t* b = &current.Y[row];
                for (int x = 0; x < MotionBlockSize; ++x) changed += std::abs(a[x] - b[x]) > ChangedPixelLuma;
            }
            blocks[static_cast<size_t>(by) * columns + bx] = static_cast<uint8_t>(std::min(changed, 255));
        }
    }
    return blocks;
}

std::vector<uint8_t> BuildMotionPayload(const std::vector<uint8_t>& blocks, int width, int height,
                                        const TMotionArea& area) {
    std::vector<uint8_t> out;
    out.reserve(FixedBytes + blocks.size());
    out.push_back(MotionSubstreamId);
    out.insert(out.end(), std::begin(Magic), std::end(Magic));
    out.push_back(1);
    out.push_back(MotionBlockSize);
    // These counts fit a byte for every size in the format table, the widest being 704 / 16 = 44.
    out.push_back(static_cast<uint8_t>(width / MotionBlockSize));
    out.push_back(static_cast<uint8_t>(height / MotionBlockSize));
    PutInt16(out, width);
    PutInt16(out, height);
    for (const TMRect& rect : area.Rects) {
        // Scaled with 64-bit products: the program's values are not trusted.
        auto sx = [&](int32_t v) { return static_cast<int>(int64_t(v) * width / MotionReferenceWidth); };
        auto sy = [&](int32_t v) { return static_cast<int>(int64_t(v) * height / MotionReferenceHeight); };
        // For example, Left 176 in a 704-wide picture becomes 176 * 704 / 352 = 352.
        PutInt16(out, sx(std::clamp(rect.Left, -100000, 100000)));
        PutInt16(out, sy(std::clamp(rect.Top, -100000, 100000)));
        PutInt16(out, sx(std::clamp(rect.Right, -100000, 100000)));
        PutInt16(out, sy(std::clamp(rect.Bottom, -100000, 100000)));
    }
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

bool AnalyseMotionPacket(const uint8_t* packet, int sensitivity, int32_t results[4]) {
    // Set first so every early false return leaves all four at -1.
    for (int i = 0; i < 4; ++i) results[i] = -1;
    if (!packet) return false;

    // Step through the packet, checking each header before trusting the
    // length it gives: we are not told how long the buffer is.
    if (std::memcmp(packet, PackStartCode, 4) != 0) return false;
    if ((packet[4] & 0xC0) != 0x40) return false;  // only our own MPEG-2 pack header
    // The pack header is followed by as many stuffing bytes as the low three bits of its byte 13
    // give.
    const size_t pesAt = PackHeaderBytes + (packet[13] & 0x07);
    const uint8_t* pes = packet + pesAt;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != PrivateStream1Id) return false;
    // The PES length counts bytes after this field: three flag and length bytes, the header data,
    // then the payload, which the next check requires to be non-empty.
    const size_t pesLength = (size_t(pes[4]) << 8) | pes[5];
    if (pesLength < 3) return false;
    const size_t headerData = pes[8];
    if (3 + headerData >= pesLength) return false;
    const uint8_t* payload = pes + 9 + headerData;
    const size_t payloadBytes = pesLength - 3 - headerData;
    if (payloadBytes < FixedBytes || payload[0] != MotionSubstreamId ||
        std::memcmp(payload + 1, Magic, 4) != 0 || payload[5] != 1)
        return false;
    const int blockSize = payload[6];
    const int columns = payload[7];
    const int rows = payload[8];
    if (blockSize == 0 || payloadBytes < FixedBytes + size_t(columns) * rows) return false;
    const uint8_t* blocks = payload + FixedBytes;

    const int percent = std::clamp(sensitivity, 1, 100);
    // The share of a block's pixels, rounded up and capped at 255 because block values saturate
    // there; sensitivity 10 with 16-pixel blocks gives (2560 + 99) / 100 = 26.
    const int threshold = std::min(255, std::max(1, (percent * blockSize * blockSize + 99) / 100));
    int32_t counts[4] = {0, 0, 0, 0};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        // The rectangles start after the sub-stream byte, magic and four one-byte fields, at
        // offset 13.
        const uint8_t* r = payload + 13 + i * 8;
        const int left = GetInt16(r), top = GetInt16(r + 2), right = GetInt16(r + 4), bottom = GetInt16(r + 6);
        if (right <= left || bottom <= top) continue;
        for (int by = 0; by < rows; ++by) {
            const int cy = by * blockSize + blockSize / 2;
            if (cy < top || cy >= bottom) continue;
            for (int bx = 0; bx < columns; ++bx) {
                const int cx = bx * blockSize + blockSize / 2;
                if (cx < left || cx >= right) continue;
                if (blocks[by * columns + bx] >= threshold) ++counts[i];
            }
        }
        any = any || counts[i] > 0;
    }
    // When no rectangle has a moving block, results stay -1 yet the packet still counts as read.
    if (any)
        for (int i = 0; i < 4; ++i) results[i] = counts[i];
    return true;
}

}  // namespace talvane::board
