// Pre-alarm buffer throughput: packets kept by AddPacket and written out by
// Flush, beside a plain memcpy of the same bytes in the same run.
//
// Every measured byte takes the slow road: copied into the ring, then
// written from it to the file on the alarm. A cycle is one group of
// pictures (a start point and what follows, as many as the ring holds, at
// most 149), then the alarm; the packet of the post-alarm span after it
// costs time but is not counted, so the figure errs low.
//
// Targets: /dev/null (the buffer's own cost plus one write call per packet)
// and a file in /dev/shm rewound each cycle (adds the kernel's copy into the
// page cache, as a real disk write would). BM_KernelWrite writes the same
// bytes to the same kind of /dev/shm file with no buffer at all (gathered,
// like Flush), so the /dev/shm figure can be set beside what the kernel's
// copy alone allows.
//
// BM_RingMemory: the memory a channel's ring holds with 30 s of pre-record
// (PreAlarmSizeOf: 31 s of history, the ring first sized for 4 Mbit/s) after
// 120 s of a 25 fps stream without an alarm, timed by the packs' clock
// (40 ms a frame), a key frame every 50 frames (2 s). At 4 Mbit/s the
// frames are 20 kB and the key frames 60 kB; at 16 Mbit/s four times that.
// Counters at the end of each feed: CapacityMB (the ring's storage),
// UsedMB (what it holds), CutPackets (history dropped at the 64 MB bound)
// and KeepPerSecond (packets fed per second of CPU, into a ring of fresh
// pages each time, so its first filling and growth are counted); and
// HeldLeastS / HeldMostS, the seconds of stream from the oldest packet held
// to the newest, least and most over the second minute; LongestKeepMs, the
// longest one packet took (wall time; a growth of the ring falls on one).
// BM_RingKeep: the same stream once the ring is full and steady (every
// packet kept, the oldest key-frame interval let go): KeepPerSecond and
// bytes per second.
//
//   bench_alarm_buffer --benchmark_counters_tabular=true
#include <fcntl.h>
#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Unit/AlarmFile.h"
#include "app/channel_table/PreRecord.h"
#include "config/Config.h"

namespace {

using talvane::TAlarmFile;

constexpr int32_t StartPoint = 0;
constexpr int32_t NotStartPoint = -2;

std::vector<uint8_t> RandomBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(42);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

int PacketsPerCycle(int size) {
    return std::min(149, TAlarmFile::RingBytes / (size + TAlarmFile::EntryHeaderBytes));
}

int OpenTarget(int target) {
    if (target == 0) return open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::string path = "/dev/shm/talvane-bench-" + std::to_string(getpid());
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    unlink(path.c_str());
    return file;
}

void BM_AlarmAddFlush(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int target = static_cast<int>(state.range(1));
    const auto packet = RandomBytes(static_cast<size_t>(size));
    const int file = OpenTarget(target);
    if (file < 0) {
        state.SkipWithError("cannot open the target");
        return;
    }
    const int perCycle = PacketsPerCycle(size);

    TAlarmFile buffer;
    buffer.Reset();
    // Every kept packet is history; a post-alarm span of one packet, so the
    // buffer keeps again right after it.
    buffer.SetLimits(1 << 30, 1);
    int64_t ms = 0;

    for (auto _ : state) {
        for (int i = 0; i < perCycle; ++i)
            buffer.AddPacket(file, packet.data(), size, i == 0 ? 1 : 2,
                             i == 0 ? StartPoint : NotStartPoint, ms += 40);
        buffer.Flush(file);
        buffer.AddPacket(file, packet.data(), size, 2, NotStartPoint, ms += 40);  // the span
        if (target != 0) (void)lseek(file, 0, SEEK_SET);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{perCycle} * size);
    state.SetLabel(target == 0 ? "/dev/null" : "/dev/shm");
    close(file);
}

void BM_Memcpy(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const auto packet = RandomBytes(static_cast<size_t>(size));
    std::vector<uint8_t> ring(TAlarmFile::RingBytes);
    const int perCycle = PacketsPerCycle(size);
    for (auto _ : state) {
        size_t at = 0;
        for (int i = 0; i < perCycle; ++i) {
            std::memcpy(ring.data() + at, packet.data(), static_cast<size_t>(size));
            at += static_cast<size_t>(size) + TAlarmFile::EntryHeaderBytes;
        }
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{perCycle} * size);
}

void BM_KernelWrite(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const auto packet = RandomBytes(static_cast<size_t>(size));
    const int file = OpenTarget(1);
    if (file < 0) {
        state.SkipWithError("cannot open the target");
        return;
    }
    const int perCycle = PacketsPerCycle(size);
    std::vector<iovec> pieces(static_cast<size_t>(perCycle),
                              iovec{const_cast<uint8_t*>(packet.data()), static_cast<size_t>(size)});
    const ssize_t cycleBytes = ssize_t{perCycle} * size;
    for (auto _ : state) {
        if (pwritev(file, pieces.data(), perCycle, 0) != cycleBytes) {
            state.SkipWithError("short write");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{perCycle} * size);
    state.SetLabel("/dev/shm");
    close(file);
}

// A 25 fps stream at `megabitsPerSecond` (4 or 16): frames of 20 kB per
// 4 Mbit/s, a key frame three times as large every 50 frames.
class TStream {
public:
    static constexpr int KeyEvery = 50;
    static constexpr int FrameMs = 40;

    explicit TStream(int megabitsPerSecond)
        : FrameBytes(20000 * megabitsPerSecond / 4), KeyBytes(3 * FrameBytes),
          Bytes(RandomBytes(static_cast<size_t>(KeyBytes))) {}
    bool IsKey(int64_t frame) const { return frame % KeyEvery == 0; }
    int32_t Size(int64_t frame) const { return IsKey(frame) ? KeyBytes : FrameBytes; }
    void Feed(TAlarmFile& buffer, int64_t frame) const {
        const bool key = IsKey(frame);
        buffer.AddPacket(-1, Bytes.data(), Size(frame), key ? 1 : 2, key ? StartPoint : NotStartPoint,
                         frame * FrameMs);
    }
    // Seconds of stream the ring holds when `frames` frames were fed: the
    // newest packets whose entries add up to what it uses.
    double HeldSeconds(const TAlarmFile& buffer, int64_t frames) const {
        int64_t bytes = buffer.UsedByteCount();
        int64_t oldest = frames;
        while (bytes > 0 && oldest > 0) bytes -= Size(--oldest) + TAlarmFile::EntryHeaderBytes;
        return static_cast<double>(frames - 1 - oldest) * FrameMs / 1000;
    }

private:
    int32_t FrameBytes;
    int32_t KeyBytes;
    std::vector<uint8_t> Bytes;
};

// The ring of a channel with 30 s of pre-record, sized and limited as the
// recorder does it (the configured rate left as it comes: 4 Mbit/s assumed).
void PrepareRing(TAlarmFile& buffer) {
    talvane::TDSPConfig config;
    config.PreRecord = true;
    config.PreRecordSeconds = 30;
    const talvane::TPreAlarmSize size = talvane::PreAlarmSizeOf(config);
    (void)buffer.Resize(size.RingBytes);
    buffer.SetLimits(size.HistoryMs, 100);
}

constexpr int64_t FedFrames = 120 * 1000 / TStream::FrameMs;
constexpr double Megabyte = 1 << 20;

// Every ring from fresh pages, as at a recording's start: glibc would
// otherwise hand a freed ring of up to 32 MB back from its heap, its pages
// already touched, and a larger one from new pages.
void UseFreshPages() {
    static const bool set = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
    (void)set;
}

void BM_RingMemory(benchmark::State& state) {
    UseFreshPages();
    const TStream stream(static_cast<int>(state.range(0)));
    // Untimed: the history the ring holds after each packet of the second
    // minute (what an alarm then would write), and the longest a packet
    // took to keep (the ring's growth copies what it holds into new pages,
    // in the stream callback).
    double heldLeast = 1e9;
    double heldMost = 0;
    double longestKeepMs = 0;
    {
        TAlarmFile buffer;
        PrepareRing(buffer);
        for (int64_t frame = 0; frame < FedFrames; ++frame) {
            const auto start = std::chrono::steady_clock::now();
            stream.Feed(buffer, frame);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            longestKeepMs = std::max(longestKeepMs, took.count());
            if (frame < FedFrames / 2) continue;
            const double held = stream.HeldSeconds(buffer, frame + 1);
            heldLeast = std::min(heldLeast, held);
            heldMost = std::max(heldMost, held);
        }
    }
    double capacity = 0;
    double used = 0;
    double cut = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        TAlarmFile buffer;
        PrepareRing(buffer);
        for (int64_t frame = 0; frame < FedFrames; ++frame) {
            stream.Feed(buffer, frame);
            bytes += stream.Size(frame);
        }
        capacity = buffer.CapacityBytes() / Megabyte;
        used = buffer.UsedByteCount() / Megabyte;
        cut = static_cast<double>(buffer.TakeCutPackets());
    }
    state.counters["CapacityMB"] = capacity;
    state.counters["UsedMB"] = used;
    state.counters["HeldLeastS"] = heldLeast;
    state.counters["HeldMostS"] = heldMost;
    state.counters["LongestKeepMs"] = longestKeepMs;
    state.counters["CutPackets"] = cut;
    state.counters["KeepPerSecond"] =
        benchmark::Counter(static_cast<double>(state.iterations() * FedFrames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
    state.SetLabel(std::to_string(state.range(0)) + " Mbit/s");
}

void BM_RingKeep(benchmark::State& state) {
    const TStream stream(static_cast<int>(state.range(0)));
    TAlarmFile buffer;
    PrepareRing(buffer);
    int64_t frame = 0;
    while (frame < FedFrames) stream.Feed(buffer, frame++);
    int64_t bytes = 0;
    for (auto _ : state) {
        stream.Feed(buffer, frame);
        bytes += stream.Size(frame++);
    }
    state.counters["KeepPerSecond"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["CapacityMB"] = buffer.CapacityBytes() / Megabyte;
    state.SetBytesProcessed(bytes);
    state.SetLabel(std::to_string(state.range(0)) + " Mbit/s");
}

BENCHMARK(BM_Memcpy)->Arg(2048)->Arg(20480)->Arg(204800);
BENCHMARK(BM_AlarmAddFlush)
    ->Args({2048, 0})
    ->Args({20480, 0})
    ->Args({204800, 0})
    ->Args({2048, 1})
    ->Args({20480, 1})
    ->Args({204800, 1});
BENCHMARK(BM_KernelWrite)->Arg(2048)->Arg(20480)->Arg(204800);
BENCHMARK(BM_RingMemory)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingKeep)->Arg(4)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
