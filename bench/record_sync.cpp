// What handing recordings to the disk costs: the writeback every 2 s of an
// open file (StartNativeFileWriteback) and the sync of a finished one
// (SyncNativeFile), on a real disk.
//
// BM_PacedStream/writeback:0|1: one channel's 4 Mbit/s stream (25 packets a
// second: 20 kB frames, a 60 kB key frame every 50) appended packet by
// packet as the recorder does (AppendNativeFileWhole) in real time, 20 s
// (500 packets) a repetition, into a new file that is synced, closed and
// deleted at the end. With writeback:1 the file's new data is handed to the
// disk after every 2 s of it, as the recorder does. The time shown is the
// wall time of a packet's write (and writeback, when one falls on it), not
// the pacing. Counters:
//   CpuUs         thread CPU per packet, write and writeback (what the
//                 recorder's stream callback spends; without the writeback
//                 the kernel's flusher threads write the data later, on
//                 their own CPU, which this does not see)
//   WriteMaxMs    the longest write of a packet
//   WritebackUs   the writeback call, wall time per call
//   FinishSyncMs  SyncNativeFile of the 10 MB file at its end
//
// BM_SyncFinished/dirty:10|1: SyncNativeFile of a finished 10 MB file (the
// time shown; median and p99 over the repetitions), written at full speed
// just before it. dirty:10 - none of it is on the disk yet (a file finished
// without writeback, within the kernel's 30 s); dirty:1 - the first 9 MB
// are already on the disk and only the last 2 s (1 MB) are not, as when the
// recorder finishes a file it has handed on every 2 s.
//
//   bench_record_sync [benchmark flags] [folder=/var/tmp]
//
// The folder must be on the disk to be measured (not tmpfs); its file
// system is printed. Files are made and deleted in a fresh folder below it.
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/NativeFile.h"

namespace {

using namespace talvane;

std::filesystem::path Folder;

constexpr int32_t FrameBytes = 20000;
constexpr int32_t KeyBytes = 60000;
constexpr int KeyEvery = 50;
constexpr int64_t FrameNs = 40'000'000;
// Packets in 2 s of stream: the recorder's writeback interval.
constexpr int WritebackEvery = 50;

std::vector<uint8_t> RandomBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(42);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

const std::vector<uint8_t>& PacketBytes() {
    static const std::vector<uint8_t> bytes = RandomBytes(KeyBytes);
    return bytes;
}

int32_t PacketSize(int64_t frame) { return frame % KeyEvery == 0 ? KeyBytes : FrameBytes; }

int64_t Nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::string NewFilePath() {
    static int serial = 0;
    return (Folder / ("stream-" + std::to_string(++serial) + ".MPG")).string();
}

// Owns one recording file; deletes it when done.
class TScratchFile {
public:
    TScratchFile() : Path(NewFilePath()), File(TNativeFile::Create(Path)) {}
    ~TScratchFile() {
        File.Close();
        (void)DeleteNativeFile(Path);
    }
    bool IsOpen() const { return File.IsOpen(); }
    int Get() const { return File.Get(); }
    // Appends packets at full speed until `bytes` are written; false when a
    // write failed.
    bool Fill(int64_t bytes, int64_t& frame) {
        for (int64_t written = 0; written < bytes; ++frame) {
            const int32_t size = PacketSize(frame);
            if (!AppendNativeFileWhole(File.Get(), PacketBytes().data(), static_cast<size_t>(size))) return false;
            written += size;
        }
        return true;
    }

private:
    std::string Path;
    TNativeFile File;
};

void BM_PacedStream(benchmark::State& state) {
    const bool writeback = state.range(0) != 0;
    TScratchFile file;
    if (!file.IsOpen()) {
        state.SkipWithError("cannot create the file");
        return;
    }
    int64_t frame = 0;
    int64_t cpuNs = 0;
    int64_t writeMaxNs = 0;
    int64_t writebackNs = 0;
    int64_t writebacks = 0;
    int64_t due = Nanoseconds(CLOCK_MONOTONIC);
    for (auto _ : state) {
        due += FrameNs;
        const timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        const int64_t cpu0 = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
        const int64_t wall0 = Nanoseconds(CLOCK_MONOTONIC);
        const int32_t size = PacketSize(frame);
        if (!AppendNativeFileWhole(file.Get(), PacketBytes().data(), static_cast<size_t>(size))) {
            state.SkipWithError("write failed");
            break;
        }
        const int64_t wall1 = Nanoseconds(CLOCK_MONOTONIC);
        writeMaxNs = std::max(writeMaxNs, wall1 - wall0);
        int64_t wall2 = wall1;
        ++frame;
        if (writeback && frame % WritebackEvery == 0) {
            (void)StartNativeFileWriteback(file.Get());
            wall2 = Nanoseconds(CLOCK_MONOTONIC);
            writebackNs += wall2 - wall1;
            ++writebacks;
        }
        cpuNs += Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        state.SetIterationTime(static_cast<double>(wall2 - wall0) / 1e9);
    }
    const int64_t sync0 = Nanoseconds(CLOCK_MONOTONIC);
    (void)SyncNativeFile(file.Get());
    const int64_t sync1 = Nanoseconds(CLOCK_MONOTONIC);
    const double packets = static_cast<double>(std::max<int64_t>(1, frame));
    state.counters["CpuUs"] = static_cast<double>(cpuNs) / 1e3 / packets;
    state.counters["WriteMaxMs"] = static_cast<double>(writeMaxNs) / 1e6;
    state.counters["WritebackUs"] =
        writebacks ? static_cast<double>(writebackNs) / 1e3 / static_cast<double>(writebacks) : 0.0;
    state.counters["FinishSyncMs"] = static_cast<double>(sync1 - sync0) / 1e6;
}

void BM_SyncFinished(benchmark::State& state) {
    constexpr int64_t FileBytes = 10 << 20;
    const int64_t dirtyBytes = state.range(0) << 20;
    for (auto _ : state) {
        TScratchFile file;
        int64_t frame = 0;
        bool ok = file.IsOpen() && file.Fill(FileBytes - dirtyBytes, frame);
        if (ok && dirtyBytes < FileBytes) ok = SyncNativeFile(file.Get());
        if (ok) ok = file.Fill(dirtyBytes, frame);
        if (!ok) {
            state.SkipWithError("cannot write the file");
            break;
        }
        const int64_t sync0 = Nanoseconds(CLOCK_MONOTONIC);
        if (!SyncNativeFile(file.Get())) {
            state.SkipWithError("sync failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(Nanoseconds(CLOCK_MONOTONIC) - sync0) / 1e9);
    }
}

double P99(const std::vector<double>& values) {
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(sorted.size())));
    return sorted[std::max<size_t>(rank, 1) - 1];
}

BENCHMARK(BM_PacedStream)
    ->ArgName("writeback")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(500)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncFinished)
    ->ArgName("dirty")
    ->Arg(10)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", P99)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path parent = argc > 1 ? argv[1] : "/var/tmp";
    std::string pattern = (parent / "talvane-sync-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror(pattern.c_str());
        return 1;
    }
    Folder = pattern;
    struct statfs info {};
    if (statfs(Folder.c_str(), &info) == 0)
        std::printf("folder %s, file system type 0x%lx%s\n", Folder.c_str(), static_cast<unsigned long>(info.f_type),
                    info.f_type == 0x01021994 ? " (tmpfs: not a disk)" : "");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder);
    return 0;
}
