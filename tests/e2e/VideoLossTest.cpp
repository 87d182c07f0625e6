// The video-loss alarm in the real program, headless: a drawn scene whose
// signal is cut for a while, and an RTSP camera that goes away and comes
// back. Each loss and return is one event line; a channel without the
// alarm says nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/boards_camera/TServerProcess.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;
using boardtest::FreePort;
using boardtest::TServerProcess;

// Counts matches that do not overlap, since the search resumes past each match: "aaaa" holds "aa"
// twice.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Reads the whole output file on each call, so it also works inside a WaitUntil poll.
bool Has(const TProgramRun& run, const std::string& part) {
    return run.Output().find(part) != std::string::npos;
}

TEST(VideoLoss, ASceneCutForAWhileIsReportedLostThenBackOnlyWhereTheAlarmIsOn) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    // Only section "0", shown as channel 1, has the alarm.
    folder.WriteConfig(TIniText().Set("0", "VideoLossAlarm", 1));
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 2)
                           .Set("channel 0", "video_lost", "3-6")
                           .Set("channel 1", "video_lost", "3-6"));
    TProgramRun run(folder, {"--headless", "--run-seconds=10"});
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    const std::string output = run.Output();
    const size_t lost = output.find("事件 通道 1: 视频丢失");
    const size_t back = output.find("事件 通道 1: 视频恢复");
    ASSERT_NE(lost, std::string::npos) << output;
    ASSERT_NE(back, std::string::npos) << output;
    // Order is by position in the output, which is the order the lines were written.
    EXPECT_LT(lost, back) << output;
    // One loss for the whole window, not one line per frame or check.
    EXPECT_EQ(Count(output, "视频丢失"), 1u) << output;
    EXPECT_EQ(Count(output, "通道 2: 视频"), 0u) << "channel 2 has no alarm\n" << output;
}

TEST(VideoLoss, ACameraStoppedAndStartedAgainIsReportedLostAndBack) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const int port = FreePort(false);
    const std::vector<std::string> server = {"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(port), "smpte",
                                             "300"};
    auto camera = std::make_unique<TServerProcess>(server, folder.Root() + "/rtsp1.log");
    ASSERT_TRUE(camera->Started());
    folder.WriteConfig(TIniText().Set("0", "VideoLossAlarm", 1));
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 1)
                           .Set("channel 0", "source", "rtsp://127.0.0.1:" + std::to_string(port) + "/cam")
                           .Set("channel 0", "timeout_seconds", 1));
    // No --run-seconds: the run lasts until the SIGTERM below.
    TProgramRun run(folder, {"--headless", "--status-seconds=3600"});
    // The test takes the word "picture" on standard error as the sign that the camera's stream is
    // reaching the program.
    ASSERT_TRUE(WaitUntil([&] { return run.Errors().find("picture") != std::string::npos; }, 60s))
        << run.Errors() << camera->Log();

    camera->Kill();
    ASSERT_TRUE(WaitUntil([&] { return Has(run, "事件 通道 1: 视频丢失"); }, 30s)) << run.Output() << run.Errors();
    // A new server on the same port and URL, so the program reconnects to the same source; its own
    // log keeps the first one's intact.
    camera = std::make_unique<TServerProcess>(server, folder.Root() + "/rtsp2.log");
    ASSERT_TRUE(WaitUntil([&] { return Has(run, "事件 通道 1: 视频恢复"); }, 60s))
        << run.Output() << run.Errors() << camera->Log();

    run.Signal(SIGTERM);
    const auto status = run.WaitExit(60s);
    EXPECT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    // Stopping and restarting the camera gives exactly one loss, not a repeat while the camera was
    // gone.
    EXPECT_EQ(Count(run.Output(), "视频丢失"), 1u) << run.Output();
}

}  // namespace
}  // namespace talvane::e2e
