// Latency from a camera frame to the pane preview: a live RTSP camera
// (counter_camera.py: 640x480 H.264, 25 fps) draws its frame number into
// every picture and notes, in CLOCK_MONOTONIC microseconds, when it made
// each frame and when it sent its last RTP packet. The board library reads
// the camera on `channels` channels (CIF, 25 fps, recording with its packets
// read as the recorder does), each with a 440x360 preview; the preview
// surface reads the frame number back from the pixels of every picture it
// is handed and notes when a number first arrives. Per frame shown:
//   sent -> preview: network, demux, decode, the wait for the channel's
//                    next frame tick (0-40 ms: the board keeps its own
//                    clock), scaling and the preview's drawing;
//   made -> preview: the same plus the camera's encoder and packetiser.
//
//   bench_camera_latency [seconds=30] [channels=1]
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/TTmSdk.h"
#include "tests/boards_camera/TServerProcess.h"
#include "bench/support/TCountingRun.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The camera's grid: 8 x 4 blocks, the top 16 the frame number (most
// significant first), the bottom 16 its complement. -1 when the picture is
// not a whole numbered picture (no signal, or a damaged one).
int ReadFrameNumber(const uint32_t* pixels, int width, int height, int strideBytes) {
    constexpr int columns = 8, rows = 4;
    int bits[columns * rows];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int x = (2 * c + 1) * width / (2 * columns), y = (2 * r + 1) * height / (2 * rows);
            const uint32_t pixel =
                *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + y * strideBytes + x * 4);
            const int red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
            bits[r * columns + c] = (red + green + blue) / 3 > 128 ? 1 : 0;
        }
    }
    int number = 0;
    for (int k = 0; k < 16; ++k) {
        if (bits[k] == bits[k + 16]) return -1;
        number = number * 2 + bits[k];
    }
    return number;
}

struct TArrival {
    int Number;
    int64_t Time;
};

struct TChannel {
    TMChannelHandle Handle = -1;
    TMRect Rect{0, 0, 439, 359};
    TMPreviewSurface Surface{};
    std::mutex Lock;
    int Last = -1;
    bool Recording = false;  // arrivals are kept only while measuring
    std::vector<TArrival> Arrivals;
    std::atomic<uint64_t> Frames{0};
};

void Present(void* context, TMChannelHandle, const TMRect*, const uint32_t* pixels, int32_t width, int32_t height,
             int32_t strideBytes) {
    const int64_t now = NowMicroseconds();
    auto& channel = *static_cast<TChannel*>(context);
    const int number = ReadFrameNumber(pixels, width, height, strideBytes);
    std::lock_guard lock(channel.Lock);
    if (number < 0 || number == channel.Last) return;
    channel.Last = number;
    if (channel.Recording) channel.Arrivals.push_back({number, now});
}

using TRun = talvane::bench::TCountingRun<TChannel>;

// "made"/"sent" times of the camera's times file, by frame number.
void ReadCameraTimes(const std::string& path, std::map<int, int64_t>& made, std::map<int, int64_t>& sent) {
    std::ifstream in(path);
    std::string kind;
    int number = 0;
    int64_t time = 0;
    while (in >> kind >> number >> time) (kind == "made" ? made : sent)[number] = time;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(share * (values.size() - 1) + 0.5));
    return values[k];
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 1;
    std::string folder = (std::filesystem::temp_directory_path() / "bench-latency-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    folder += "/";
    const int port = talvane::boardtest::FreePort(false);
    const std::string timesPath = folder + "camera-times.txt";
    auto camera = std::make_unique<talvane::boardtest::TServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", TALVANE_COUNTER_CAMERA, std::to_string(port), "3600", timesPath},
        folder + "camera.log");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam";

    const std::string ini = folder + "tmSDK.ini";
    std::ofstream(ini) << "[board]\nchannels=" << channels << "\nsource=" << url << "\n";
    setenv("TALVANE_SIM_CONFIG", ini.c_str(), 1);
    talvane::TTmSdk sdk(TALVANE_BOARD_LIBRARY);
    if (!sdk.LoadSdk() || sdk.MP4Sys_InitDSPs() != channels) {
        std::fprintf(stderr, "cannot start %d camera channels\n", channels);
        return 1;
    }
    TRun run;
    run.Sdk = &sdk;
    for (int i = 0; i < channels; ++i) run.Channels.push_back(std::make_unique<TChannel>());
    sdk.MP4Sys_RegisterStreamReadCallback(&talvane::bench::CountPacket<TChannel>, &run);
    for (int i = 0; i < channels; ++i) {
        TChannel& channel = *run.Channels[static_cast<size_t>(i)];
        channel.Handle = sdk.MP4Sys_ChannelOpen(i);
        sdk.MP4Sys_SetEncoderPictureFormat(channel.Handle, 0);
        sdk.MP4Sys_SetVideoStandard(channel.Handle, TM_STANDARD_PAL);
        sdk.MP4Sys_SetDefaultQuant(channel.Handle, 15, 15, 20);
        sdk.MP4Sys_SetIBPMode(channel.Handle, 25, 2, 1, 25);
        sdk.MP4Sys_SetupBitrateControl(channel.Handle, 0, 0);
        channel.Surface = {&channel, &Present};
        sdk.MP4Sys_StartVideoPreview(channel.Handle, &channel.Surface, &channel.Rect, 0, 16, 25);
        sdk.MP4Sys_StartVideoCapture(channel.Handle);
    }

    // Every preview shows numbered pictures, then a few seconds to settle
    // (the camera's first frames were made before anyone read them).
    const auto until = Clock::now() + std::chrono::seconds(60);
    for (auto& channel : run.Channels) {
        while (Clock::now() < until) {
            {
                std::lock_guard lock(channel->Lock);
                if (channel->Last >= 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (Clock::now() >= until) {
        std::fprintf(stderr, "no numbered camera picture reached every preview; camera log:\n%s\n",
                     camera->Log().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string loadBefore = LoadAverage();
    for (auto& channel : run.Channels) {
        std::lock_guard lock(channel->Lock);
        channel->Recording = true;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (auto& channel : run.Channels) {
        std::lock_guard lock(channel->Lock);
        channel->Recording = false;
    }
    const std::string loadAfter = LoadAverage();
    for (auto& channel : run.Channels) {
        sdk.MP4Sys_StopVideoPreview(channel->Handle);
        sdk.MP4Sys_StopVideoCapture(channel->Handle);
        sdk.MP4Sys_ChannelClose(channel->Handle);
    }
    sdk.MP4Sys_DeInitDSPs();
    camera->Signal(SIGTERM);
    camera->Wait(10);

    std::map<int, int64_t> made, sent;
    ReadCameraTimes(timesPath, made, sent);
    std::vector<double> fromSent, fromMade;
    size_t shown = 0, unmatched = 0;
    for (auto& channel : run.Channels) {
        for (const TArrival& arrival : channel->Arrivals) {
            ++shown;
            const auto s = sent.find(arrival.Number);
            const auto m = made.find(arrival.Number);
            if (s == sent.end() || m == made.end()) {
                ++unmatched;
                continue;
            }
            fromSent.push_back((arrival.Time - s->second) / 1000.0);
            fromMade.push_back((arrival.Time - m->second) / 1000.0);
        }
    }
    std::printf("camera frame -> pane preview: %d channel(s), 440x360 previews, CIF 25 fps recording, %.0f s\n",
                channels, seconds);
    std::printf("machine: %u cores, load average %s (before) / %s (after)\n", std::thread::hardware_concurrency(),
                loadBefore.c_str(), loadAfter.c_str());
    std::printf("camera frames first shown: %zu (%.1f per second per channel), %zu not found in the camera's times\n",
                shown, shown / seconds / channels, unmatched);
    std::printf("                     median      p90      max  (ms)\n");
    std::printf("  sent -> preview  %8.1f %8.1f %8.1f\n", Percentile(fromSent, 0.5), Percentile(fromSent, 0.9),
                Percentile(fromSent, 1.0));
    std::printf("  made -> preview  %8.1f %8.1f %8.1f\n", Percentile(fromMade, 0.5), Percentile(fromMade, 0.9),
                Percentile(fromMade, 1.0));
    std::filesystem::remove_all(folder);
    return fromSent.empty() ? 1 : 0;
}
