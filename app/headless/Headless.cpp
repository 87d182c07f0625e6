#include "app/headless/Headless.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/channel_table/ChannelStartup.h"
#include "app/channel_table/RecorderEvents.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/TChannelTable.h"
#include "app/channel_table/Schedules.h"
#include "app/channel_table/VideoSignal.h"
#include "app/channel_table/Watchdog.h"
#include "app/headless/NetworkService.h"
#include "app/headless/OptionName.h"
#include "app/headless/THeadlessPort.h"
#include "app/headless/StatusLine.h"
#include "app/headless/TEventLines.h"
#include "app/mqtt/MqttReporting.h"
#include "capture/TTmSdk.h"
#include "config/Config.h"
#include "platform/DriveMap.h"
#include "platform/InstanceLock.h"
#include "platform/PrintableText.h"
#include "platform/ProgramFolder.h"
#include "storage/TFileManagerThread.h"

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;

// The window's ChkDSPTimer interval.
constexpr auto WatchdogInterval = std::chrono::seconds(30);
// The window's 1-second Timer, which also asks for the video signals.
constexpr auto SignalCheckInterval = std::chrono::seconds(1);

struct THeadlessOptions {
    int StatusSeconds = 5;
    int RunSeconds = 0;  // 0: until a signal
    bool Record = true;
    bool Ok = true;
};

bool ReadNumberOption(const char* arg, const char* name, int& value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
    char* end = nullptr;
    const long number = std::strtol(arg + length + 1, &end, 10);
    if (end == arg + length + 1 || *end != '\0' || number < 0 || number > 1000000) {
        std::fprintf(stderr, "talvane: %s needs a whole number of seconds\n", name);
        value = -1;
        return true;
    }
    value = static_cast<int>(number);
    return true;
}

THeadlessOptions ParseOptions(int argc, char** argv) {
    THeadlessOptions options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0) continue;
        if (std::strcmp(arg, "--no-record") == 0) {
            options.Record = false;
            continue;
        }
        if (ReadNumberOption(arg, "--status-seconds", options.StatusSeconds)) {
            if (options.StatusSeconds < 1) options.Ok = false;
            continue;
        }
        if (ReadNumberOption(arg, "--run-seconds", options.RunSeconds)) {
            if (options.RunSeconds < 0) options.Ok = false;
            continue;
        }
        std::fprintf(stderr, "talvane: unknown option %s\n", OptionName(arg).c_str());
        options.Ok = false;
    }
    return options;
}

// Blocks the stop signals in this thread before any other thread exists,
// so every board and cleanup thread inherits the mask and the signals are
// taken only by sigtimedwait below, never in the middle of a file write.
// A signal the starter set to be ignored (SIGHUP under nohup, SIGINT for a
// background job) stays ignored: a blocked signal would be taken by the
// wait although it is ignored.
sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Waits until `deadline` or a stop signal; true when a signal came.
bool WaitForStopSignal(const sigset_t& signals, Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return sigtimedwait(&signals, nullptr, &timeout) > 0;
}

// Status output nobody can read (stdout closed, a reader that went away)
// is dropped: recording goes on (SIGPIPE is ignored, see RunHeadless).
void PrintStatus(TChannelTable& table) {
    for (int32_t channel = 0; channel < table.ChannelCount; ++channel)
        std::printf("%s\n", StatusLine(table, channel).c_str());
    std::fflush(stdout);
    clearerr(stdout);
}

}  // namespace

int RunHeadless(int argc, char** argv) {
    const THeadlessOptions options = ParseOptions(argc, argv);
    if (!options.Ok) return 2;
    // Before anything is read, made or opened: a second recorder on this
    // folder ends here. Held until the boards are released.
    const TInstanceLock lock(ProgramFolder());
    if (!ReportInstanceLock(lock)) return 1;
    const sigset_t signals = BlockStopSignals();
    // A closed stdout must not end the recorder in the middle of its files.
    signal(SIGPIPE, SIG_IGN);

    LoadDriveMap();
    LoadConfig();
    if (const std::string problem = ConfigReadProblem(); !problem.empty())
        std::fprintf(stderr, "talvane: %s\n", PrintableText(problem).c_str());
    TTmSdk sdk;
    // A library that cannot be loaded is reported by the boards' start-up.
    (void)sdk.LoadSdk();

    THeadlessPort port;
    {
        TChannelTable table(sdk, port);
        TNetworkService network = StartNetworkService(table);
        StartBoards(table);
        ServeNetworkChannels(network, table);
        std::printf("Talvane (无窗口模式): %d 个通道, 板卡库 %s, D 盘 = %s\n", table.ChannelCount,
                    sdk.IsLoaded() ? sdk.LoadedPath().c_str() : "未找到",
                    HostPath("D:\\").value_or("未映射").c_str());
        std::fflush(stdout);
        const TEventLines eventLines;
        const TMqttReporting mqtt = StartMqttReporting(table);
        PrintMqttProblems(mqtt);
        EmitChannelEvent(TEventKind::ProgramStarted, -1);
        EmitNetworkEvents(network);
        // Channels with a schedule take their period's mode; the others
        // start as "全部开启" starts them.
        (void)CheckSchedules(table);
        if (options.Record) StartUnscheduledChannels(table);

        const auto started = Clock::now();
        auto nextStatus = started + std::chrono::seconds(options.StatusSeconds);
        auto nextWatchdog = started + WatchdogInterval;
        auto nextSignalCheck = started + SignalCheckInterval;
        const auto stopAt = options.RunSeconds > 0 ? started + std::chrono::seconds(options.RunSeconds)
                                                   : Clock::time_point::max();
        for (;;) {
            const auto next = std::min({nextStatus, nextWatchdog, nextSignalCheck, stopAt});
            if (WaitForStopSignal(signals, next)) break;
            const auto now = Clock::now();
            if (now >= stopAt) break;
            if (now >= nextWatchdog) {
                if (port.WatchdogEnabled) ChkDSPTimerTimer(table);
                nextWatchdog += WatchdogInterval;
            }
            if (now >= nextSignalCheck) {
                (void)CheckVideoSignals(table);
                (void)CheckSchedules(table);  // nothing to repaint here
                nextSignalCheck += SignalCheckInterval;
            }
            if (now >= nextStatus) {
                PrintStatus(table);
                nextStatus += std::chrono::seconds(options.StatusSeconds);
            }
        }

        std::printf("Talvane: 正在停止录像…\n");
        std::fflush(stdout);
        PrintStatus(table);
        ShutdownBoards(table);
        StopNetworkService(network, table);
        EmitChannelEvent(TEventKind::ProgramStopped, -1);
    }
    // A cleanup pass still deleting gets a moment to finish its folder; it
    // owns everything it uses, so one cut short at exit does no harm.
    (void)TFileManagerThread::WaitForIdle(std::chrono::seconds(2));
    sdk.FreeSdk();
    return 0;
}

}  // namespace talvane
