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
//   bench_alarm_buffer --benchmark_counters_tabular=true
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Unit/AlarmFile.h"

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

BENCHMARK(BM_Memcpy)->Arg(2048)->Arg(20480)->Arg(204800);
BENCHMARK(BM_AlarmAddFlush)
    ->Args({2048, 0})
    ->Args({20480, 0})
    ->Args({204800, 0})
    ->Args({2048, 1})
    ->Args({20480, 1})
    ->Args({204800, 1});
BENCHMARK(BM_KernelWrite)->Arg(2048)->Arg(20480)->Arg(204800);

}  // namespace

BENCHMARK_MAIN();
