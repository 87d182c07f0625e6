// The time the player gives a frame is the moment the board drew it (the
// time its on-screen clock shows): in the index, on the time label and in
// a snapshot's name. The truth comes from the simulated board, which notes
// when each capture drew its first picture; a frame's stream clock counts
// on from there.
#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/DriveMap.h"
#include "player/library/TRecordingIndex.h"
#include "player/window/TPlayback.h"
#include "player/window/TPlayerWindow.h"
#include "player/window/TVideoGrid.h"
#include "tests/e2e/ProgramStream.h"
#include "tests/e2e_player/PlayerRecordings.h"
#include "tests/e2e_player/WindowWait.h"

namespace talvane::e2e {
namespace {

using player::FormatLocalTime;
using player::TRecordingSpan;

constexpr int64_t FrameMs = 1000 / RecordedFrameRate;
// The file is made when recording starts, the capture's first picture is
// drawn a moment later (its thread's first turn; tens of ms on a busy
// machine): the index knows the first, the board the second. Before, the
// times were up to a second off (the name's whole second).
constexpr int64_t MadeToDrawnMs = 150;

struct TTrueFrame {
    uint64_t Pts = 0;
    int64_t TrueMs = 0;  // when the board drew it
};

// The frames of the first file of a capture (it starts with the capture's
// header, whose clock reference is one tick before the first picture's).
std::vector<TTrueFrame> TrueFrames(const TRecordingSpan& span, int64_t firstFrameMs) {
    const TStreamLayout layout = ParseProgramStream(ReadFileBytes(span.HostPath));
    std::vector<TTrueFrame> frames;
    if (layout.Packs.empty() || !layout.Packs[0].IsHeader) return frames;
    const uint64_t firstScr = layout.Packs[0].Scr + 1;
    for (const TVideoFrame& frame : layout.Frames) {
        if (!frame.Pts) continue;
        const uint64_t scr = layout.Packs[frame.PackIndex].Scr;
        frames.push_back({*frame.Pts, firstFrameMs + int64_t(scr - firstScr) * 1000 / int64_t(ProgramClockHz)});
    }
    return frames;
}

TEST(PlayerFrameTime, IndexLabelAndSnapshotNameAreTheTimeTheFrameWasDrawn) {
    const TBurstRecorded& recorded = RecordedWithBursts();
    ASSERT_EQ(recorded.Problem, "");
    player::TScanCache cache;
    const player::TRecordingLibrary library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    struct TCase {
        const char* Name;
        int Channel;
    } cases[] = {{"continuous", BurstContinuousChannel}, {"motion", BurstMotionChannel}};
    for (const TCase& c : cases) {
        const auto spans = library.SpansOf(c.Channel);
        ASSERT_EQ(spans.size(), 2u);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(std::string(c.Name) + " run " + std::to_string(run + 1));
            const int64_t firstFrameMs = recorded.FirstFrameMs[run][c.Channel - 1];
            ASSERT_GT(firstFrameMs, 0);
            const auto frames = TrueFrames(*spans[size_t(run)], firstFrameMs);
            ASSERT_FALSE(frames.empty());
            for (const TTrueFrame& frame : {frames.front(), frames.back()})
                EXPECT_NEAR(double(spans[size_t(run)]->TimeOfPts(frame.Pts)), double(frame.TrueMs),
                            double(MadeToDrawnMs));
        }
    }

    // The window paused on a frame well inside its second: the label and
    // the snapshot's name carry that second.
    TDriveMap map;
    map.Set('D', recorded.Drive);
    SetDriveMap(map);
    const auto spans = library.SpansOf(BurstContinuousChannel);
    const auto frames = TrueFrames(*spans[0], recorded.FirstFrameMs[0][BurstContinuousChannel - 1]);
    ASSERT_GT(frames.size(), 100u);
    const TTrueFrame* chosen = nullptr;
    for (size_t i = 60; i < frames.size() && !chosen; ++i)
        if (frames[i].TrueMs % 1000 >= 250 && frames[i].TrueMs % 1000 <= 750) chosen = &frames[i];
    ASSERT_NE(chosen, nullptr);
    player::TPlayerWindow window(BurstContinuousChannel, std::nullopt);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
    const int64_t shownMs = spans[0]->TimeOfPts(chosen->Pts);
    window.OpenAt(BurstContinuousChannel, shownMs, false);
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) == shownMs; }));
    EXPECT_EQ(window.TimeText().toStdString(), FormatLocalTime(chosen->TrueMs));

    const auto saved = window.Snapshot();
    ASSERT_TRUE(saved.has_value());
    std::string stamp = FormatLocalTime(chosen->TrueMs);
    std::erase_if(stamp, [](char ch) { return ch == '-' || ch == ' ' || ch == ':'; });
    EXPECT_NE(saved->find("_" + stamp), std::string::npos) << *saved;
}

}  // namespace
}  // namespace talvane::e2e
