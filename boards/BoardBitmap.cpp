/*
 * Converts board pictures to planar YUV 4:2:2 and writes such buffers as 24-bit BMP files.
 * PictureToYuv422 copies the luma plane and repeats each 4:2:0 chroma row for two picture rows.
 * SaveYuv422AsBmp checks the size, then builds the whole file in memory: the header, then rows
 * converted to BGR from bottom to top. Only then does it write the file through a temporary file
 * beside the target, which is synced and renamed over the name. The helpers in the unnamed
 * namespace serve that path: little-endian header fields, clamping, complete writes and exclusive
 * creation of the temporary file.
 */
#include "BoardBitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "capture/tmsdk_abi.h"

namespace talvane::board {
namespace {

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    // Least significant byte first. For example, 54 written as 4 bytes gives 36 00 00 00 in hex.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t Clamp8(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Any
    // negative result, EINTR included, makes the save fail.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A new temporary file beside `fileName`, named in `temporary`. Made as an
// ordinary file (0666, less the process's umask, as any program's file is;
// mkstemp's 0600 would need a mode of our own). O_EXCL: nothing there is
// ever opened, a link neither.
int CreateBeside(const char* fileName, std::string& temporary) {
    // The counter is atomic, so two saves at once in one process get different names; the pid
    // keeps names apart between processes.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = std::string(fileName) + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash (EEXIST) tries another name, up to 100 times; any other error returns
        // -1 at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

void PictureToYuv422(const TPicture& picture, uint8_t* out) {
    const int w = picture.Width;
    const int h = picture.Height;
    const int cw = picture.ChromaWidth();
    std::memcpy(out, picture.Y.data(), static_cast<size_t>(w) * h);
    uint8_t* u = out + static_cast<size_t>(w) * h;
    // The output holds Y (w*h bytes), then U and V (cw*h bytes each): 2 bytes per pixel in all.
    uint8_t* v = u + static_cast<size_t>(cw) * h;
    // 4:2:0 to 4:2:2: each chroma row serves two picture rows.
    for (int y = 0; y < h; ++y) {
        std::memcpy(u + static_cast<size_t>(y) * cw, &picture.U[static_cast<size_t>(y / 2) * cw], cw);
        std::memcpy(v + static_cast<size_t>(y) * cw, &picture.V[static_cast<size_t>(y / 2) * cw], cw);
    }
}

int32_t SaveYuv422AsBmp(const char* fileName, const uint8_t* image, int width, int height) {
    // Width must be even, because each U/V sample covers two pixels. The byte limit is checked in
    // 64-bit, so a huge width times height cannot overflow before the comparison.
    if (!fileName || !*fileName || !image || width <= 0 || height <= 0 || width % 2 != 0 ||
        int64_t(width) * height * 2 > TM_MAX_IMAGE_BYTES)
        return -1;

    // BMP rows are padded to a multiple of 4 bytes. For example, width 718 gives 2154 bytes,
    // rounded up to 2156.
    const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t pixelBytes = rowBytes * static_cast<uint32_t>(height);
    std::vector<uint8_t> file;
    file.reserve(54 + pixelBytes);
    file.push_back('B');
    file.push_back('M');
    // The file size field: a 14-byte file header plus a 40-byte info header (54 bytes), then the
    // pixels.
    PutLe(file, 54 + pixelBytes, 4);
    PutLe(file, 0, 4);
    // The offset where pixel data starts, right after both headers.
    PutLe(file, 54, 4);
    PutLe(file, 40, 4);  // BITMAPINFOHEADER
    PutLe(file, static_cast<uint32_t>(width), 4);
    PutLe(file, static_cast<uint32_t>(height), 4);  // positive: bottom-up
    // One plane, 24 bits per pixel.
    PutLe(file, 1, 2);
    PutLe(file, 24, 2);
    PutLe(file, 0, 4);  // no compression
    PutLe(file, pixelBytes, 4);
    PutLe(file, 2835, 4);  // 72 dpi
    PutLe(file, 2835, 4);
    PutLe(file, 0, 4);
    PutLe(file, 0, 4);

    const int cw = width / 2;
    const uint8_t* yPlane = image;
    const uint8_t* uPlane = image + static_cast<size_t>(width) * height;
    const uint8_t* vPlane = uPlane + static_cast<size_t>(cw) * height;
    // The row buffer is reused for each row; its padding bytes are never written, so they stay
    // zero.
    std::vector<uint8_t> row(rowBytes, 0);
    // The last picture row goes first, to match the positive height in the header.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            // BT.601 studio range to full-range RGB, fixed point 1.0 = 256.
            const int c = yPlane[static_cast<size_t>(y) * width + x] - 16;
            const int d = uPlane[static_cast<size_t>(y) * cw + x / 2] - 128;
            const int e = vPlane[static_cast<size_t>(y) * cw + x / 2] - 128;
            // Example: Y=235, U=V=128 gives c=219 and d=e=0, so (298*219+128)>>8 = 255 in each
            // channel, which is white.
            row[x * 3 + 0] = Clamp8((298 * c + 516 * d + 128) >> 8);            // blue
            row[x * 3 + 1] = Clamp8((298 * c - 100 * d - 208 * e + 128) >> 8);  // green
            row[x * 3 + 2] = Clamp8((298 * c + 409 * e + 128) >> 8);            // red
        }
        file.insert(file.end(), row.begin(), row.end());
    }

    std::string temporary;
    const int fd = CreateBeside(fileName, temporary);
    if (fd < 0) return -2;
    // fsync comes before the rename, so the name only ever points at data already on disk.
    const bool written = WriteAll(fd, file.data(), file.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // On any failure the temporary file is removed and an existing file under fileName stays as it
    // was.
    if (!written || !closed || std::rename(temporary.c_str(), fileName) != 0) {
        ::unlink(temporary.c_str());
        return -2;
    }
    return 0;
}

}  // namespace talvane::board
