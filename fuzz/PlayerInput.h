// Shared by the player's fuzz targets: the input as a file the player's
// readers open by path (an anonymous memory file, no disk), and the input
// tiled to a larger size, so that a scan that is not linear in its bytes
// exceeds libFuzzer's -timeout instead of hiding in inputs of a few KB.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace talvane::fuzzing {

// The first byte chooses how often the rest repeats: 1, 2, 4 ... times, at
// most 4 MB in all.
inline std::vector<uint8_t> TiledInput(const uint8_t* data, size_t size) {
    if (size < 2) return {data, data + size};
    const size_t repeats = size_t(1) << (data[0] % 16);
    const size_t piece = size - 1;
    const size_t total = std::min(piece * repeats, size_t(4) << 20);
    std::vector<uint8_t> out(total);
    for (size_t at = 0; at < total; at += piece) std::copy_n(data + 1, std::min(piece, total - at), out.begin() + long(at));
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
