// board_stop_probe: runs the board library the way the program does
// headless (load, init, open channel 0, capture, then stop, close, de-init,
// unload) and prints how long the stop took, so a test can tell a board that
// stops from one that hangs in the kernel, and kill the latter.
//
//   board_stop_probe <tmSDK.ini> <seconds of capture> [<resolv.conf>]
//
// With a resolv.conf, the probe first moves into a mount namespace of its own
// in which that file is /etc/resolv.conf (root only), so a test can point
// host name lookups at a local server that never answers.
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "capture/TTmSdk.h"

namespace {

using Clock = std::chrono::steady_clock;

bool UseResolvConf(const char* path) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

struct TReader {
    const talvane::TTmSdk* Sdk = nullptr;
    TMChannelHandle Handle = -1;
    static int32_t Read(int32_t, void* context) {
        auto* reader = static_cast<TReader*>(context);
        static thread_local uint8_t packet[1 << 20];
        int32_t length = sizeof packet, kind = 0;
        return reader->Sdk->MP4Sys_ReadStreamData(reader->Handle, packet, &length, &kind);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: board_stop_probe <tmSDK.ini> <seconds> [<resolv.conf>]\n");
        return 2;
    }
    // Before any thread exists, so every thread of the board sees it.
    if (argc > 3 && !UseResolvConf(argv[3])) {
        std::perror("board_stop_probe: resolv.conf");
        return 2;
    }
    setenv("TALVANE_SIM_CONFIG", argv[1], 1);
    talvane::TTmSdk sdk(TALVANE_BOARD_LIBRARY);
    if (!sdk.LoadSdk() || sdk.MP4Sys_InitDSPs() < 1) return 3;
    TReader reader{&sdk, sdk.MP4Sys_ChannelOpen(0)};
    if (reader.Handle < 0 || sdk.MP4Sys_RegisterStreamReadCallback(&TReader::Read, &reader) != 0 ||
        sdk.MP4Sys_StartVideoCapture(reader.Handle) != 0)
        return 4;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));

    const auto stopping = Clock::now();
    (void)sdk.MP4Sys_StopVideoCapture(reader.Handle);
    (void)sdk.MP4Sys_ChannelClose(reader.Handle);
    (void)sdk.MP4Sys_DeInitDSPs();
    const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
    std::printf("stop_ms=%.1f\n", stopMs);
    std::fflush(stdout);
    sdk.FreeSdk();
    return 0;
}
