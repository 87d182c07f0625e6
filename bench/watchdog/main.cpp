// The watchdog's pass, ChkDSPTimerTimer, over 16 recording channels with
// CheckDspStatus on, run on the calling thread as the window's 30-second
// timer runs it on the UI thread. For each channel the pass takes the
// channel's lock, hashes SnapshotData and LatestData (500,000 bytes each,
// SHA-1) and, when they differ, copies LatestData over SnapshotData. Goal:
// a pass under 20 ms (wall time: what the UI thread is held for).
//
//   BM_WatchdogPass/changed     every channel's LatestData changed since the
//                               last pass (streams flowing: the usual case);
//                               no packet arrives meanwhile
//   BM_WatchdogPass/unchanged   nothing changed (a stall being counted; the
//                               count is put back so no channel is reset)
//   BM_WatchdogPassWhileRecording
//                               the fake board's 16 threads deliver 25
//                               packets/s of 20,000 bytes to every channel
//                               during the passes (the stream routine copies
//                               each into LatestData under the same lock)
//
//   bench_watchdog [--benchmark_repetitions=5] [other Google Benchmark flags]
// Files go to a new folder under /tmp, removed at the end.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/channel_table/Recording.h"
#include "app/channel_table/Watchdog.h"
#include "bench/support/TFakeBoardProgram.h"
#include "bench/support/TPacer.h"
#include "config/Config.h"

namespace {

using namespace talvane;
using namespace talvane::bench;

constexpr int Channels = 16;
std::filesystem::path Folder;

void BM_WatchdogPass(benchmark::State& state) {
    const bool changed = state.range(0) != 0;
    FreshDrive(Folder, "watchdog");
    TFakeBoardProgram program(Channels);
    CmdVCapOpenClick(program.Table);  // recording; no packet is scripted
    for (auto _ : state) {
        for (auto& channel : program.Table.Channel) {
            if (changed) {
                std::lock_guard lock(channel.Lock);
                channel.LatestData()[0] ^= 1;
            }
            channel.StallCount = 0;
        }
        ChkDSPTimerTimer(program.Table);
    }
    state.counters["channels"] = Channels;
}
BENCHMARK(BM_WatchdogPass)
    ->ArgName("changed")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WatchdogPassWhileRecording(benchmark::State& state) {
    FreshDrive(Folder, "watchdog");
    TFakeBoardProgram program(Channels);
    TStreams streams;
    for (int channel = 0; channel < Channels; ++channel) {
        streams.push_back(MakeStream(channel + 1, 250, 20000, 20000));
    }
    CmdVCapOpenClick(program.Table);
    TPacer pacer(program.Board, streams, std::chrono::milliseconds(40));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every channel has packets
    for (auto _ : state) {
        for (auto& channel : program.Table.Channel) channel.StallCount = 0;
        ChkDSPTimerTimer(program.Table);
    }
    state.counters["channels"] = Channels;
}
BENCHMARK(BM_WatchdogPassWhileRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/talvane-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    Folder = pattern;
    {
        std::unique_lock lock(ConfigWriteLock());
        GlobalConfig = TConfig{};
        GlobalConfig.CheckDspStatus = true;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveDrive(Folder, "watchdog");
    std::filesystem::remove_all(Folder);
    return 0;
}
