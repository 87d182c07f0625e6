// Indexing a month of recordings: a generator writes 16 channels x 30 days
// of 10-minute files (69,120 files) in the recorder's layout, each a small
// but real program stream (header pack, key frames with time stamps 10
// minutes apart, end mark); then ScanLibrary runs twice with one cache:
// the first scan reads every file's head and tail, the second finds nothing
// changed and reads only the folders and the files' sizes and times.
//
// Then the cost of finding the bursts of motion files, which are walked
// whole (pack by pack, no decode): a second generated drive holds motion
// files of about 64 MB each (25 frames a second of 12 KB, 20 s of motion
// and 40 s of nothing, over and over), `motionMB` in all; it is scanned
// twice as well, and the time per GB of motion recordings is printed.
//
//   bench_player_index [folder] [days] [channels] [motionMB]
//
// The folder (default: a new one under /tmp) is removed at the end unless
// it was given. The first scan finds the files in the page cache (they were
// just written); drop the caches by hand for a scan from the disk.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/library/RecordingName.h"
#include "player/library/TRecordingIndex.h"

namespace {

using namespace talvane::player;
namespace fs = std::filesystem;

void PutPackHeader(std::vector<uint8_t>& out, uint64_t scr) {
    const uint8_t start[4] = {0, 0, 1, 0xBA};
    out.insert(out.end(), start, start + 4);
    uint64_t v = uint64_t(1) << 46;
    v |= ((scr >> 30) & 0x7) << 43;
    v |= uint64_t(1) << 42;
    v |= ((scr >> 15) & 0x7FFF) << 27;
    v |= uint64_t(1) << 26;
    v |= (scr & 0x7FFF) << 11;
    v |= uint64_t(1) << 10;
    v |= 1;
    for (int i = 5; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    const uint8_t rest[4] = {0x01, 0x89, 0xC3, 0xF8};  // mux rate, no stuffing
    out.insert(out.end(), rest, rest + 4);
}

void PutVideoPack(std::vector<uint8_t>& out, uint64_t pts, bool key, size_t extraBytes = 0) {
    PutPackHeader(out, pts - 18000);
    std::vector<uint8_t> payload{0, 0, 1, 0xB6, uint8_t(key ? 0x00 : 0x40), 1, 2, 3, 4, 5, 6, 7};
    payload.resize(payload.size() + extraBytes, 0x55);
    const size_t length = 3 + 5 + payload.size();
    const uint8_t pes[] = {0, 0, 1, 0xE0, uint8_t(length >> 8), uint8_t(length), 0x81, 0x80, 5};
    out.insert(out.end(), pes, pes + sizeof pes);
    out.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    out.push_back(uint8_t(pts >> 22));
    out.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
    out.push_back(uint8_t(pts >> 7));
    out.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
    out.insert(out.end(), payload.begin(), payload.end());
}

// A motion file of ten minutes: every minute 20 s of frames (25 a second,
// a key frame each second, 12 KB each), then 40 s without: ten bursts.
std::vector<uint8_t> MotionFile(uint64_t firstPts) {
    std::vector<uint8_t> out;
    PutPackHeader(out, firstPts - 18001);
    const uint8_t map[] = {0, 0, 1, 0xBC, 0, 2, 0x80, 0x01};
    out.insert(out.end(), map, map + sizeof map);
    for (int minute = 0; minute < 10; ++minute)
        for (int frame = 0; frame < 20 * 25; ++frame)
            PutVideoPack(out, firstPts + uint64_t(minute) * 60 * 90000 + uint64_t(frame) * 3600, frame % 25 == 0,
                         12 * 1024);
    out.insert(out.end(), EndMark, EndMark + 4);
    return out;
}

std::vector<uint8_t> TenMinuteFile(uint64_t firstPts) {
    std::vector<uint8_t> out;
    PutPackHeader(out, firstPts - 18001);
    const uint8_t map[] = {0, 0, 1, 0xBC, 0, 2, 0x80, 0x01};  // a (short) stream map
    out.insert(out.end(), map, map + sizeof map);
    for (int second = 0; second < 600; second += 60) PutVideoPack(out, firstPts + uint64_t(second) * 90000, true);
    PutVideoPack(out, firstPts + 599ull * 90000 + 86400, false);
    out.insert(out.end(), EndMark, EndMark + 4);
    return out;
}

// User and system time of this process: the machine is shared, so wall
// time alone says little.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const bool given = argc > 1;
    std::string folder = given ? argv[1] : "";
    const int days = argc > 2 ? std::atoi(argv[2]) : 30;
    const int channels = argc > 3 ? std::atoi(argv[3]) : 16;
    const int motionMB = argc > 4 ? std::atoi(argv[4]) : 1024;
    if (!given) {
        char name[] = "/tmp/bench-player-XXXXXX";
        if (!mkdtemp(name)) return 1;
        folder = name;
    }

    const auto generateStart = std::chrono::steady_clock::now();
    const int64_t firstDay = *LocalTimeMs(2026, 1, 1, 0, 0, 0);
    size_t files = 0;
    for (int day = 0; day < days; ++day) {
        const int64_t dayMs = firstDay + int64_t(day) * 86400000;
        const std::string dayText = FormatLocalTime(dayMs);
        const std::string dayFolder = dayText.substr(0, 4) + dayText.substr(5, 2) + dayText.substr(8, 2);
        for (int channel = 1; channel <= channels; ++channel) {
            const fs::path kind = fs::path(folder) / "DVRDAT" / dayFolder / std::to_string(channel) / "CC";
            fs::create_directories(kind);
            for (int slot = 0; slot < 144; ++slot) {
                const int64_t start = dayMs + int64_t(slot) * 600000;
                std::string stamp;
                for (char c : FormatLocalTime(start))
                    if (c >= '0' && c <= '9') stamp += c;
                const auto bytes = TenMinuteFile(27000 + uint64_t(slot) * 600 * 90000);
                std::ofstream(kind / (std::to_string(channel - 1) + "-1-" + stamp + ".MPG"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
                ++files;
            }
        }
    }
    std::printf("generated %zu files in %.2f s under %s\n", files,
                Seconds(std::chrono::steady_clock::now() - generateStart), folder.c_str());

    TScanCache cache;
    for (const char* what : {"first scan (every head and tail read)", "scan with nothing changed"}) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        const TRecordingLibrary library = ScanLibrary({{'D', folder}}, cache);
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        const double cpu = CpuSeconds() - cpuStart;
        std::printf("%-40s %8.3f s wall %8.3f s CPU  %zu spans, %zu skipped, %zu days\n", what, seconds, cpu,
                    library.Spans.size(), library.Skipped.size(), library.Days().size());
    }

    // Motion files on a drive of their own.
    const std::string motionFolder = folder + "/motion";
    uint64_t motionBytes = 0;
    size_t motionFiles = 0;
    {
        const auto bytes = MotionFile(27000);
        const fs::path kind = fs::path(motionFolder) / "DVRDAT" / "20260101" / "1" / "AC";
        fs::create_directories(kind);
        for (int64_t start = firstDay; motionBytes < uint64_t(motionMB) << 20; start += 600000) {
            std::string stamp;
            for (char c : FormatLocalTime(start))
                if (c >= '0' && c <= '9') stamp += c;
            std::ofstream(kind / ("0-1-" + stamp + ".MPG"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            motionBytes += bytes.size();
            ++motionFiles;
        }
    }
    std::printf("generated %zu motion files, %.0f MB\n", motionFiles, double(motionBytes) / (1 << 20));
    TScanCache motionCache;
    for (const char* what : {"motion: first scan (every pack walked)", "motion: scan with nothing changed"}) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        const TRecordingLibrary library = ScanLibrary({{'D', motionFolder}}, motionCache);
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        const double cpu = CpuSeconds() - cpuStart;
        const double gb = double(motionBytes) / (1 << 30);
        std::printf("%-40s %8.3f s wall %8.3f s CPU  %.3f s/GB wall %.3f s/GB CPU  %zu spans, %zu stretches\n",
                    what, seconds, cpu, seconds / gb, cpu / gb, library.Spans.size(), library.Stretches.size());
    }
    if (!given) fs::remove_all(folder);
    else fs::remove_all(motionFolder);
    return 0;
}
