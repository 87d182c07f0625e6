// Shared by the player's fuzz targets: the input as a file the player's
// readers open by path (an anonymous memory file, no disk), and the input
// with its tail tiled to a larger size, so that a scan that is not linear in its bytes
// exceeds libFuzzer's -timeout instead of hiding in inputs of a few KB.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace talvane::fuzzing {

// The first byte chooses how often the tail repeats: 1, 2, 4 ... times, at
// most 1 MB in all; the second how many bytes after it are a head kept once
// (a recording's header and first frame, before a repeated pattern).
inline std::vector<uint8_t> TiledInput(const uint8_t* data, size_t size) {
    if (size < 3) return {data, data + size};
    const size_t repeats = size_t(1) << (data[0] % 16);
    const size_t head = std::min<size_t>(data[1], size - 2);
    const uint8_t* piece = data + 2 + head;
    const size_t pieceBytes = size - 2 - head;
    std::vector<uint8_t> out(data + 2, piece);
    const size_t total = std::min(head + pieceBytes * repeats, size_t(1) << 20);
    while (pieceBytes > 0 && out.size() < total)
        out.insert(out.end(), piece, piece + std::min(pieceBytes, total - out.size()));
    return out;
}

// The bytes as a file with a path; closed when it goes.
class TMemoryFile {
public:
    explicit TMemoryFile(const std::vector<uint8_t>& bytes) {
        Fd = ::memfd_create("player_fuzz", MFD_CLOEXEC);
        size_t done = 0;
        while (Fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(Fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    ~TMemoryFile() {
        if (Fd >= 0) ::close(Fd);
    }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;
    std::string Path() const { return "/proc/self/fd/" + std::to_string(Fd); }

private:
    int Fd = -1;
};

}  // namespace talvane::fuzzing
