// The program as a user sets it up from the README to record real cameras:
// `talvane --headless` with two camera channels (a clip file and an RTSP
// camera whose URL carries a password) beside two drawn-scene channels.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/boards_camera/TServerProcess.h"
#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;
using boardtest::FreePort;
using boardtest::RunFfmpeg;
using boardtest::TServerProcess;

// Two channels take real camera sources and two keep drawn scenes. One run must keep the password
// out of its output and leave one whole file per channel.
TEST(CameraRecording, TwoCamerasAndTwoScenesRecordWithoutGapsAndNoPasswordShows) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');

    const std::string clip = folder.Root() + "/clip.mp4";
    // A three-second 640x480 clip is encoded first, so channel 0 reads a real file.
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "smptebars=size=640x480:rate=30", "-t", "3", "-c:v", "libx264",
                           "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip},
                          folder.Root() + "/ffmpeg.log"));
    const int port = FreePort(false);
    TServerProcess camera({"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(port), "smpte", "120"},
                          folder.Root() + "/rtsp.log");
    ASSERT_TRUE(camera.Started());
    // The password sits in the URL so the output check below can show that it never leaks.
    const std::string password = "Xy7Secret";
    const std::string url = "rtsp://admin:" + password + "@127.0.0.1:" + std::to_string(port) + "/cam";

    // All four channels record from D to D, so every file lands in the one drive folder listed
    // later.
    TIniText config;
    config.Set("Config", "CheckDspStatus", 1);
    config.Set("Drives", "D", drive);
    for (int channel = 0; channel < 4; ++channel)
        config.Set(std::to_string(channel), "BeginDrive", "D").Set(std::to_string(channel), "EndDrive", "D");
    folder.WriteConfig(config);
    // Only channels 0 and 1 get a source, while 2 and 3 stay drawn scenes. counters_file receives
    // what the boards delivered, for comparison with the files.
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 4)
                           .Set("board", "counters_file", folder.CountersFile())
                           .Set("board", "record", "encode")
                           .Set("channel 0", "source", clip)
                           .Set("channel 1", "source", url));

    TProgramRun run(folder, {"--headless", "--run-seconds=15", "--status-seconds=5"});
    ASSERT_TRUE(run.Started());
    // 90 seconds leaves room beyond the 15-second run for startup and shutdown.
    const auto status = run.WaitExit(90s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();

    // Both output streams are searched, because the password must appear in neither.
    const std::string output = run.Output() + run.Errors();
    EXPECT_EQ(output.find(password), std::string::npos) << output;
    // Both cameras gave the board their pictures (the library says so, with
    // the credentials hidden).
    EXPECT_NE(output.find("camera rtsp://…@127.0.0.1:" + std::to_string(port) + "/cam: picture 640x480"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("camera " + clip + ": picture 640x480"), std::string::npos) << output;

    // One counter entry per channel, read back after exit.
    const auto delivered = ReadCounters(folder.CountersFile());
    ASSERT_EQ(delivered.size(), 4u);
    const auto files = ListRecordings('D', drive);
    for (int channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto readBack = ReadBackAll(OfChannel(files, channel));
        // One file each: no watchdog reset started another.
        ASSERT_EQ(readBack.size(), 1u);
        const TReadBack& file = readBack[0];
        EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true));
        EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file));
        EXPECT_TRUE(DecodesCleanly(file));
        // A file must hold exactly the bytes the board delivered, plus the end mark.
        EXPECT_EQ(file.Bytes.size() - sizeof EndMark, delivered.at(channel).Bytes);
        const auto gaps = FrameGaps(readBack, 25);
        // gaps.front() is reached only on failure, when gaps is non-empty, because gtest streams
        // the message only then.
        EXPECT_TRUE(gaps.empty()) << gaps.size() << " gaps, first: " << gaps.front().Text;
    }
}

}  // namespace
}  // namespace talvane::e2e
