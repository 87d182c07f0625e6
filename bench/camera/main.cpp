// Measures camera channels as the program uses them: every channel reads the
// same live RTSP camera (640x480 H.264, 25 fps, a moving pattern), decodes
// it, scales it to CIF and records MPEG-4 at 25 fps with OSD and motion
// detection on, its packets read by a stream callback as the recorder's.
//
//  1. CPU per channel (process CPU time / wall time / channels) with 1 and 4
//     channels, beside the `ffmpeg` program transcoding the same camera:
//       ffmpeg -rtsp_transport tcp -i URL -vf scale=352:288 -c:v mpeg4 -f mpeg
//  2. Camera back to picture back: the camera's server is killed, the
//     channel shows no signal, a new server starts; from the moment it
//     accepts connections to the channel's first camera picture (this
//     includes the wait left of the channel's back-off, the RTSP set-up and
//     the first key frame).
//  3. Channels kept in real time: more and more channels until one falls
//     below 24 frames a second or loses a frame, or the process needs more
//     CPU than the machine has (then the decoders fall behind the camera).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/TTmSdk.h"
#include "tests/boards_camera/TServerProcess.h"
#include "bench/support/TCountingRun.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TChannelLoad {
    TMChannelHandle Handle = -1;
    std::atomic<uint64_t> Frames{0};
};

using TRun = talvane::bench::TCountingRun<TChannelLoad>;

double Seconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage);
}

// Mean U of a raw CIF 4:2:2 picture well below the no-signal blue's.
bool IsCameraPicture(talvane::TTmSdk& sdk, TMChannelHandle h) {
    std::vector<uint8_t> image(352 * 288 * 2);
    int32_t size = static_cast<int32_t>(image.size());
    if (sdk.MP4Sys_GetOriginalImage(h, image.data(), &size) != 0) return false;
    double u = 0;
    for (int k = 352 * 288; k < 352 * 288 + 176 * 288; ++k) u += image[static_cast<size_t>(k)];
    return u / (176 * 288) < 160;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

template <typename TCondition>
bool WaitUntil(TCondition condition, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Seconds from a restarted camera server accepting connections to the
// channel's picture, or -1.
double CameraBackSeconds(const std::string& folder, std::unique_ptr<talvane::boardtest::TServerProcess>& camera,
                         int port) {
    const std::string ini = folder + "tmSDK.ini";
    std::ofstream(ini) << "[board]\nchannels=1\ntimeout_seconds=1\nsource=rtsp://127.0.0.1:" << port << "/cam\n";
    setenv("TALVANE_SIM_CONFIG", ini.c_str(), 1);
    talvane::TTmSdk sdk(TALVANE_BOARD_LIBRARY);
    if (!sdk.LoadSdk() || sdk.MP4Sys_InitDSPs() != 1) return -1;
    const TMChannelHandle h = sdk.MP4Sys_ChannelOpen(0);
    double result = -1;
    if (WaitUntil([&] { return IsCameraPicture(sdk, h); }, 60)) {
        camera->Kill();
        if (WaitUntil([&] { return !IsCameraPicture(sdk, h); }, 30)) {
            camera = std::make_unique<talvane::boardtest::TServerProcess>(
                std::vector<std::string>{"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(port), "ball", "3600"},
                folder + "rtsp.log");
            if (WaitUntil([&] { return Accepts(port); }, 60)) {
                const auto up = Clock::now();
                if (WaitUntil([&] { return IsCameraPicture(sdk, h); }, 60))
                    result = std::chrono::duration<double>(Clock::now() - up).count();
            }
        }
    }
    sdk.MP4Sys_ChannelClose(h);
    sdk.MP4Sys_DeInitDSPs();
    return result;
}

struct TResult {
    double CpuPerChannel = 0;  // share of one core
    double WorstFps = 1e9;
    uint64_t Lost = 0;
};

TResult Measure(const std::string& folder, const std::string& url, int channels, double seconds) {
    const std::string ini = folder + "tmSDK.ini";
    std::ofstream(ini) << "[board]\nchannels=" << channels << "\nsource=" << url << "\n";
    setenv("TALVANE_SIM_CONFIG", ini.c_str(), 1);

    talvane::TTmSdk sdk(TALVANE_BOARD_LIBRARY);
    TResult result;
    if (!sdk.LoadSdk() || sdk.MP4Sys_InitDSPs() != channels) {
        std::fprintf(stderr, "cannot start %d camera channels\n", channels);
        std::exit(1);
    }
    TRun run;
    run.Sdk = &sdk;
    for (int i = 0; i < channels; ++i) run.Channels.push_back(std::make_unique<TChannelLoad>());
    sdk.MP4Sys_RegisterStreamReadCallback(&talvane::bench::CountPacket<TChannelLoad>, &run);
    for (int i = 0; i < channels; ++i) {
        TChannelLoad& load = *run.Channels[static_cast<size_t>(i)];
        load.Handle = sdk.MP4Sys_ChannelOpen(i);
        sdk.MP4Sys_SetEncoderPictureFormat(load.Handle, 0);
        sdk.MP4Sys_SetVideoStandard(load.Handle, TM_STANDARD_PAL);
        sdk.MP4Sys_SetDefaultQuant(load.Handle, 15, 15, 20);
        sdk.MP4Sys_SetIBPMode(load.Handle, 25, 2, 1, 25);
        sdk.MP4Sys_SetupBitrateControl(load.Handle, 0, 0);
        const uint16_t line1[] = {8, 22, static_cast<uint16_t>('1' + i % 9), 0};
        const uint16_t line2[] = {8, 5, 0x9000, 0x2D, 0x9003, 0x2D, 0x9004, 0x20, 0x9007, 0x3A, 0x9009, 0x3A, 0x900A, 0};
        sdk.MP4Sys_SetOsdDisplayMode(load.Handle, 255, 0, 0, line1, line2);
        sdk.MP4Sys_SetOsd(load.Handle, -1);
        const TMRect quarters[4] = {{0, 0, 176, 144}, {176, 0, 351, 144}, {0, 144, 176, 287}, {176, 144, 351, 287}};
        sdk.MP4Sys_SetupMotionDetection(load.Handle, quarters, 4);
        sdk.MP4Sys_StartMotionDetection(load.Handle);
        sdk.MP4Sys_StartVideoCapture(load.Handle);
    }

    // Every camera connected (its raw picture is not the dark blue of "no
    // signal": mean U well below 160), then a second to settle.
    const auto until = Clock::now() + std::chrono::seconds(60);
    std::vector<uint8_t> image(352 * 288 * 2);
    for (int i = 0; i < channels && Clock::now() < until;) {
        int32_t size = static_cast<int32_t>(image.size());
        sdk.MP4Sys_GetOriginalImage(run.Channels[static_cast<size_t>(i)]->Handle, image.data(), &size);
        double u = 0;
        for (int k = 352 * 288; k < 352 * 288 + 176 * 288; ++k) u += image[static_cast<size_t>(k)];
        if (u / (176 * 288) < 160) {
            ++i;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (Clock::now() >= until) {
        std::fprintf(stderr, "not every camera channel got the camera's picture\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<uint64_t> frames0;
    for (auto& load : run.Channels) frames0.push_back(load->Frames.load());
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    for (size_t i = 0; i < run.Channels.size(); ++i) {
        const auto& load = *run.Channels[i];
        result.WorstFps = std::min(result.WorstFps, (load.Frames.load() - frames0[i]) / wall);
        uint32_t video = 0, audio = 0, lost = 0;
        sdk.MP4Sys_GetFrameStatistics(load.Handle, &video, &audio, &lost);
        result.Lost += lost;
    }
    result.CpuPerChannel = cpu / wall / channels;
    for (auto& load : run.Channels) {
        sdk.MP4Sys_StopVideoCapture(load->Handle);
        sdk.MP4Sys_ChannelClose(load->Handle);
    }
    sdk.MP4Sys_DeInitDSPs();
    return result;
}

// The `ffmpeg` program on the same camera for `seconds` of output: its CPU
// per second of video (share of one core).
double FfmpegCpu(const std::string& folder, const std::string& url, double seconds) {
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    const bool ok = talvane::boardtest::RunFfmpeg({"-rtsp_transport", "tcp", "-i", url, "-vf", "scale=352:288", "-c:v",
                                                   "mpeg4", "-f", "mpeg", "-t", std::to_string(seconds), "/dev/null"},
                                                  folder + "ffmpeg.log", seconds + 30);
    if (!ok) return -1;
    return (CpuSeconds(RUSAGE_CHILDREN) - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    std::string folder = (std::filesystem::temp_directory_path() / "bench-camera-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    folder += "/";
    const int port = talvane::boardtest::FreePort(false);
    auto camera = std::make_unique<talvane::boardtest::TServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(port), "ball", "3600"},
        folder + "rtsp.log");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam";

    std::printf("machine: %u cores; %.1f s per measurement; camera 640x480 H.264 25 fps (RTSP, TCP) -> CIF MPEG-4\n\n",
                std::thread::hardware_concurrency(), seconds);
    const double ffmpeg = FfmpegCpu(folder, url, seconds);
    std::printf("ffmpeg -rtsp_transport tcp -i URL -vf scale=352:288 -c:v mpeg4 -f mpeg   %5.1f %%core\n", ffmpeg * 100);
    std::printf("\nboard camera channels            %%core/ch  x ffmpeg  fps(min)  lost\n");
    for (int channels : {1, 4}) {
        const TResult r = Measure(folder, url, channels, seconds);
        std::printf("  %2d channel(s)                 %7.1f  %8.2f  %8.1f  %4llu\n", channels, r.CpuPerChannel * 100,
                    ffmpeg > 0 ? r.CpuPerChannel / ffmpeg : 0.0, r.WorstFps, static_cast<unsigned long long>(r.Lost));
    }

    std::printf("\nCamera back to picture back (3 times)  ");
    for (int i = 0; i < 3; ++i) std::printf(" %.2f s", CameraBackSeconds(folder, camera, port));
    std::printf("\n");

    const double cores = std::thread::hardware_concurrency();
    std::printf("\nChannels in real time            %%core/ch  fps(min)  lost  total CPU\n");
    int best = 0;
    for (int channels : {2, 4, 8, 12, 16}) {
        const TResult r = Measure(folder, url, channels, seconds);
        const double total = r.CpuPerChannel * channels;
        const bool realTime = r.WorstFps >= 24.0 && r.Lost == 0 && total < cores * 0.9;
        std::printf("  %2d channels %-18s  %7.1f  %8.1f  %4llu  %5.0f%%\n", channels,
                    realTime ? "real time" : "FALLS BEHIND", r.CpuPerChannel * 100, r.WorstFps,
                    static_cast<unsigned long long>(r.Lost), total * 100);
        if (!realTime) break;
        best = channels;
    }
    std::printf("\nkept in real time: %d camera channels\n", best);
    const std::string log = camera->Log();
    if (log.find("ready") == std::string::npos) std::printf("\ncamera server log:\n%s\n", log.c_str());
    camera->Kill();
    std::filesystem::remove_all(folder);
    return 0;
}
