// The recorder's stream intake against a plain writer of the same shape.
//
// Both writers take their packets from the same in-process fake board: 16
// channels, each delivering on a thread of its own through the registered
// stream callback, the same scripted packets at the same rate. The recorder
// is the program's StreamReadCallback on a channel table brought up by
// StartBoards and started by CmdVCapOpenClick (default settings: continuous
// recording, 100 MB files, no watchdog copy). The plain writer does the
// least any recorder must: it reads the packet through the same library
// call into a buffer of the calling thread (the same room) and writes it
// with one write to the channel's single file in the same folder. What
// separates the two is the recorder's own handling.
//
// 1. Full speed: per channel 250 packets of 2-60 KB over and over, each
//    delivered as soon as the previous callback returned. Capture is
//    started, given 0.2 s to get going on every channel, then MB/s =
//    bytes delivered in a window (1 s) / its wall time; starting and
//    stopping stay outside. Goal: the recorder at 0.95 or more of the plain
//    writer's MB/s. Also the process's CPU time per MB in the window, which
//    other programs on the machine stretch far less than the wall time. A
//    first round is not counted (it warms the page cache and the
//    allocator).
// 2. 25 packets/s of 20,000 bytes per channel (4 Mbit/s), handed to the
//    board on a fixed schedule (TPacer): thread CPU time inside the
//    callback per packet, and the whole process's CPU time per packet (the
//    fake board's threads included, alike for both). Goal: the recorder's
//    CPU per packet at most 1.3 times the plain writer's.
//
// The two alternate within every round (plain first in odd rounds, recorder
// first in even ones), so a change in the machine's load hits both alike.
// Ratios are taken within a round; every figure printed last is the median
// over the rounds.
//
// Usage: bench_intake [folder] [full-speed rounds=15] [seconds a full-speed
//                    measurement=1] [CPU rounds=7] [seconds a CPU measurement=5]
//        (folder default: a new folder under /tmp, removed at the end)
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/channel_table/ChannelHealth.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/StreamIntake.h"
#include "app/mqtt/TMqttClient.h"
#include "bench/support/TFakeBoardProgram.h"
#include "bench/support/TPacer.h"
#include "config/Config.h"
#include "platform/NativeFile.h"

namespace {

using namespace talvane;
using namespace talvane::bench;
using talvane::test::TFakeBoard;
using talvane::test::TFakePacket;
using Clock = std::chrono::steady_clock;

constexpr int Channels = 16;
constexpr auto CpuTick = std::chrono::milliseconds(40);  // 25 packets/s
constexpr auto CpuSettle = std::chrono::seconds(1);
constexpr auto FullSpeedSettle = std::chrono::milliseconds(200);

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

uint64_t FileBytesUnder(const std::string& folder) {
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return bytes;
}

// ---- the plain writer ----

// 16 channels of a fake board of its own, opened and captured through the
// same library calls as the program's, with Callback registered. Start
// opens one file per channel in `drive` and starts capture; Stop stops
// capture (every delivery thread joined) and closes the files.
class TPlainWriter {
public:
    TPlainWriter(std::string drive, TMStreamReadCallback callback)
        : Sdk(Board.Functions()), Drive(std::move(drive)) {
        Board.TotalDSPs = Channels;
        Files.fill(-1);
        Sdk.MP4Sys_InitDSPs();
        for (int channel = 0; channel < Channels; ++channel) {
            Handles[channel] = Sdk.MP4Sys_ChannelOpen(channel);
        }
        Sdk.MP4Sys_RegisterStreamReadCallback(callback, this);
    }
    ~TPlainWriter() {
        Stop();
        for (const TMChannelHandle h : Handles) Sdk.MP4Sys_ChannelClose(h);
        Sdk.MP4Sys_DeInitDSPs();
    }
    TPlainWriter(const TPlainWriter&) = delete;
    TPlainWriter& operator=(const TPlainWriter&) = delete;

    void Start() {
        for (int channel = 0; channel < Channels; ++channel) {
            const std::string path = Drive + "/plain-" + std::to_string(channel) + ".MPG";
            Files[channel] = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            Sdk.MP4Sys_StartVideoCapture(Handles[channel]);
        }
        Started = true;
    }
    void Stop() {
        if (!Started) return;
        for (int channel = 0; channel < Channels; ++channel) {
            Sdk.MP4Sys_StopVideoCapture(Handles[channel]);
            if (Files[channel] >= 0) close(Files[channel]);
            Files[channel] = -1;
        }
        Started = false;
    }

    // The plain stream callback: read, then one write.
    static int32_t Callback(int32_t channel, void* context) noexcept {
        auto& writer = *static_cast<TPlainWriter*>(context);
        thread_local const std::unique_ptr<uint8_t[]> buffer =
            std::make_unique<uint8_t[]>(PacketRoomBytes);  // zero-filled, as the recorder's
        int32_t length = PacketRoomBytes;
        int32_t kind = 0;
        const int32_t result =
            writer.Sdk.MP4Sys_ReadStreamData(writer.Handles[channel], buffer.get(), &length, &kind);
        if (result == TM_READ_NOTHING || length < 0 || length > PacketRoomBytes) return 0;
        (void)WriteNativeFile(writer.Files[channel], buffer.get(), static_cast<size_t>(length));
        return 0;
    }

    TFakeBoard Board;
    TTmSdk Sdk;

private:
    std::string Drive;
    std::array<TMChannelHandle, Channels> Handles{};
    std::array<int, Channels> Files{};
    bool Started = false;
};

// ---- CPU time inside the callback ----

std::atomic<uint64_t> CallbackNanos{0};
std::atomic<uint64_t> CallbackCalls{0};

// `Inner` wrapped to add its own thread's CPU time to the counters.
template <TMStreamReadCallback Inner>
int32_t Metered(int32_t channel, void* context) {
    const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    Inner(channel, context);
    const double after = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    CallbackNanos += static_cast<uint64_t>((after - before) * 1e9);
    CallbackCalls += 1;
    return 0;
}

// ---- one measurement of each kind, for either writer ----

struct TThroughput {
    double StartSeconds = 0;  // until capture was started on every channel
    double Seconds = 0;       // the measured window
    uint64_t Delivered = 0;   // bytes the board handed over in the window
    double CpuSeconds = 0;    // of the whole process in the window
    double MBs() const { return Delivered / 1048576.0 / Seconds; }
    // Process CPU time per delivered MB: unlike MB/s, not stretched by
    // other programs taking the cores meanwhile.
    double CpuMillisPerMB() const { return CpuSeconds * 1e3 / (Delivered / 1048576.0); }
};

struct TCpu {
    double PacketsPerSecond = 0;  // per channel
    double CallbackMicros = 0;    // thread CPU inside the callback, per packet
    double ProcessMicros = 0;     // the whole process, per packet
    double ProcessPercent = 0;    // of one core
};

uint64_t DeliveredBytes(const TFakeBoard& board) {
    uint64_t bytes = 0;
    for (int channel = 0; channel < Channels; ++channel) bytes += board.DeliveredBytes(channel);
    return bytes;
}

// Calls `start` (which starts capture on `board`), lets every channel get
// going, then counts what the board delivered during `window`; `stop` ends
// capture and finishes the files. Start and stop stay outside the window:
// the figure is the steady flow of 16 busy channels.
TThroughput MeasureFullSpeed(TFakeBoard& board, const std::function<void()>& start,
                             const std::function<void()>& stop, const std::string& drive,
                             std::chrono::duration<double> window) {
    TThroughput run;
    const auto began = Clock::now();
    start();
    run.StartSeconds = Seconds(Clock::now() - began);
    std::this_thread::sleep_for(FullSpeedSettle);
    const uint64_t bytesBefore = DeliveredBytes(board);
    const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto windowBegan = Clock::now();
    std::this_thread::sleep_for(window);
    const uint64_t bytesAfter = DeliveredBytes(board);
    const double cpuAfter = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    run.Seconds = Seconds(Clock::now() - windowBegan);
    stop();
    run.Delivered = bytesAfter - bytesBefore;
    run.CpuSeconds = cpuAfter - cpuBefore;
    const uint64_t all = DeliveredBytes(board);
    const uint64_t inFiles = FileBytesUnder(drive);
    if (inFiles < all) {
        std::fprintf(stderr, "only %llu of %llu delivered bytes are in the files\n",
                     static_cast<unsigned long long>(inFiles),
                     static_cast<unsigned long long>(all));
    }
    return run;
}

// Lets capture (already started) settle, then measures for `seconds`.
TCpu MeasureCpu(double seconds) {
    std::this_thread::sleep_for(CpuSettle);
    const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const uint64_t callsBefore = CallbackCalls, nanosBefore = CallbackNanos;
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
    const double wall = Seconds(Clock::now() - began);
    const double calls = static_cast<double>(CallbackCalls - callsBefore);
    const double nanos = static_cast<double>(CallbackNanos - nanosBefore);
    TCpu result;
    result.PacketsPerSecond = calls / wall / Channels;
    result.CallbackMicros = nanos / 1e3 / calls;
    result.ProcessMicros = cpu * 1e6 / calls;
    result.ProcessPercent = cpu / wall * 100;
    return result;
}

// The streams over and over, each packet as soon as the previous callback
// returned.
void LoopChannels(TFakeBoard& board, const TStreams& streams) {
    for (int channel = 0; channel < Channels; ++channel)
        board.SetScript(channel, streams[channel], true);
}

TThroughput RecorderThroughput(const std::filesystem::path& folder, const TStreams& streams,
                               double window) {
    const std::string drive = FreshDrive(folder, "recorder");
    TThroughput run;
    {
        TFakeBoardProgram program(Channels);
        LoopChannels(program.Board, streams);
        run = MeasureFullSpeed(
            program.Board, [&] { CmdVCapOpenClick(program.Table); },
            [&] { CmdVCapCloseClick(program.Table); }, drive,
            std::chrono::duration<double>(window));
    }
    RemoveDrive(folder, "recorder");
    return run;
}

TThroughput PlainThroughput(const std::filesystem::path& folder, const TStreams& streams,
                            double window) {
    const std::string drive = FreshDrive(folder, "plain");
    TThroughput run;
    {
        TPlainWriter writer(drive, &TPlainWriter::Callback);
        LoopChannels(writer.Board, streams);
        run = MeasureFullSpeed(
            writer.Board, [&] { writer.Start(); }, [&] { writer.Stop(); }, drive,
            std::chrono::duration<double>(window));
    }
    RemoveDrive(folder, "plain");
    return run;
}

// With TALVANE_BENCH_MQTT_PORT=<port> the recorder's CPU runs also report
// events and the 16 channels' health (Interval 1 s) to a broker on
// 127.0.0.1:<port>, so runs with and without show what MQTT adds.
std::unique_ptr<TMqttClient> MqttIfAsked(TChannelTable& table) {
    const char* port = std::getenv("TALVANE_BENCH_MQTT_PORT");
    if (!port) return nullptr;
    TMqttSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = std::atoi(port);
    settings.Topic = "bench/intake";
    settings.IntervalSeconds = 1;
    return std::make_unique<TMqttClient>(settings, [&table] {
        std::vector<TChannelHealth> sample;
        for (int32_t channel = 0; channel < Channels; ++channel)
            sample.push_back(ReadChannelHealth(table, channel));
        return sample;
    });
}

TCpu RecorderCpu(const std::filesystem::path& folder, const TStreams& streams, double seconds) {
    const std::string drive = FreshDrive(folder, "recorder-cpu");
    TCpu result;
    {
        TFakeBoardProgram program(Channels);
        program.Board.RegisterStreamReadCallback(&Metered<&StreamReadCallback>, &program.Table);
        const auto mqtt = MqttIfAsked(program.Table);
        CmdVCapOpenClick(program.Table);
        TPacer pacer(program.Board, streams, CpuTick);
        result = MeasureCpu(seconds);
    }
    RemoveDrive(folder, "recorder-cpu");
    return result;
}

TCpu PlainCpu(const std::filesystem::path& folder, const TStreams& streams, double seconds) {
    const std::string drive = FreshDrive(folder, "plain-cpu");
    TCpu result;
    {
        TPlainWriter writer(drive, &Metered<&TPlainWriter::Callback>);
        writer.Start();
        TPacer pacer(writer.Board, streams, CpuTick);
        result = MeasureCpu(seconds);
    }
    RemoveDrive(folder, "plain-cpu");
    return result;
}

const char* Met(bool met) { return met ? "met" : "NOT met"; }

// One round: the plain writer's run and the recorder's, plain first in odd
// rounds and the recorder first in even ones.
template <class TResult>
std::pair<TResult, TResult> AlternatingRound(int round, const std::function<TResult()>& plain,
                                             const std::function<TResult()>& recorder) {
    std::pair<TResult, TResult> result;
    if (round % 2) {
        result.first = plain();
        result.second = recorder();
    } else {
        result.second = recorder();
        result.first = plain();
    }
    return result;
}

const char* FirstOf(int round) { return round % 2 ? "plain" : "recorder"; }

template <class TValues>
void PrintSpread(const char* what, const TValues& values, const char* goal, bool met) {
    std::printf("  median %s %.3f (min %.3f, max %.3f)", what, Median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
    if (goal) std::printf(", goal %s: %s", goal, Met(met));
    std::printf("\n");
}

void ThroughputRounds(const std::filesystem::path& folder, int rounds, double window) {
    TStreams streams;
    for (int channel = 0; channel < Channels; ++channel) {
        streams.push_back(MakeStream(channel + 1, 250, 2000, 60000));
    }
    std::printf(
        "Full speed: %d channels, packets of 2-60 KB as fast as they are taken, %.1f s a "
        "measurement, "
        "folder %s\n",
        Channels, window, folder.c_str());
    const std::function<TThroughput()> plainRun = [&] {
        return PlainThroughput(folder, streams, window);
    };
    const std::function<TThroughput()> recorderRun = [&] {
        return RecorderThroughput(folder, streams, window);
    };
    // The first writes of a process pay for warming the page cache and the
    // allocator; a round that is not counted takes that cost.
    (void)AlternatingRound(1, plainRun, recorderRun);
    std::vector<double> recorderMBs, plainMBs, ratios, recorderCpu, plainCpu, cpuRatios;
    for (int round = 1; round <= rounds; ++round) {
        const auto [plain, recorder] = AlternatingRound(round, plainRun, recorderRun);
        recorderMBs.push_back(recorder.MBs());
        plainMBs.push_back(plain.MBs());
        ratios.push_back(recorder.MBs() / plain.MBs());
        recorderCpu.push_back(recorder.CpuMillisPerMB());
        plainCpu.push_back(plain.CpuMillisPerMB());
        cpuRatios.push_back(recorder.CpuMillisPerMB() / plain.CpuMillisPerMB());
        std::printf(
            "  round %2d (%s first): recorder %4.0f MB/s, %.3f ms CPU/MB, started in %.1f ms; "
            "plain %4.0f MB/s, %.3f ms CPU/MB, started in %.1f ms; ratio %.3f, CPU ratio %.3f\n",
            round, FirstOf(round), recorder.MBs(), recorder.CpuMillisPerMB(),
            recorder.StartSeconds * 1e3, plain.MBs(), plain.CpuMillisPerMB(),
            plain.StartSeconds * 1e3, ratios.back(), cpuRatios.back());
    }
    std::printf("  median MB/s: recorder %.0f, plain %.0f\n", Median(recorderMBs),
                Median(plainMBs));
    PrintSpread("MB/s ratio recorder / plain", ratios, ">= 0.95", Median(ratios) >= 0.95);
    std::printf("  median process CPU per MB: recorder %.3f ms, plain %.3f ms\n",
                Median(recorderCpu), Median(plainCpu));
    PrintSpread("CPU-per-MB ratio recorder / plain", cpuRatios, nullptr, false);
}

void CpuRounds(const std::filesystem::path& folder, int rounds, double seconds) {
    TStreams streams;
    for (int channel = 0; channel < Channels; ++channel) {
        streams.push_back(MakeStream(channel + 100, 250, 20000, 20000));
    }
    std::printf("CPU: %d channels x 25 packets/s x 20,000 bytes (4 Mbit/s), %.1f s a measurement\n",
                Channels, seconds);
    const std::function<TCpu()> plainRun = [&] { return PlainCpu(folder, streams, seconds); };
    const std::function<TCpu()> recorderRun = [&] { return RecorderCpu(folder, streams, seconds); };
    std::vector<double> recorderCallback, plainCallback, callbackRatios;
    std::vector<double> recorderProcess, plainProcess, processRatios;
    for (int round = 1; round <= rounds; ++round) {
        const auto [plain, recorder] = AlternatingRound(round, plainRun, recorderRun);
        recorderCallback.push_back(recorder.CallbackMicros);
        plainCallback.push_back(plain.CallbackMicros);
        callbackRatios.push_back(recorder.CallbackMicros / plain.CallbackMicros);
        recorderProcess.push_back(recorder.ProcessMicros);
        plainProcess.push_back(plain.ProcessMicros);
        processRatios.push_back(recorder.ProcessMicros / plain.ProcessMicros);
        std::printf(
            "  round %2d (%s first): callback CPU per packet recorder %.1f us, plain %.1f us, "
            "ratio %.2f; "
            "process CPU per packet recorder %.1f us (%.1f %% of a core), plain %.1f us (%.1f %%); "
            "packets/s per channel %.1f / %.1f\n",
            round, FirstOf(round), recorder.CallbackMicros, plain.CallbackMicros,
            callbackRatios.back(), recorder.ProcessMicros, recorder.ProcessPercent,
            plain.ProcessMicros, plain.ProcessPercent, recorder.PacketsPerSecond,
            plain.PacketsPerSecond);
    }
    std::printf("  median callback CPU per packet: recorder %.1f us, plain %.1f us\n",
                Median(recorderCallback), Median(plainCallback));
    PrintSpread("callback CPU ratio recorder / plain", callbackRatios, "<= 1.3",
                Median(callbackRatios) <= 1.3);
    std::printf("  median process CPU per packet: recorder %.1f us, plain %.1f us\n",
                Median(recorderProcess), Median(plainProcess));
    PrintSpread("process CPU ratio recorder / plain", processRatios, nullptr, false);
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
    const int fullSpeedRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const double window = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 1.0;
    const int cpuRounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
    const double seconds = argc > 5 ? std::max(1.0, std::atof(argv[5])) : 5.0;
    {
        std::unique_lock lock(ConfigWriteLock());
        GlobalConfig = TConfig{};
    }

    ThroughputRounds(folder, fullSpeedRounds, window);
    CpuRounds(folder, cpuRounds, seconds);
    if (argc <= 1) std::filesystem::remove_all(folder);
    return 0;
}
