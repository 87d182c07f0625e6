/*
 * Runs an export without a window. Stop signals are blocked and handed to a waiter thread that
 * turns them into a stop request shared by the scan and the export. The result and exit code are
 * reported on stderr.
 */
#include "player/app/ExportCommand.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "platform/DriveMap.h"
#include "player/export/ExportRange.h"
#include "player/library/TRecordingIndex.h"

namespace talvane::player {
namespace {

// Blocked in every thread, taken only by the waiter below: the export
// checks its stop request between packs, so a signal never cuts a write.
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

int RunExportCommand(const TCommandLine& line) {
    const sigset_t signals = StopSignals();
    // Blocked before other threads start, so threads made later inherit the mask and only
    // sigtimedwait receives these signals.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::stop_source cancel;
    std::jthread waiter([&cancel, signals](std::stop_token stop) {
        // The wait is bounded at 100 ms so the jthread's stop request, sent when this function
        // returns, is noticed and the join finishes.
        const timespec wait{0, 100 * 1000 * 1000};
        while (!stop.stop_requested()) {
            // A caught signal returns its positive number; a timeout or interruption returns -1
            // and the loop goes on.
            if (sigtimedwait(&signals, nullptr, &wait) > 0) {
                cancel.request_stop();
                return;
            }
        }
    });

    LoadDriveMap();
    TScanCache cache;
    std::fprintf(stderr, "正在检索录像……\n");
    const TRecordingLibrary library = ScanLibrary(MappedDriveFolders(), cache, {}, cancel.get_token());
    if (cancel.stop_requested()) {
        std::fprintf(stderr, "错误：导出已取消\n");
        return ExitStopped;
    }

    TExportRequest request;
    request.Channel = *line.Channel;
    request.FromMs = *line.FromMs;
    request.ToMs = *line.ToMs;
    std::error_code error;
    request.TargetPath = std::filesystem::absolute(line.Target, error).string();
    if (error) request.TargetPath = line.Target;

    int shown = -1;
    const TExportResult result = ExportRange(
        library, request,
        [&shown](uint64_t done, uint64_t total) {
            // Example: 512 of 2048 bytes gives 25. A zero total shows 0 instead of dividing, and a
            // line is printed only when the whole percent changes.
            const int percent = total ? int(done * 100 / total) : 0;
            if (percent == shown) return;
            shown = percent;
            std::fprintf(stderr, "导出进度：%d%%\n", percent);
        },
        cancel.get_token());
    // Done and Incomplete both wrote a file; Stopped maps to 130 and any other status to 1.
    if (result.Status != TExportStatus::Done && result.Status != TExportStatus::Incomplete) {
        std::fprintf(stderr, "错误：%s\n", result.Message.c_str());
        return result.Status == TExportStatus::Stopped ? ExitStopped : ExitFailed;
    }
    std::fprintf(stderr, "%s\n（%d 帧，%llu 字节，%s 至 %s）\n", result.Message.c_str(), result.Frames,
                 static_cast<unsigned long long>(result.Bytes), FormatLocalTime(result.FirstFrameMs).c_str(),
                 FormatLocalTime(result.LastFrameMs).c_str());
    return result.Status == TExportStatus::Done ? ExitDone : ExitIncomplete;
}

}  // namespace talvane::player
