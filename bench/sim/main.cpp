// Measures the simulated boards as the program uses them: every channel
// captures at 25 fps (its packets read by a stream callback, as the
// recorder's) and previews into a pane, with the objects moving all the time
// (the costliest case for the encoder).
//
//  1. CPU per channel (process CPU time / wall time / channels) for CIF and
//     for 704x288, with 4 channels, previews in 440x360 panes.
//  2. Channels kept in real time: CIF, 16-pane previews (220x180), more and
//     more channels until a channel falls below 24 frames a second, loses a
//     frame, or its preview falls below 24 pictures a second.
#include <sys/resource.h>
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
#include "bench/support/TCountingRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counters and preview state for one channel. Each load sits behind a unique_ptr in the run, so
// the addresses of Rect and Surface, which are handed to the preview, stay fixed while the vector
// grows. Present bumps Presents; Frames and Bytes are read as deltas around the measured window.
struct TChannelLoad {
    TMChannelHandle Handle = -1;
    std::atomic<uint64_t> Frames{0};
    std::atomic<uint64_t> Bytes{0};
    std::atomic<uint64_t> Presents{0};
    TMRect Rect{};
    TMPreviewSurface Surface{};
};

using TRun = talvane::bench::TCountingRun<TChannelLoad>;

// Preview sink. It reads the picture's last pixel, which assumes pixels holds at least
// width*height values; volatile keeps that read from being optimised away. The context is the
// TChannelLoad stored in its Surface.
void Present(void* context, TMChannelHandle, const TMRect*, const uint32_t* pixels, int32_t width, int32_t height,
             int32_t) {
    // Touch the picture as a surface copying it would.
    volatile uint32_t sink = pixels[static_cast<size_t>(width) * height - 1];
    (void)sink;
    static_cast<TChannelLoad*>(context)->Presents.fetch_add(1);
}

// User plus system CPU of the whole process in seconds. For example, 1 s 500000 us user and 0 s
// 250000 us system gives 1 + 0.75 = 1.75.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The worst-rate fields start at 1e9 so the first std::min takes the channel's real value. Without
// previews WorstPreviewFps stays at 1e9, and main prints 0.0 in that case.
struct TResult {
    double CpuPerChannel = 0;  // share of one core
    double WorstFps = 1e9;
    double WorstPreviewFps = 1e9;
    uint64_t Lost = 0;
    double MbitPerChannel = 0;
};

// One full start, measure and stop of the simulated boards. The ini and TALVANE_SIM_CONFIG are
// written before the library is loaded and initialised. If the initialisation reports a channel
// count other than `channels`, the whole process exits.
TResult Measure(const std::string& folder, int channels, int format, int paneWidth, int paneHeight,
                double seconds, bool preview) {
    const std::string ini = folder + "tmSDK.ini";
    std::ofstream(ini) << "[board]\nchannels=" << channels << "\nmotion=always\n";
    setenv("TALVANE_SIM_CONFIG", ini.c_str(), 1);

    talvane::TTmSdk sdk(TALVANE_SIM_LIBRARY);
    TResult result;
    if (!sdk.LoadSdk() || sdk.MP4Sys_InitDSPs() != channels) {
        std::fprintf(stderr, "cannot start %d simulated channels\n", channels);
        std::exit(1);
    }
    TRun run;
    run.Sdk = &sdk;
    for (int i = 0; i < channels; ++i) run.Channels.push_back(std::make_unique<TChannelLoad>());
    // Registered before any channel opens, with every load already in run.Channels.
    sdk.MP4Sys_RegisterStreamReadCallback(&talvane::bench::CountPacket<TChannelLoad>, &run);
    for (int i = 0; i < channels; ++i) {
        TChannelLoad& load = *run.Channels[static_cast<size_t>(i)];
        load.Handle = sdk.MP4Sys_ChannelOpen(i);
        sdk.MP4Sys_SetEncoderPictureFormat(load.Handle, format);
        sdk.MP4Sys_SetVideoStandard(load.Handle, TM_STANDARD_PAL);
        sdk.MP4Sys_SetDefaultQuant(load.Handle, 15, 15, 20);
        sdk.MP4Sys_SetIBPMode(load.Handle, 200, 2, 1, 25);
        sdk.MP4Sys_SetupBitrateControl(load.Handle, 0, 0);
        const uint16_t line1[] = {8, 22, static_cast<uint16_t>('1' + i % 9), 0};
        const uint16_t line2[] = {8, 5, 0x9000, 0x2D, 0x9003, 0x2D, 0x9004, 0x20, 0x9007, 0x3A, 0x9009, 0x3A, 0x900A, 0};
        sdk.MP4Sys_SetOsdDisplayMode(load.Handle, 255, 0, 0, line1, line2);
        sdk.MP4Sys_SetOsd(load.Handle, -1);
        // The four rectangles tile a 352x288 picture into 176x144 quarters.
        const TMRect quarters[4] = {{0, 0, 176, 144}, {176, 0, 351, 144}, {0, 144, 176, 287}, {176, 144, 351, 287}};
        sdk.MP4Sys_SetupMotionDetection(load.Handle, quarters, 4);
        sdk.MP4Sys_StartMotionDetection(load.Handle);
        load.Rect = {0, 0, paneWidth, paneHeight};
        // &load as the context is what lets Present find its counters.
        load.Surface = {&load, &Present};
        if (preview) sdk.MP4Sys_StartVideoPreview(load.Handle, &load.Surface, &load.Rect, 0, 16, 25);
        sdk.MP4Sys_StartVideoCapture(load.Handle);
    }

    // Let every channel settle, then measure a window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Snapshots are taken after the 500 ms settle, so frames from start-up are left out of every
    // rate.
    std::vector<uint64_t> frames0, presents0, bytes0;
    for (auto& load : run.Channels) {
        frames0.push_back(load->Frames.load());
        presents0.push_back(load->Presents.load());
        bytes0.push_back(load->Bytes.load());
    }
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    double bytes = 0;
    for (size_t i = 0; i < run.Channels.size(); ++i) {
        const auto& load = *run.Channels[i];
        // Rate over the window, for example 100 new frames in 4.0 s of wall time is 25 fps. The
        // minimum over channels is kept.
        result.WorstFps = std::min(result.WorstFps, (load.Frames.load() - frames0[i]) / wall);
        if (preview) result.WorstPreviewFps = std::min(result.WorstPreviewFps, (load.Presents.load() - presents0[i]) / wall);
        bytes += double(load.Bytes.load() - bytes0[i]);
        uint32_t video = 0, audio = 0, lost = 0;
        // Lost is read once and summed as is, not differenced against a start value like the other
        // counters.
        sdk.MP4Sys_GetFrameStatistics(load.Handle, &video, &audio, &lost);
        result.Lost += lost;
    }
    // For example, 2.0 s of CPU over 4.0 s wall with 4 channels gives 0.125, printed as 12.5
    // %core.
    result.CpuPerChannel = cpu / wall / channels;
    // For example, 2,000,000 bytes over 4 s across 4 channels gives 2e6*8/4/4/1e6 = 1.0 Mbit/s.
    result.MbitPerChannel = bytes * 8 / wall / channels / 1e6;
    for (auto& load : run.Channels) {
        // The preview stop runs for every channel, including runs where the preview was never
        // started.
        sdk.MP4Sys_StopVideoCapture(load->Handle);
        sdk.MP4Sys_StopVideoPreview(load->Handle);
        sdk.MP4Sys_ChannelClose(load->Handle);
    }
    sdk.MP4Sys_DeInitDSPs();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Window length in seconds, taken from the first argument or 4.0 by default.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    std::string folder = (std::filesystem::temp_directory_path() / "bench-sim-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the string's own buffer. The trailing slash lets Measure
    // append file names directly.
    if (!mkdtemp(folder.data())) return 1;
    folder += "/";
    std::printf("machine: %u cores; %.1f s per measurement; objects always moving, OSD and motion detection on\n\n",
                std::thread::hardware_concurrency(), seconds);

    std::printf("CPU per channel at 25 fps (4 channels)            %%core/ch  fps(min)  preview(min)  Mbit/s/ch  lost\n");
    struct TCase {
        const char* Name;
        int Format;
        bool Preview;
    };
    // Format 0 goes with the CIF cases and 2 with the 704x288 ones. Every case uses 4 channels and
    // 440x360 panes.
    for (const TCase& c : {TCase{"CIF 352x288, capture only", 0, false}, TCase{"CIF 352x288, capture + 440x360 preview", 0, true},
                           TCase{"704x288, capture only", 2, false}, TCase{"704x288, capture + 440x360 preview", 2, true}}) {
        const TResult r = Measure(folder, 4, c.Format, 440, 360, seconds, c.Preview);
        std::printf("  %-46s  %7.1f  %8.1f  %12.1f  %9.2f  %4llu\n", c.Name, r.CpuPerChannel * 100, r.WorstFps,
                    c.Preview ? r.WorstPreviewFps : 0.0, r.MbitPerChannel, static_cast<unsigned long long>(r.Lost));
    }

    std::printf("\nChannels in real time, CIF, 220x180 previews       %%core/ch  fps(min)  preview(min)  lost  total CPU\n");
    int best = 0;
    // Counts rise until the first one that falls behind. `best` keeps the last count that passed,
    // and stays 0 if 4 channels already fail.
    for (int channels : {4, 8, 16, 24, 32, 40, 48, 64}) {
        const TResult r = Measure(folder, channels, 0, 220, 180, seconds, true);
        // Real time needs at least 24 fps capture and 24 preview pictures a second on the worst
        // channel, and no lost frame.
        const bool realTime = r.WorstFps >= 24.0 && r.WorstPreviewFps >= 24.0 && r.Lost == 0;
        std::printf("  %2d channels %-36s  %7.1f  %8.1f  %12.1f  %4llu  %5.0f%%\n", channels,
                    realTime ? "real time" : "FALLS BEHIND", r.CpuPerChannel * 100, r.WorstFps, r.WorstPreviewFps,
                    static_cast<unsigned long long>(r.Lost), r.CpuPerChannel * channels * 100);
        if (!realTime) break;
        best = channels;
    }
    std::printf("\nkept in real time: %d channels\n", best);
    std::filesystem::remove_all(folder);
    return 0;
}
