// The page in a real browser (Debian's chromium, driven by puppeteer-core
// from browser.js) against the real program on 16 simulated channels: log
// in, 16 live pictures that change, a day's timeline, playback from a
// click, a download checked with ffprobe, and a user who sees channel 1
// only. With TALVANE_WEB_SCREENSHOTS=1 in the environment it also leaves
// docs/web-live.png and docs/web-timeline.png.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/boards_camera/TServerProcess.h"
#include "tests/e2e_rtsp/TClientRun.h"
#include "tests/e2e_web/TWebRecorder.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

TEST(WebBrowser, LiveGridTimelinePlaybackDownloadAndLimitedUser) {
    const std::string scriptFolder = TALVANE_WEB_TEST_FOLDER;
    ASSERT_TRUE(std::filesystem::exists(scriptFolder + "/node_modules/puppeteer-core"))
        << "puppeteer-core is missing: run `PUPPETEER_SKIP_DOWNLOAD=1 npm ci` in " << scriptFolder
        << " (scripts/test.sh does)";
    TWebRecorder recorder(16);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    const std::string alicePassword = "Al1ce-Br0wser";
    const std::string bobPassword = "B0b-Br0wser";
    ASSERT_EQ(recorder.AddUser("alice", alicePassword, "all"), 0);
    ASSERT_EQ(recorder.AddUser("bob", bobPassword, "1"), 0);
    recorder.Start();

    const std::string downloads = recorder.Scratch("downloads");
    std::filesystem::create_directories(downloads);
    std::vector<std::string> command{"node", scriptFolder + "/browser.js", recorder.Url("/"), alicePassword, bobPassword,
                                     downloads};
    const char* shots = std::getenv("TALVANE_WEB_SCREENSHOTS");
    if (shots && std::string(shots) == "1") command.push_back(TALVANE_DOCS_FOLDER);
    TClientRun browser(command, recorder.folder.Root());
    EXPECT_EQ(browser.ExitCode(600s), 0) << browser.Output() << browser.Errors();
    const std::string said = browser.Output();
    for (const char* step : {"ok 16 live tiles change", "ok timeline of the day", "ok playback from the clicked time",
                             "ok download", "ok limited user sees channel 1 only"})
        EXPECT_NE(said.find(step), std::string::npos) << step << "\n" << said << browser.Errors();

    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(downloads))
        if (entry.path().extension() == ".MPG") file = entry.path().string();
    ASSERT_FALSE(file.empty());
    TClientRun probe({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=codec_name,nb_read_frames",
                      "-of", "default=nw=1", file},
                     recorder.folder.Root());
    EXPECT_EQ(probe.ExitCode(60s), 0) << probe.Errors();
    EXPECT_NE(probe.Output().find("codec_name=mpeg4"), std::string::npos) << probe.Output();
    const size_t frames = probe.Output().find("nb_read_frames=");
    ASSERT_NE(frames, std::string::npos) << probe.Output();
    // 4 s of 25 frames a second, from the key frame before.
    EXPECT_GE(std::stoi(probe.Output().substr(frames + 15)), 4 * 25) << probe.Output();
    recorder.Stop();
}

// A copied H.264 camera on channel 1: the page shows it as a <video> that
// plays (a browser without H.264 in Media Source shows pictures instead).
TEST(WebBrowser, H264ChannelPlaysAsVideo) {
    const std::string scriptFolder = TALVANE_WEB_TEST_FOLDER;
    ASSERT_TRUE(std::filesystem::exists(scriptFolder + "/node_modules/puppeteer-core"));
    TProgramFolder clipFolder;
    ASSERT_TRUE(clipFolder.Ready()) << clipFolder.Problem();
    const std::string clip = clipFolder.Root() + "/clip.mp4";
    TClientRun encode({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "10", "-c:v",
                       "libx264", "-g", "25", "-bf", "3", "-pix_fmt", "yuv420p", clip},
                      clipFolder.Root());
    ASSERT_EQ(encode.ExitCode(120s), 0) << encode.Errors();
    TIniText boards;
    boards.Set("channel 0", "source", clip).Set("channel 0", "loop", 1).Set("channel 0", "record", "copy");
    TWebRecorder recorder(1, {}, true, boards);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    const std::string alicePassword = "Al1ce-V1deo";
    ASSERT_EQ(recorder.AddUser("alice", alicePassword, "all"), 0);
    recorder.Start();
    // The page picks video from the codec the channel list names.
    ASSERT_TRUE(WaitUntil([&] {
        return recorder.Get("/api/channels", {"-u", "alice:" + alicePassword}).Body.find("\"codec\":\"h264\"") !=
               std::string::npos;
    }, 60s));

    TClientRun browser({"node", scriptFolder + "/video.js", recorder.Url("/"), alicePassword}, recorder.folder.Root());
    EXPECT_EQ(browser.ExitCode(300s), 0) << browser.Output() << browser.Errors();
    const std::string said = browser.Output();
    const bool plays = said.find("browser plays H.264: true") != std::string::npos;
    EXPECT_NE(said.find(plays ? "ok h264 tile is a playing video" : "ok h264 tile shows pictures"), std::string::npos)
        << said << browser.Errors();
    std::printf("%s", said.c_str());
    recorder.Stop();
}

// An H.264 camera that is not running yet when the page opens the grid: the
// channel list names no codec, so the tile starts with pictures; once the
// camera runs and the recorder copies its stream, the same tile must turn
// into a playing <video> without anyone touching the page. A camera that
// goes away then shows the lost signal, and plays again when it is back.
TEST(WebBrowser, H264CameraStartedAfterThePageOpenedPlaysAsVideo) {
    const std::string scriptFolder = TALVANE_WEB_TEST_FOLDER;
    ASSERT_TRUE(std::filesystem::exists(scriptFolder + "/node_modules/puppeteer-core"));
    const int cameraPort = boardtest::FreePort(false);
    TIniText boards;
    boards.Set("channel 0", "source", "rtsp://127.0.0.1:" + std::to_string(cameraPort) + "/cam")
        .Set("channel 0", "record", "copy")
        .Set("channel 0", "timeout_seconds", 2);
    TWebRecorder recorder(1, {}, true, boards);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    const std::string alicePassword = "Al1ce-L4te";
    ASSERT_EQ(recorder.AddUser("alice", alicePassword, "all"), 0);
    recorder.Start();

    TClientRun browser({"node", scriptFolder + "/video.js", recorder.Url("/"), alicePassword, "late"},
                       recorder.folder.Root());
    ASSERT_TRUE(WaitUntil([&] { return browser.Output().find("grid open") != std::string::npos; }, 120s))
        << browser.Output() << browser.Errors();
    // Still unknown: the page has had no codec to choose video by.
    EXPECT_NE(recorder.Get("/api/channels", {"-u", "alice:" + alicePassword}).Body.find("\"codec\":null"),
              std::string::npos);

    const std::vector<std::string> server{"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(cameraPort), "smpte",
                                          "300", "320x240"};
    auto camera = std::make_unique<boardtest::TServerProcess>(server, recorder.Scratch("camera1.log"));
    ASSERT_TRUE(camera->Started());
    const auto says = [&](const char* step) {
        return WaitUntil([&] {
            return browser.Output().find(step) != std::string::npos || browser.WaitExit(0ms).has_value();
        }, 180s) && browser.Output().find(step) != std::string::npos;
    };
    const bool plays = says("browser plays H.264: true");
    if (plays && says("stop the camera")) {
        camera->Kill();
        if (says("ok no signal while the camera is gone")) {
            camera = std::make_unique<boardtest::TServerProcess>(server, recorder.Scratch("camera2.log"));
            ASSERT_TRUE(camera->Started());
        }
    }
    EXPECT_EQ(browser.ExitCode(300s), 0) << browser.Output() << browser.Errors() << camera->Log();
    const std::string said = browser.Output();
    if (plays) {
        for (const char* step : {"ok h264 tile is a playing video", "ok no signal while the camera is gone",
                                 "ok video again"})
            EXPECT_NE(said.find(step), std::string::npos) << step << "\n" << said << browser.Errors();
    } else {
        EXPECT_NE(said.find("ok h264 tile shows pictures"), std::string::npos) << said << browser.Errors();
    }
    std::printf("%s", said.c_str());
    recorder.Stop();
}

}  // namespace
}  // namespace talvane::e2e
