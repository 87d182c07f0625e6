// Reading hostile files: the time of ReadStreamTimes (what the index reads
// of every file) on files whose padding packets hold nested pack headers
// (tests/player_library/PackWriter NestedPackStarts), per size. Linear
// reading keeps the time per MB flat.
//
//   bench_player_crafted [MB ...]     (default: 1 2 4 16 64)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "player/library/StreamTimes.h"
#include "tests/player_library/PackWriter.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(size_t(std::atoi(argv[i])));
    if (sizes.empty()) sizes = {1, 2, 4, 16, 64};
    char pattern[] = "/tmp/bench_crafted_XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string path = folder + "/0-1-20240102030405.MPG";
    for (const size_t mb : sizes) {
        talvane::player::testing::WriteFile(path, talvane::player::testing::NestedPackStarts(mb << 20));
        const auto start = std::chrono::steady_clock::now();
        const auto times = talvane::player::ReadStreamTimes(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%4zu MB: %8.3f s  %8.1f ms/MB  (%s)\n", mb, seconds, seconds * 1000 / double(mb),
                    times.End == talvane::player::TFileEnd::Damaged ? "damaged tail" : "?");
    }
    fs::remove_all(folder);
}
