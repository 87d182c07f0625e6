// Seeking in real recordings: for random times inside the spans of the
// channels of a drive folder, the time from TChannelDecoder::Seek to the
// frame due at that time being ready (the key frame found in the pack
// layer, the file opened, decoded from the key frame). For comparison, the
// same seeks by the `ffmpeg` program (`-ss` before `-i`, one frame decoded
// to nothing), whose time includes starting the process.
//
//   bench_player_seek <drive folder> [seeks]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "player/decode/TChannelDecoder.h"
#include "player/library/TRecordingIndex.h"

extern char** environ;

namespace {

using namespace talvane::player;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double FfmpegSeekMs(const std::string& path, double seconds) {
    const std::string at = std::to_string(seconds);
    std::vector<std::string> text{"ffmpeg", "-v", "quiet", "-ss", at, "-i", path, "-frames:v", "1", "-f", "null", "-"};
    std::vector<char*> argv;
    for (auto& t : text) argv.push_back(t.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return Ms(Clock::now() - start);
}

void Report(const char* what, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    std::printf("%-34s median %7.1f ms  p90 %7.1f ms  max %7.1f ms  (%zu seeks)\n", what, values[values.size() / 2],
                values[values.size() * 9 / 10], values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_player_seek <drive folder> [seeks]\n");
        return 2;
    }
    const int seeks = argc > 2 ? std::atoi(argv[2]) : 40;
    TScanCache cache;
    const TRecordingLibrary library = ScanLibrary({{'D', argv[1]}}, cache);
    std::vector<const TRecordingSpan*> spans;
    for (const TRecordingSpan& span : library.Spans)
        if (span.EndMs - span.StartMs > 2000) spans.push_back(&span);
    if (spans.empty()) {
        std::fprintf(stderr, "no recordings under %s\n", argv[1]);
        return 1;
    }
    std::mt19937 random(7);
    std::vector<double> ours, theirs;
    for (int i = 0; i < seeks; ++i) {
        const TRecordingSpan& span = *spans[random() % spans.size()];
        const int64_t target = span.StartMs + int64_t(random() % uint64_t(span.EndMs - span.StartMs));
        std::vector<TRecordingSpan> channel;
        for (const TRecordingSpan* s : library.SpansOf(span.Channel)) channel.push_back(*s);
        TChannelDecoder decoder(std::move(channel));
        const auto start = Clock::now();
        decoder.Seek(target);
        while (!decoder.NextFrameTime() && !decoder.Finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ours.push_back(Ms(Clock::now() - start));
        theirs.push_back(FfmpegSeekMs(span.HostPath, double(target - span.StartMs) / 1000.0));
    }
    Report("TChannelDecoder seek to frame", ours);
    Report("ffmpeg -ss, one frame (process)", theirs);
    return 0;
}
