// The live edge: the real recorder writes while the window plays today.
// The timeline's end moves on, playback goes past what was the end when the
// window opened (across the recorder's switches to new files), a jump
// forward stops at the newest picture, and once the recorder has stopped
// the files are finished and playback ends.
#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/DriveMap.h"
#include "player/library/TRecordingIndex.h"
#include "player/window/TPlayback.h"
#include "player/window/TPlayerWindow.h"
#include "player/window/TVideoGrid.h"
#include "tests/e2e/TProgramRun.h"
#include "tests/e2e_player/PlayerRecordings.h"
#include "tests/e2e_player/WindowWait.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;
using player::TRecordingLibrary;
using player::TSpanState;

constexpr int Channel = 1;

TEST(LiveEdge, PlaybackFollowsTheFileTheRecorderWritesAndEndsWhenItStops) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');
    TIniText config;
    config.Set("Config", "CheckDspStatus", 0).Set("Drives", "D", drive);
    // About 300 KB/s with files of 1 MB: the recorder goes on to a new file
    // every three or four seconds while the window follows.
    config.Set("0", "MaxFileSize", 1)
        .Set("0", "StreamFormat", 2)
        .Set("0", "QuantLevel", 2)
        .Set("0", "KeyFrameIntervals", RecordedKeyInterval)
        .Set("0", "IsMotion", 0)
        .Set("0", "BeginDrive", "D")
        .Set("0", "EndDrive", "D");
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText().Set("board", "channels", 1));
    TProgramRun recorder(folder, {"--headless", "--run-seconds=30", "--status-seconds=5"});
    ASSERT_TRUE(recorder.Started());

    // Wait for a few seconds of recording in the index.
    ASSERT_TRUE(WaitFor(
        [&] {
            player::TScanCache cache;
            const TRecordingLibrary library = player::ScanLibrary({{'D', drive}}, cache);
            const auto* last = library.LastStretchOf(Channel);
            return last && last->Growing && last->EndMs - library.StretchesOf(Channel).front()->StartMs > 3000;
        },
        30000));

    TDriveMap map;
    map.Set('D', drive);
    SetDriveMap(map);
    player::TScanCache cache;
    const TRecordingLibrary before = player::ScanLibrary({{'D', drive}}, cache);
    const int64_t openedEnd = before.LastStretchOf(Channel)->EndMs;
    player::TPlayerWindow window(Channel, openedEnd - 1000, nullptr);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
    ASSERT_TRUE(window.Playback().Clock().Playing());

    // The index the window holds grows, and the picture goes on past the
    // end there was when it opened, the clock still playing.
    const int64_t followed = openedEnd + 8000;
    ASSERT_TRUE(WaitFor(
        [&] { return window.Grid().PictureTime(0) > followed || !window.Playback().Clock().Playing(); },
        40000))
        << "picture at " << window.Grid().PictureTime(0) - openedEnd << " ms after the opened end";
    EXPECT_GT(window.Grid().PictureTime(0), followed);
    EXPECT_TRUE(window.Playback().Clock().Playing());
    ASSERT_NE(window.Library_()->LastStretchOf(Channel), nullptr);
    EXPECT_GT(window.Library_()->LastStretchOf(Channel)->EndMs, openedEnd + 4000);
    EXPECT_GT(window.Library_()->SpansOf(Channel).size(), before.SpansOf(Channel).size());

    // "+1分" at the live edge goes as far as the newest picture, and playback
    // goes on from there as the recorder writes.
    const auto edge = window.Playback().LiveEdgeMs();
    ASSERT_TRUE(edge.has_value());
    window.Playback().JumpBy(60000);
    EXPECT_EQ(window.Playback().Clock().TimeMs(), *edge);
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) > *edge + 2000; }, 20000))
        << "picture at " << window.Grid().PictureTime(0) - *edge << " ms after the edge";
    EXPECT_TRUE(window.Playback().Clock().Playing());

    // The recorder stops: the files are finished, and playback ends at the
    // last picture recorded.
    const auto status = recorder.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status));
    int64_t lastPicture = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            lastPicture = std::max(lastPicture, window.Grid().PictureTime(0));
            return !window.Playback().Clock().Playing();
        },
        40000));
    for (const player::TRecordingSpan* span : window.Library_()->SpansOf(Channel))
        EXPECT_EQ(span->State, TSpanState::Finished) << span->HostPath;
    EXPECT_FALSE(window.Library_()->LastStretchOf(Channel)->Growing);
    EXPECT_EQ(lastPicture, window.Library_()->LastStretchOf(Channel)->EndMs);
    EXPECT_GE(window.Playback().Clock().TimeMs(), lastPicture);
}

}  // namespace
}  // namespace talvane::e2e
