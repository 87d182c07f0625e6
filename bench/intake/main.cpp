// Stream intake benchmarks.
//
// 1. Throughput: 16 channels of the fake board push pre-made packets (mixed
//    2-60 KB) as fast as StreamReadCallback takes them, recording to a real
//    folder; then a plain loop writes the same packets, one write() each,
//    into 16 files of the same folder. Both land in the page cache the same
//    way; the goal is a recorder at 0.9 or more of the plain loop's MB/s.
// 2. CPU: 16 channels at 25 packets/s of 20,000 bytes (4 Mbit/s each):
//    thread CPU time spent inside the callback per packet, and the whole
//    process's CPU time per packet.
//
// Usage: bench_intake [folder]   (default: a new folder under /tmp)
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/channel_table/ChannelStartup.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/StreamIntake.h"
#include "app/channel_table/TChannelTable.h"
#include "config/Config.h"
#include "platform/DriveMap.h"
#include "support/TFakeBoard.h"

namespace {

using namespace talvane;
using namespace talvane::test;
using Clock = std::chrono::steady_clock;

constexpr int Channels = 16;

class TQuietPort : public TWindowPort {
public:
    void SetRecordIndicator(int, int) override {}
    void EnableRecordIndicator(int) override {}
    void RequestRepaint() override {}
    void ShowError(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); }
    void StartChannelPreview(int) override {}
    void StopAllPreviews() override {}
    void SetChkDSPTimerEnabled(bool) override {}
};

std::vector<TFakePacket> MakeStream(uint32_t seed, int count, size_t minBytes, size_t maxBytes) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(minBytes, maxBytes);
    std::vector<TFakePacket> packets;
    packets.push_back(MakePacket(TM_PACKET_HEADER, TM_READ_START_POINT, 64, seed));
    for (int i = 0; i < count; ++i) {
        const bool key = i % 25 == 0;
        packets.push_back(MakePacket(key ? TM_PACKET_KEY_FRAME : TM_PACKET_P_FRAME,
                                     key ? TM_READ_START_POINT : TM_READ_CONTINUING, size(random),
                                     seed * 100000 + i));
    }
    return packets;
}

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

struct TRun {
    double Seconds = 0;
    uint64_t Bytes = 0;
    double MBs() const { return Bytes / 1048576.0 / Seconds; }
};

// A fresh drive D in `folder` for every run, so runs do not see each
// other's files.
std::string FreshDrive(const std::filesystem::path& folder, const char* name) {
    const auto drive = folder / name;
    std::filesystem::remove_all(drive);
    std::filesystem::create_directories(drive);
    TDriveMap map;
    map.Set('D', drive.string());
    SetDriveMap(map);
    return drive.string();
}

TRun RecorderRun(const std::filesystem::path& folder, const std::vector<std::vector<TFakePacket>>& streams) {
    FreshDrive(folder, "recorder");
    TFakeBoard board;
    board.TotalDSPs = Channels;
    TTmSdk sdk(board.Functions());
    TQuietPort port;
    TChannelTable table(sdk, port);
    table.Sleep = [](std::chrono::milliseconds) {};
    StartBoards(table);
    for (int channel = 0; channel < Channels; ++channel) board.SetScript(channel, streams[channel]);

    const auto began = Clock::now();
    CmdVCapOpenClick(table);
    for (int channel = 0; channel < Channels; ++channel) board.WaitScriptDone(channel, std::chrono::minutes(5));
    const auto ended = Clock::now();
    CmdVCapCloseClick(table);
    ShutdownBoards(table);

    TRun run;
    run.Seconds = Seconds(ended - began);
    for (int channel = 0; channel < Channels; ++channel) run.Bytes += board.DeliveredBytes(channel);
    return run;
}

TRun PlainLoopRun(const std::filesystem::path& folder, const std::vector<std::vector<TFakePacket>>& streams) {
    const std::string drive = FreshDrive(folder, "plain");
    std::vector<int> files;
    const auto began = Clock::now();
    for (int channel = 0; channel < Channels; ++channel) {
        const std::string path = drive + "/plain-" + std::to_string(channel) + ".MPG";
        files.push_back(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    }
    TRun run;
    const size_t count = streams[0].size();
    for (size_t i = 0; i < count; ++i) {
        for (int channel = 0; channel < Channels; ++channel) {
            const auto& bytes = streams[channel][i].Bytes;
            if (write(files[channel], bytes.data(), bytes.size()) > 0) run.Bytes += bytes.size();
        }
    }
    for (int file : files) close(file);
    run.Seconds = Seconds(Clock::now() - began);
    return run;
}

// The callback wrapped to measure the CPU time of its own thread.
std::atomic<uint64_t> CallbackNanos{0};
std::atomic<uint64_t> CallbackCalls{0};

int32_t MeasuredCallback(int32_t channel, void* context) {
    const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    StreamReadCallback(channel, context);
    const double after = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    CallbackNanos += static_cast<uint64_t>((after - before) * 1e9);
    CallbackCalls += 1;
    return 0;
}

void CpuRun(const std::filesystem::path& folder, double seconds) {
    FreshDrive(folder, "cpu");
    TFakeBoard board;
    board.TotalDSPs = Channels;
    TTmSdk sdk(board.Functions());
    TQuietPort port;
    TChannelTable table(sdk, port);
    table.Sleep = [](std::chrono::milliseconds) {};
    StartBoards(table);
    board.RegisterStreamReadCallback(&MeasuredCallback, &table);
    const int perChannel = static_cast<int>(seconds * 25) + 10;
    for (int channel = 0; channel < Channels; ++channel) {
        board.SetScript(channel, MakeStream(channel + 100, perChannel, 20000, 20000), true);
        board.SetDeliveryInterval(channel, std::chrono::milliseconds(40));
    }

    CmdVCapOpenClick(table);
    const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const uint64_t callsBefore = CallbackCalls, nanosBefore = CallbackNanos;
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
    const double wall = Seconds(Clock::now() - began);
    const uint64_t calls = CallbackCalls - callsBefore;
    const uint64_t nanos = CallbackNanos - nanosBefore;
    CmdVCapCloseClick(table);
    ShutdownBoards(table);

    std::printf("CPU at 25 packets/s x 20,000 bytes (4 Mbit/s), %d channels, %.1f s:\n", Channels, wall);
    std::printf("  packets %llu (%.1f per second per channel)\n", (unsigned long long)calls,
                calls / wall / Channels);
    std::printf("  inside the callback: %.1f us CPU per packet\n", nanos / 1e3 / calls);
    std::printf("  whole process (fake board threads included): %.1f us CPU per packet, %.2f %% of one core\n",
                cpu * 1e6 / calls, cpu / wall * 100);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
        std::filesystem::create_directories(folder);
    } else {
        char pattern[] = "/tmp/talvane-bench-XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        folder = pattern;
    }
    {
        std::unique_lock lock(ConfigWriteLock());
        GlobalConfig = TConfig{};
    }

    std::vector<std::vector<TFakePacket>> streams;
    for (int channel = 0; channel < Channels; ++channel) {
        streams.push_back(MakeStream(channel + 1, 1000, 2000, 60000));
    }

    std::printf("Intake throughput, %d channels, mixed 2-60 KB packets, folder %s\n", Channels,
                folder.c_str());
    std::vector<double> ratios;
    for (int round = 1; round <= 3; ++round) {
        const TRun plain = PlainLoopRun(folder, streams);
        const TRun recorder = RecorderRun(folder, streams);
        ratios.push_back(recorder.MBs() / plain.MBs());
        std::printf("  round %d: recorder %.0f MB/s (%.1f MB in %.3f s), plain loop %.0f MB/s, ratio %.2f\n",
                    round, recorder.MBs(), recorder.Bytes / 1048576.0, recorder.Seconds, plain.MBs(),
                    ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  median ratio %.2f (goal >= 0.90)\n", ratios[ratios.size() / 2]);

    CpuRun(folder, 8.0);
    std::filesystem::remove_all(folder / "recorder");
    std::filesystem::remove_all(folder / "plain");
    std::filesystem::remove_all(folder / "cpu");
    if (argc <= 1) std::filesystem::remove_all(folder);
    return 0;
}
