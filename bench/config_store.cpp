// Costs of the configuration store: start-up load, a confirmed settings
// dialog (one save of 16 channels: one replacement and one fsync), and the
// byte count the settings dialog takes on every keystroke.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/TTmSdk.h"
#include "config/Config.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextEncoding.h"

namespace {

using namespace talvane;

class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        Path = pattern + "/";
        SetProgramFolder(Path);
    }
    ~TBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string Path;
};

int32_t SixteenChannels() {
    return 16;
}

// A full file as a save leaves it, in GB18030 with CRLF like the Windows
// program's, plus a drive map.
void WriteFullFile(const std::string& folder) {
    std::string text = "[Drives]\r\nD=/srv/d\r\nE=/srv/e\r\n";
    text += "[Config]\r\nWarningEndiskSize=1000\r\nCaptureImageDir=D:\\抓图\r\n";
    for (int i = 0; i < 16; ++i) {
        text += "[" + std::to_string(i) + "]\r\nDsp_Name=通道" + std::to_string(i) + "\r\n";
    }
    std::ofstream(folder + "Config.ini", std::ios::binary) << Utf8ToGb18030(text);
    TTmSdkFunctions functions;
    functions.GetTotalDSPs = &SixteenChannels;
    const TTmSdk sdk(functions);
    LoadConfig();
    (void)SaveConfig(sdk);
}

void BM_LoadConfig(benchmark::State& state) {
    TBenchFolder folder;
    WriteFullFile(folder.Path);
    for (auto _ : state) LoadConfig();
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMicrosecond);

void BM_SaveConfigSixteenChannels(benchmark::State& state) {
    TBenchFolder folder;
    WriteFullFile(folder.Path);
    TTmSdkFunctions functions;
    functions.GetTotalDSPs = &SixteenChannels;
    const TTmSdk sdk(functions);
    for (auto _ : state) {
        if (!SaveConfig(sdk).Ok) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveConfigSixteenChannels)->Unit(benchmark::kMillisecond);

void BM_Gb18030ByteLength(benchmark::State& state) {
    const std::string name = "大门 Camera 1 东侧停车场";
    for (auto _ : state) benchmark::DoNotOptimize(Gb18030ByteLength(name));
}
BENCHMARK(BM_Gb18030ByteLength);

}  // namespace

BENCHMARK_MAIN();
