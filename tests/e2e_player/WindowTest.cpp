// The player's window offscreen, on the recording of this run: open at a
// time, play, step, speed, snapshot, four channels on one clock, and frame
// steps over a file switch.
#include <QApplication>
#include <QElapsedTimer>
#include <QDateTimeEdit>
#include <QImage>
#include <QLineEdit>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/DriveMap.h"
#include "player/library/TRecordingIndex.h"
#include "player/window/TExportDialog.h"
#include "player/window/TPlayback.h"
#include "player/window/TPlayerWindow.h"
#include "player/window/TVideoGrid.h"
#include "tests/e2e_player/PlayerRecordings.h"
#include "tests/e2e_player/WindowWait.h"

namespace talvane::e2e {
namespace {

using player::FormatLocalTime;
using player::TPlayerWindow;
using player::TRecordingSpan;

constexpr int64_t FrameMs = 1000 / RecordedFrameRate;

// Lets the window run for a while of real time.
void RunFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    WaitFor([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const TRecorded& recorded = Recorded();
        ASSERT_EQ(recorded.Problem, "");
        TDriveMap map;
        map.Set('D', recorded.Drive);
        SetDriveMap(map);
        player::TScanCache cache;
        Library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
        ASSERT_GE(Library.SpansOf(1).size(), 3u);
    }
    // Every pane showing a picture has settled on the frame due at the
    // clock (the decoders had time to deliver).
    bool Settled(TPlayerWindow& window, int panes) {
        const int64_t clock = window.Playback().Clock().TimeMs();
        for (int pane = 0; pane < panes; ++pane) {
            const int64_t shown = window.Grid().PictureTime(pane);
            if (shown < 0 || shown > clock || shown <= clock - FrameMs) return false;
        }
        return true;
    }
    player::TRecordingLibrary Library;
};

TEST_F(PlayerWindow, OpensAtATimeAndPlaysStepsChangesSpeedAndTakesASnapshot) {
    const auto spans = Library.SpansOf(1);
    const int64_t at = spans[0]->StartMs + 2000 + FrameMs / 2;
    TPlayerWindow window(1, at);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
    // Open at the time, playing.
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) >= 0; }));
    EXPECT_TRUE(window.Playback().Clock().Playing());
    EXPECT_EQ(window.Playback().SelectedChannel(), 1);
    EXPECT_LE(window.Grid().PictureTime(0), at + 3000);
    EXPECT_GE(window.Grid().PictureTime(0), at - FrameMs);

    // It plays on.
    const int64_t firstShown = window.Grid().PictureTime(0);
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) > firstShown + 500; }))
        << "the picture did not move on";

    // Paused, one frame forward and one back.
    window.Playback().Pause();
    ASSERT_TRUE(WaitFor([&] { return Settled(window, 1); }));
    const int64_t paused = window.Grid().PictureTime(0);
    EXPECT_EQ(window.TimeText().toStdString(), FormatLocalTime(paused));
    window.Playback().StepForward();
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) != paused; }));
    EXPECT_EQ(window.Grid().PictureTime(0), paused + FrameMs);
    window.Playback().StepBack();
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) == paused; }))
        << window.Grid().PictureTime(0) - paused;
    EXPECT_FALSE(window.Playback().Clock().Playing());

    // Four times as fast: the clock runs four times the real time.
    window.Playback().SetSpeedIndex(5);
    EXPECT_EQ(window.Playback().Clock().SpeedFactor(), 4.0);
    const int64_t clockBefore = window.Playback().Clock().TimeMs();
    QElapsedTimer real;
    real.start();
    window.Playback().Play();
    RunFor(1000);
    // The clock is read at a tick: one now, so a late timer on a busy
    // machine does not count as lost time.
    window.Playback().Tick();
    const int64_t realMs = real.elapsed();
    window.Playback().Pause();
    const int64_t moved = window.Playback().Clock().TimeMs() - clockBefore;
    EXPECT_GE(moved, 4 * realMs - 100) << "real " << realMs;
    EXPECT_LE(moved, 4 * realMs + 100) << "real " << realMs;
    ASSERT_TRUE(WaitFor([&] { return Settled(window, 1); }));

    // The snapshot: a BMP of the picture, named by channel and its time.
    const auto saved = window.Snapshot();
    ASSERT_TRUE(saved.has_value());
    const std::string name = std::filesystem::path(*HostPath(*saved)).filename();
    std::string stamp;
    for (char c : FormatLocalTime(window.Grid().PictureTime(0)))
        if (std::isdigit(static_cast<unsigned char>(c))) stamp += c;
    EXPECT_EQ(name, "Playback_1_" + stamp + ".bmp");
    const QImage image(QString::fromStdString(*HostPath(*saved)), "BMP");
    EXPECT_EQ(image.width(), 704);
    EXPECT_EQ(image.height(), 288);
    const auto again = window.Snapshot();
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *saved) << "a second snapshot of the same frame replaced the first";
}

TEST_F(PlayerWindow, FourChannelsPlayOnOneClock) {
    const int64_t at = Library.SpansOf(1)[1]->StartMs + 1000;
    TPlayerWindow window(2, at);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
    window.SetLayout(4);
    ASSERT_EQ(window.Grid().Channels(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(window.Grid().Selected(), 1);
    window.Playback().Seek(at);
    window.Playback().Play();
    RunFor(1500);
    window.Playback().Pause();
    // Channels 1-3 recorded all along: each shows the frame due at the
    // one clock, within one frame of it and of each other.
    ASSERT_TRUE(WaitFor([&] { return Settled(window, 3); })) << window.Grid().PictureTime(0) << " "
                                                            << window.Grid().PictureTime(1) << " "
                                                            << window.Grid().PictureTime(2) << " clock "
                                                            << window.Playback().Clock().TimeMs();
    EXPECT_GT(window.Playback().Clock().TimeMs(), at);
}

TEST_F(PlayerWindow, FrameStepsOverAFileSwitchShowEveryFrameOnce) {
    const auto spans = Library.SpansOf(3);
    const int64_t at = spans[1]->StartMs - 10 * FrameMs;
    TPlayerWindow window(3, at);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
    window.SetLayout(1);
    window.Playback().Seek(at);
    window.Playback().Pause();
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) == at; }));
    int64_t shown = at;
    for (int step = 0; step < 20; ++step) {
        window.Playback().StepForward();
        ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) != shown; })) << "step " << step;
        ASSERT_EQ(window.Grid().PictureTime(0), shown + FrameMs) << "step " << step;
        shown = window.Grid().PictureTime(0);
    }
    EXPECT_GT(shown, spans[1]->StartMs) << "did not reach the second file";
}

TEST_F(PlayerWindow, TheExportDialogWritesTheRangeAndItsCancelLeavesNoFile) {
    const auto spans = Library.SpansOf(2);
    auto library = std::make_shared<const player::TRecordingLibrary>(Library);
    const std::string folder = ScratchFolder("dialog");

    player::TExportDialog dialog(library, 2, spans[0]->StartMs + 1000);
    ASSERT_EQ(dialog.ChannelBox->value(), 2);
    dialog.ToEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(spans[1]->EndMs));
    dialog.TargetEdit->setText(QString::fromStdString(folder + "/a.MPG"));
    std::optional<player::TExportStatus> finished;
    QObject::connect(&dialog, &player::TExportDialog::Finished, [&](player::TExportStatus status) { finished = status; });
    dialog.Start();
    ASSERT_TRUE(WaitFor([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, player::TExportStatus::Done);
    const TDecodeResult decoded = DecodeFile(folder + "/a.MPG");
    EXPECT_EQ(decoded.Errors, 0);
    EXPECT_GT(decoded.Frames, RecordedFrameRate);

    // The same name again: refused, the first file kept.
    finished.reset();
    const auto size = std::filesystem::file_size(folder + "/a.MPG");
    dialog.Start();
    ASSERT_TRUE(WaitFor([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, player::TExportStatus::TargetExists);
    EXPECT_EQ(std::filesystem::file_size(folder + "/a.MPG"), size);

    // Cancelled at once: no file.
    finished.reset();
    dialog.TargetEdit->setText(QString::fromStdString(folder + "/b.MPG"));
    dialog.Start();
    dialog.reject();
    ASSERT_TRUE(WaitFor([&] { return finished.has_value(); }));
    if (*finished == player::TExportStatus::Stopped) {
        EXPECT_FALSE(std::filesystem::exists(folder + "/b.MPG"));
    } else {
        EXPECT_EQ(*finished, player::TExportStatus::Done) << "finished before the cancel came";
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    for (const std::string& name : names) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(PlayerWindow, JumpsGoToStretchesAndPlayingSkipsAGap) {
    // Channel 1 with its second file left out: two stretches and a gap.
    const auto spans = Library.SpansOf(1);
    ASSERT_GE(spans.size(), 4u);
    const TRecordingSpan first = *spans[0];
    const TRecordingSpan left = *spans[1];
    const TRecordingSpan after = *spans[2];
    auto gapped = std::make_shared<player::TRecordingLibrary>(Library);
    std::erase_if(gapped->Spans, [&](const TRecordingSpan& span) { return span.HostPath == left.HostPath; });
    gapped->Stretches = player::CutStretches(gapped->Spans);

    player::TVideoGrid grid;
    player::TPlayback playback(grid);
    playback.SetChannels(gapped, {1});
    playback.Seek(first.StartMs + 500);
    playback.NextSpan();
    EXPECT_EQ(playback.Clock().TimeMs(), after.StartMs);
    playback.PreviousSpan();  // at a stretch's start: the one before
    EXPECT_EQ(playback.Clock().TimeMs(), first.StartMs);
    playback.Seek(after.StartMs + 2500);
    playback.PreviousSpan();  // inside a stretch: its own start
    EXPECT_EQ(playback.Clock().TimeMs(), after.StartMs);
    playback.JumpBy(10000);
    EXPECT_EQ(playback.Clock().TimeMs(), after.StartMs + 10000);
    playback.JumpBy(-60000);
    EXPECT_EQ(playback.Clock().TimeMs(), after.StartMs - 50000);

    // Playing into the gap: the clock never shows a time inside it.
    playback.Seek(first.EndMs - 300);
    playback.Play();
    std::vector<int64_t> clocks;
    ASSERT_TRUE(WaitFor([&] {
        clocks.push_back(playback.Clock().TimeMs());
        return grid.PictureTime(0) >= after.StartMs;
    }));
    for (int64_t clock : clocks)
        EXPECT_FALSE(clock > first.EndMs + 1000 && clock < after.StartMs) << "played through the gap at " << clock;
    EXPECT_EQ(grid.PictureTime(0), after.StartMs) << "the next stretch starts with its first frame";
}

}  // namespace
}  // namespace talvane::e2e
