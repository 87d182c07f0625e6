// The RTSP service inside the recorder, on the in-process fake board of the
// tests fed the packets of a real recording (made by the board library, so
// the clients decode real MPEG-4), 16 channels at 25 packets/s each
// (TPacer), recorded by the program's StreamReadCallback with the service's
// tap attached, as the program runs them.
//
//   callback: thread CPU time inside the stream callback per packet (what
//     recording costs the board threads) with 32 clients watching (two per
//     channel, `ffmpeg -c copy` over TCP) and with none, the service running
//     in both. Rounds alternate which comes first; the ratio is taken within
//     a round and its median printed. Goal: with clients at most 1.1 times
//     without. The whole process's CPU per packet is printed beside it (it
//     holds the service's own work for the clients).
//   latency: from the moment a video packet of channel 1 reaches the tap
//     (inside the stream callback) to the moment an in-process GStreamer
//     client (rtspsrc latency=0 ! rtpmp4vdepay ! appsink) holds the frame,
//     matched by the frame's last bytes. Median, 99th percentile and worst
//     over the measured frames. Goal: median and p99 under 100 ms.
//
// Usage: bench_rtsp <recording.MPG> callback [rounds=5] [seconds=10]
//        bench_rtsp <recording.MPG> latency [seconds=20] [tcp|udp]
// The recording must hold more packets than a measurement uses (25 per
// second plus 5 s): it is played from the start for every measurement.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/channel_table/StreamIntake.h"
#include "app/channel_table/Recording.h"
#include "bench/rtsp/RecordingPackets.h"
#include "bench/support/TFakeBoardProgram.h"
#include "bench/support/TPacer.h"
#include "capture/tmsdk_abi.h"
#include "config/Config.h"
#include "net/rtsp/TRtspService.h"

extern char** environ;

namespace {

using namespace talvane;
using namespace talvane::bench;
using Clock = std::chrono::steady_clock;

constexpr int Channels = 16;
constexpr auto Tick = std::chrono::milliseconds(40);  // 25 packets/s
constexpr auto Settle = std::chrono::seconds(4);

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

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[at];
}

std::atomic<uint64_t> CallbackNanos{0};
std::atomic<uint64_t> CallbackCalls{0};

int32_t MeteredCallback(int32_t channel, void* context) {
    const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    StreamReadCallback(channel, context);
    const double after = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    CallbackNanos += static_cast<uint64_t>((after - before) * 1e9);
    CallbackCalls += 1;
    return 0;
}

// The service on a free loopback port, anyone may watch (no users).
std::unique_ptr<net::TRtspService> StartService() {
    TNetworkSettings settings;
    settings.ClientAuth = false;
    settings.ListenAddress = "127.0.0.1";
    settings.ServicePort = 0;  // any free port
    std::string error;
    auto service = net::TRtspService::Start(settings, net::TUserStore{}, &error);
    if (!service) std::fprintf(stderr, "bench_rtsp: the service did not start: %s\n", error.c_str());
    return service;
}

std::string ChannelUrl(int port, int channel) {
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/ch" + std::to_string(channel + 1);
}

// External clients, killed by the destructor.
class TClients {
public:
    void Add(const std::string& url) {
        const std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-v", "quiet", "-rtsp_transport", "tcp",
                                                    "-i", url, "-c", "copy", "-f", "null", "-"};
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) Pids.push_back(pid);
    }
    ~TClients() {
        // SIGKILL: an ffmpeg blocked in a read ignores SIGTERM.
        for (const pid_t pid : Pids) kill(pid, SIGKILL);
        for (const pid_t pid : Pids) waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> Pids;
};

struct TCpu {
    double CallbackMicros = 0;  // thread CPU inside the callback per packet
    double ProcessMicros = 0;   // the whole process per packet
    double PacketsPerSecond = 0;
};

// One measurement: the program recording 16 channels with the service's tap
// attached, `clientsPerChannel` ffmpeg clients on every channel.
TCpu MeasureCallback(const std::filesystem::path& folder, const TStreams& streams, int clientsPerChannel,
                     double seconds) {
    const std::string drive = FreshDrive(folder, "rtsp-callback");
    TCpu result;
    {
        auto service = StartService();
        if (!service) std::exit(1);
        TFakeBoardProgram program(Channels);
        program.Board.RegisterStreamReadCallback(&MeteredCallback, &program.Table);
        program.Table.Tap.store(service.get());
        service->ServeChannels(Channels);
        CmdVCapOpenClick(program.Table);
        TPacer pacer(program.Board, streams, Tick);
        TClients clients;
        for (int i = 0; i < clientsPerChannel; ++i)
            for (int channel = 0; channel < Channels; ++channel) clients.Add(ChannelUrl(service->Port(), channel));
        std::this_thread::sleep_for(Settle);
        const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const uint64_t callsBefore = CallbackCalls, nanosBefore = CallbackNanos;
        const auto began = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - began).count();
        const double calls = static_cast<double>(CallbackCalls - callsBefore);
        result.CallbackMicros = static_cast<double>(CallbackNanos - nanosBefore) / 1e3 / calls;
        result.ProcessMicros = cpu * 1e6 / calls;
        result.PacketsPerSecond = calls / wall / Channels;
        CmdVCapCloseClick(program.Table);
        program.Table.Tap.store(nullptr);
    }
    RemoveDrive(folder, "rtsp-callback");
    return result;
}

void CallbackRounds(const std::filesystem::path& folder, const TStreams& streams, int rounds, double seconds) {
    std::printf("stream callback CPU per packet: %d channels x 25 packets/s, service on, 32 clients (2 per channel) "
                "vs none, %.0f s a measurement\n",
                Channels, seconds);
    std::vector<double> with, without, ratios, withProcess, withoutProcess;
    for (int round = 1; round <= rounds; ++round) {
        TCpu none, clients;
        if (round % 2) {
            none = MeasureCallback(folder, streams, 0, seconds);
            clients = MeasureCallback(folder, streams, 2, seconds);
        } else {
            clients = MeasureCallback(folder, streams, 2, seconds);
            none = MeasureCallback(folder, streams, 0, seconds);
        }
        with.push_back(clients.CallbackMicros);
        without.push_back(none.CallbackMicros);
        ratios.push_back(clients.CallbackMicros / none.CallbackMicros);
        withProcess.push_back(clients.ProcessMicros);
        withoutProcess.push_back(none.ProcessMicros);
        std::printf("  round %d: callback %.2f us with 32 clients, %.2f us without, ratio %.3f; process %.1f us / "
                    "%.1f us per packet; %.1f / %.1f packets/s per channel\n",
                    round, clients.CallbackMicros, none.CallbackMicros, ratios.back(), clients.ProcessMicros,
                    none.ProcessMicros, clients.PacketsPerSecond, none.PacketsPerSecond);
    }
    const double ratio = Median(ratios);
    std::printf("  median callback CPU per packet: %.2f us with 32 clients, %.2f us without; ratio %.3f (min %.3f, "
                "max %.3f), goal <= 1.1: %s\n",
                Median(with), Median(without), ratio, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), ratio <= 1.1 ? "met" : "NOT met");
    std::printf("  median process CPU per packet (service work included): %.1f us with 32 clients, %.1f us without\n",
                Median(withProcess), Median(withoutProcess));
}

// ---- latency ----

std::string TailKey(const uint8_t* data, size_t size) {
    const size_t take = std::min<size_t>(size, 48);
    return std::string(reinterpret_cast<const char*>(data + size - take), take);
}

// The tap in front of the service: notes when each video packet of
// channel 1 arrived, by the packet's last bytes (the frame's last bytes).
class TTimedTap final : public TPacketTap {
public:
    explicit TTimedTap(TPacketTap& inner) : Inner(inner) {}
    void TapPacket(int32_t channel, const uint8_t* packet, int32_t length, int32_t kind) noexcept override {
        if (channel == 0 && (kind == TM_PACKET_KEY_FRAME || kind == TM_PACKET_P_FRAME) && length > 0) {
            const auto now = Clock::now();
            std::lock_guard lock(Lock);
            Arrived[TailKey(packet, static_cast<size_t>(length))] = now;
        }
        Inner.TapPacket(channel, packet, length, kind);
    }
    std::optional<Clock::time_point> When(const std::string& key) {
        std::lock_guard lock(Lock);
        const auto found = Arrived.find(key);
        if (found == Arrived.end()) return std::nullopt;
        return found->second;
    }

private:
    TPacketTap& Inner;
    std::mutex Lock;
    std::map<std::string, Clock::time_point> Arrived;
};

struct TLatencyLog {
    TTimedTap* Tap = nullptr;
    std::mutex Lock;
    bool Measuring = false;
    std::vector<double> Millis;
    uint64_t Unmatched = 0;
};

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    const auto now = Clock::now();
    auto* log = static_cast<TLatencyLog*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto when = log->Tap->When(TailKey(map.data, map.size));
        gst_buffer_unmap(buffer, &map);
        std::lock_guard lock(log->Lock);
        if (log->Measuring) {
            if (when)
                log->Millis.push_back(std::chrono::duration<double, std::milli>(now - *when).count());
            else
                ++log->Unmatched;
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

int Latency(const std::filesystem::path& folder, const TStreams& streams, double seconds, const std::string& transport) {
    std::printf("latency from a board packet (at the tap) to the frame in an in-process client (rtspsrc latency=0, "
                "%s), channel 1 of %d channels x 25 packets/s, MPEG-4, %.0f s\n",
                transport.c_str(), Channels, seconds);
    const std::string drive = FreshDrive(folder, "rtsp-latency");
    TLatencyLog log;
    {
        auto service = StartService();
        if (!service) return 1;
        TTimedTap tap(*service);
        log.Tap = &tap;
        TFakeBoardProgram program(Channels);
        program.Table.Tap.store(&tap);
        service->ServeChannels(Channels);
        CmdVCapOpenClick(program.Table);
        TPacer pacer(program.Board, streams, Tick);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string line = "rtspsrc location=" + ChannelUrl(service->Port(), 0) + " latency=0 protocols=" +
                                 transport + " ! rtpmp4vdepay ! appsink name=sink sync=false emit-signals=true";
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(line.c_str(), &error);
        if (!pipeline) {
            std::fprintf(stderr, "bench_rtsp: %s\n", error ? error->message : "no pipeline");
            return 1;
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        g_signal_connect(sink, "new-sample", G_CALLBACK(OnSample), &log);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        std::this_thread::sleep_for(Settle);  // past the cached picture group sent at the start
        {
            std::lock_guard lock(log.Lock);
            log.Measuring = true;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        {
            std::lock_guard lock(log.Lock);
            log.Measuring = false;
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        CmdVCapCloseClick(program.Table);
        program.Table.Tap.store(nullptr);
    }
    RemoveDrive(folder, "rtsp-latency");
    if (log.Millis.empty()) {
        std::printf("  no frame received\n");
        return 1;
    }
    const double median = Median(log.Millis), p99 = Percentile(log.Millis, 0.99);
    std::printf("  %zu frames (%llu not matched): median %.1f ms, p99 %.1f ms, worst %.1f ms; goal < 100 ms: %s\n",
                log.Millis.size(), static_cast<unsigned long long>(log.Unmatched), median, p99,
                *std::max_element(log.Millis.begin(), log.Millis.end()),
                median < 100 && p99 < 100 ? "met" : "NOT met");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_rtsp <recording.MPG> callback [rounds] [seconds]\n"
                     "       bench_rtsp <recording.MPG> latency [seconds] [tcp|udp]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    gst_init(&argc, &argv);
    const auto packets = ReadRecordingPackets(argv[1]);
    if (packets.size() < 100) {
        std::fprintf(stderr, "bench_rtsp: %s holds no board packets\n", argv[1]);
        return 2;
    }
    const TStreams streams(Channels, packets);
    {
        std::unique_lock lock(ConfigWriteLock());
        GlobalConfig = TConfig{};
    }
    char pattern[] = "/tmp/talvane-bench-rtsp-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path folder = pattern;
    const std::string mode = argv[2];
    int status = 0;
    if (mode == "callback") {
        CallbackRounds(folder, streams, argc > 3 ? std::max(1, std::atoi(argv[3])) : 5,
                       argc > 4 ? std::max(1.0, std::atof(argv[4])) : 10.0);
    } else if (mode == "latency") {
        status = Latency(folder, streams, argc > 3 ? std::max(1.0, std::atof(argv[3])) : 20.0,
                         argc > 4 ? argv[4] : "tcp");
    } else {
        status = 2;
    }
    std::filesystem::remove_all(folder);
    return status;
}
