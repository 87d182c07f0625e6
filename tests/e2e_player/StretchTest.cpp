// Recordings with holes: motion bursts inside one file and two recording
// runs with a pause between them (RecordedWithBursts). The index's
// stretches against the files' own time stamps, `BrennPlayer --list`, the
// export across the holes read back by ffprobe, and the window inside a
// hole, after a jump into a gap and after a change of day.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/DriveMap.h"
#include "player/library/TRecordingIndex.h"
#include "player/window/TEventList.h"
#include "player/window/TPlayback.h"
#include "player/window/TPlayerWindow.h"
#include "player/window/TThumbnailMaker.h"
#include "player/window/TVideoGrid.h"
#include "tests/e2e/ProgramStream.h"
#include "tests/e2e_player/PlayerRecordings.h"
#include "tests/e2e_player/WindowWait.h"

#include <QCalendarWidget>

namespace talvane::e2e {
namespace {

using player::FormatLocalTime;
using player::TRecordingLibrary;
using player::TRecordingSpan;
using player::TRecordingStretch;

constexpr int64_t FrameMs = 1000 / RecordedFrameRate;
// Frames further apart than this have a hole between them.
constexpr int64_t HoleMs = 2000;

// Runs a command; its standard output.
std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string TimeWithMs(int64_t ms) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", int(ms % 1000));
    return FormatLocalTime(ms) + fraction;
}

// The runs of frames of one file between holes, by the file's own time
// stamps (read by the tests' own parser), as wall times by the file's span.
std::vector<std::pair<int64_t, int64_t>> BurstsOfFile(const TRecordingSpan& span) {
    const TStreamLayout layout = ParseProgramStream(ReadFileBytes(span.HostPath));
    std::vector<std::pair<int64_t, int64_t>> bursts;
    for (const TVideoFrame& frame : layout.Frames) {
        if (!frame.Pts) continue;
        const int64_t ms = span.TimeOfPts(*frame.Pts);
        if (bursts.empty() || ms - bursts.back().second > HoleMs)
            bursts.push_back({ms, ms});
        else
            bursts.back().second = ms;
    }
    return bursts;
}

class BurstRecording : public ::testing::Test {
protected:
    void SetUp() override {
        const TBurstRecorded& recorded = RecordedWithBursts();
        ASSERT_EQ(recorded.Problem, "");
        player::TScanCache cache;
        Library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    }
    TRecordingLibrary Library;
};

TEST_F(BurstRecording, TheIndexHasOneStretchPerBurstAndPerRunAndKeepsThemInItsCache) {
    const TBurstRecorded& recorded = RecordedWithBursts();
    struct TCase {
        const char* Name;
        int Channel;
        size_t Files;      // one per run
        size_t Stretches;  // bursts of motion, or runs
    } cases[] = {
        {"continuous", BurstContinuousChannel, 2, 2},
        {"motion", BurstMotionChannel, 2, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto spans = Library.SpansOf(c.Channel);
        ASSERT_EQ(spans.size(), c.Files);
        std::vector<std::pair<int64_t, int64_t>> expected;
        for (const TRecordingSpan* span : spans)
            for (const auto& burst : BurstsOfFile(*span)) expected.push_back(burst);
        ASSERT_EQ(expected.size(), c.Stretches);
        const auto stretches = Library.StretchesOf(c.Channel);
        ASSERT_EQ(stretches.size(), expected.size());
        for (size_t i = 0; i < stretches.size(); ++i) {
            EXPECT_EQ(stretches[i]->StartMs, expected[i].first) << i;
            EXPECT_EQ(stretches[i]->EndMs, expected[i].second) << i;
        }
    }
    // The first run's motion file holds both bursts.
    const auto motion = Library.StretchesOf(BurstMotionChannel);
    EXPECT_EQ(motion[0]->HostPath, motion[1]->HostPath);
    EXPECT_GT(motion[1]->StartMs - motion[0]->EndMs, HoleMs);

    // A second scan with the same cache reads no file and knows the same.
    player::TScanCache cache;
    (void)player::ScanLibrary({{'D', recorded.Drive}}, cache);
    const TRecordingLibrary again = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    ASSERT_EQ(again.Stretches.size(), Library.Stretches.size());
    for (size_t i = 0; i < again.Stretches.size(); ++i) {
        EXPECT_EQ(again.Stretches[i].StartMs, Library.Stretches[i].StartMs);
        EXPECT_EQ(again.Stretches[i].EndMs, Library.Stretches[i].EndMs);
    }
}

TEST_F(BurstRecording, ListPrintsTheDaysStretchesAsTheIndexHasThem) {
    const TBurstRecorded& recorded = RecordedWithBursts();
    for (int channel : {BurstContinuousChannel, BurstMotionChannel}) {
        SCOPED_TRACE(channel);
        const auto stretches = Library.StretchesOf(channel);
        ASSERT_FALSE(stretches.empty());
        const int day = player::DayOf(stretches[0]->StartMs);
        std::vector<std::string> expected;
        for (const TRecordingStretch* stretch : Library.StretchesOf(channel)) {
            if (player::DayOf(stretch->StartMs) != day && player::DayOf(stretch->EndMs) != day) continue;
            expected.push_back(TimeWithMs(stretch->StartMs) + "\t" + TimeWithMs(stretch->EndMs) + "\t" +
                               (stretch->Kind == player::TRecordKind::Motion ? "AC" : "CC") + "\t" +
                               stretch->HostPath);
        }
        const std::string out = recorded.PlayerDir + "/list.txt";
        const std::string command = "'" + recorded.PlayerDir + "/BrennPlayer' --list --channel " +
                                    std::to_string(channel) + " --day " + std::to_string(day) + " > '" + out + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(Lines(ReadTextFile(out)), expected);
    }
    // A day without recordings lists nothing; a wrong day is refused.
    EXPECT_EQ(std::system(("'" + recorded.PlayerDir + "/BrennPlayer' --list --channel 1 --day 20000101 > '" +
                           recorded.PlayerDir + "/empty.txt'")
                              .c_str()),
              0);
    EXPECT_EQ(ReadTextFile(recorded.PlayerDir + "/empty.txt"), "");
    EXPECT_EQ(RunPlayer({"--list", "--channel", "1", "--day", "2000-01-01"}, std::chrono::seconds(30),
                        recorded.PlayerDir)
                  .Status,
              2);
}

TEST_F(BurstRecording, AnExportAcrossRunsAndHolesHasIncreasingTimeStampsAndTheDurationOfItsPictures) {
    const TBurstRecorded& recorded = RecordedWithBursts();
    for (int channel : {BurstContinuousChannel, BurstMotionChannel}) {
        SCOPED_TRACE(channel);
        const auto stretches = Library.StretchesOf(channel);
        ASSERT_GE(stretches.size(), 2u);
        const int64_t from = stretches.front()->StartMs + 1000;
        const int64_t to = stretches.back()->EndMs - 1000;
        const std::string target = recorded.PlayerDir + "/across-" + std::to_string(channel) + ".MPG";
        std::filesystem::remove(target);
        const TPlayerExit exit =
            RunPlayer({"--export", "--channel", std::to_string(channel), "--from", FormatLocalTime(from), "--to",
                       FormatLocalTime(to), target},
                      std::chrono::seconds(60), recorded.PlayerDir);
        ASSERT_EQ(exit.Status, 0) << exit.Errors;
        // The gaps left out are named.
        EXPECT_NE(exit.Errors.find("已跳过"), std::string::npos) << exit.Errors;

        const std::vector<std::string> packets = Lines(CommandOutput(
            "ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 '" + target + "'"));
        ASSERT_GT(packets.size(), 50u);
        int64_t lastPts = -1, lastDts = -1;
        size_t backwards = 0;
        for (const std::string& line : packets) {
            long long pts = -1, dts = -1;
            if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &dts) < 1) continue;
            if (pts <= lastPts || (dts >= 0 && dts <= lastDts)) ++backwards;
            lastPts = pts;
            if (dts >= 0) lastDts = dts;
        }
        EXPECT_EQ(backwards, 0u) << "time stamps not strictly increasing";
        const std::string errors = CommandOutput("ffprobe -v warning -i '" + target + "' 2>&1 >/dev/null");
        EXPECT_EQ(errors.find("out of order"), std::string::npos) << errors;

        // The duration is that of the pictures held: the frames in the
        // range, one frame step each.
        const TStreamLayout layout = ParseProgramStream(ReadFileBytes(target));
        const double pictures = double(layout.Frames.size()) * FrameMs / 1000.0;
        const double duration = std::atof(
            CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + target + "'").c_str());
        EXPECT_NEAR(duration, pictures, 1.0);
    }
}

// The window, offscreen.

// The share of a picture's pixels that are not black.
double LitShare(const QImage& image) {
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qRed(pixel) + qGreen(pixel) + qBlue(pixel) > 60) ++lit;
        }
    return image.width() * image.height() > 0 ? double(lit) / (image.width() * image.height()) : 0;
}

// The share of a pane's pixels that are not black: a picture fills it, the
// "无录像" text is a few strokes.
double LitShare(player::TVideoGrid& grid, int pane) {
    return LitShare(grid.grab(grid.PaneRect(pane).adjusted(2, 20, -2, -2)).toImage());
}

class BurstWindow : public BurstRecording {
protected:
    void SetUp() override {
        BurstRecording::SetUp();
        TDriveMap map;
        map.Set('D', RecordedWithBursts().Drive);
        SetDriveMap(map);
    }
};

TEST_F(BurstWindow, APaneInsideAHoleOfItsFileSaysNoRecordingWhileTheOtherChannelPlays) {
    const auto motion = Library.StretchesOf(BurstMotionChannel);
    ASSERT_GE(motion.size(), 2u);
    const int64_t holeStart = motion[0]->EndMs;
    const int64_t holeEnd = motion[1]->StartMs;
    player::TPlayerWindow window(BurstMotionChannel, holeStart - 300, nullptr);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
    const int pane = BurstMotionChannel - 1;
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(pane) >= 0; }));
    EXPECT_GT(LitShare(window.Grid(), pane), 0.3);
    // Played into the hole: the continuous channel goes on, the motion
    // pane has no picture.
    ASSERT_TRUE(WaitFor([&] { return window.Playback().Clock().TimeMs() > holeStart + 1200; }));
    ASSERT_LT(window.Playback().Clock().TimeMs(), holeEnd);
    EXPECT_TRUE(window.Grid().Picture(pane).isNull());
    EXPECT_EQ(window.Grid().PictureTime(pane), -1);
    EXPECT_LT(LitShare(window.Grid(), pane), 0.05);
    EXPECT_GE(window.Grid().PictureTime(BurstContinuousChannel - 1), holeStart);

    // Paused inside the hole, "下一段" goes to the second burst.
    window.Playback().Pause();
    window.SelectChannel(BurstMotionChannel);
    window.Playback().NextSpan();
    EXPECT_EQ(window.Playback().Clock().TimeMs(), holeEnd);
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(pane) >= holeEnd; }));
    // One frame back from the burst's first frame: the last frame before
    // the hole, not a millisecond inside it.
    window.Playback().StepBack();
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(pane) == holeStart; }))
        << window.Grid().PictureTime(pane) - holeStart;
}

TEST_F(BurstWindow, AJumpIntoAGapAndADayWithoutRecordingsLeaveNoPictureOfAnotherTime) {
    const auto continuous = Library.StretchesOf(BurstContinuousChannel);
    ASSERT_EQ(continuous.size(), 2u);
    const int64_t before = continuous[0]->EndMs - 3000;
    player::TPlayerWindow window(BurstContinuousChannel, before, nullptr);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) >= 0; }));
    window.Playback().Pause();
    EXPECT_GT(LitShare(window.Grid(), 0), 0.3);

    // Into the pause between the runs, as "+10秒" or "+1分" jump.
    const int64_t gap = (continuous[0]->EndMs + continuous[1]->StartMs) / 2;
    window.Playback().JumpBy(gap - window.Playback().Clock().TimeMs());
    WaitFor([] { return false; }, 300);
    for (int pane = 0; pane < 2; ++pane) {
        SCOPED_TRACE(pane);
        EXPECT_TRUE(window.Grid().Picture(pane).isNull());
        EXPECT_LT(LitShare(window.Grid(), pane), 0.05);
    }
    EXPECT_EQ(window.TimeText().toStdString(), FormatLocalTime(gap));

    // Back to a picture, then a day without recordings.
    window.Playback().Seek(before);
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(0) >= 0; }));
    const int emptyDay = player::DayOf(player::DayStartMs(player::DayOf(before)) - 3600 * 1000);
    const QDate date(emptyDay / 10000, emptyDay / 100 % 100, emptyDay % 100);
    emit window.Calendar().clicked(date);
    WaitFor([] { return false; }, 300);
    for (int pane = 0; pane < 2; ++pane) {
        SCOPED_TRACE(pane);
        EXPECT_TRUE(window.Grid().Picture(pane).isNull());
        EXPECT_LT(LitShare(window.Grid(), pane), 0.05);
    }
    EXPECT_EQ(player::DayOf(window.Playback().Clock().TimeMs()), emptyDay);
    EXPECT_EQ(window.TimeText().toStdString().substr(0, 10), FormatLocalTime(player::DayStartMs(emptyDay)).substr(0, 10));
}


// The events list: the day's motion stretches as rows, a thumbnail each
// made off the UI thread, a click or "上一事件"/"下一事件" plays from an
// event's start.

// "hh:nn:ss" and "m:ss" of a row, written out here on their own.
std::string ExpectedRowText(const TRecordingStretch& event) {
    const int64_t seconds = (event.EndMs - event.StartMs + 500) / 1000;
    char length[32];
    std::snprintf(length, sizeof length, "%d:%02d", int(seconds / 60), int(seconds % 60));
    return "通道 " + std::to_string(event.Channel) + "  " + FormatLocalTime(event.StartMs).substr(11) + "  " + length;
}

TEST_F(BurstWindow, TheEventsListHoldsTheDaysBurstsWithThumbnailsAndPlaysThemFromTheirStart) {
    const auto motion = Library.StretchesOf(BurstMotionChannel);
    ASSERT_EQ(motion.size(), 3u);
    const int day = player::DayOf(motion[0]->StartMs);
    ASSERT_EQ(player::DayOf(motion[2]->StartMs), day) << "the recording ran over midnight";
    player::TPlayerWindow window(BurstContinuousChannel, Library.StretchesOf(BurstContinuousChannel)[0]->StartMs,
                                 nullptr);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
    window.Playback().Pause();
    player::TEventList& events = window.Events();

    // One row per burst of the motion channel (the continuous one has none).
    ASSERT_EQ(events.Events().size(), motion.size());
    ASSERT_EQ(events.Rows().count(), int(motion.size()));
    for (size_t i = 0; i < motion.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events.Events()[i].Channel, BurstMotionChannel);
        EXPECT_EQ(events.Events()[i].StartMs, motion[i]->StartMs);
        EXPECT_EQ(events.Events()[i].EndMs, motion[i]->EndMs);
        EXPECT_EQ(events.Rows().item(int(i))->text().toStdString(), ExpectedRowText(*motion[i]));
    }

    // Thumbnails arrive, each a picture (not black), decoded on another
    // thread than this one (the window's).
    ASSERT_TRUE(WaitFor([&] {
        for (int row = 0; row < int(motion.size()); ++row)
            if (!events.Thumbnail(row)) return false;
        return true;
    }));
    for (int row = 0; row < int(motion.size()); ++row) {
        SCOPED_TRACE(row);
        const player::TThumbnail& thumbnail = *events.Thumbnail(row);
        ASSERT_FALSE(thumbnail.Picture.isNull());
        EXPECT_LE(thumbnail.Picture.width(), player::TThumbnailMaker::Width);
        EXPECT_LE(thumbnail.Picture.height(), player::TThumbnailMaker::Height);
        EXPECT_GT(LitShare(thumbnail.Picture), 0.3);
        EXPECT_NE(thumbnail.MadeOn, std::this_thread::get_id());
        EXPECT_FALSE(events.Rows().item(row)->icon().isNull());
    }

    // A click on a row plays that burst of its channel from its start.
    emit events.Rows().itemClicked(events.Rows().item(1));
    EXPECT_EQ(window.Playback().Clock().TimeMs(), motion[1]->StartMs);
    EXPECT_TRUE(window.Playback().Clock().Playing());
    EXPECT_EQ(window.Playback().SelectedChannel(), BurstMotionChannel);
    EXPECT_EQ(events.Rows().currentRow(), 1);
    const int pane = BurstMotionChannel - 1;
    ASSERT_TRUE(WaitFor([&] { return window.Grid().PictureTime(pane) >= motion[1]->StartMs; }));

    // "下一事件" and "上一事件" step through them from the cursor; past the
    // last one "下一事件" stays.
    struct TStep {
        const char* Name;
        bool Next;
        size_t Event;
    } steps[] = {
        {"next to the third", true, 2},  {"no next after the last", true, 2}, {"back to the second", false, 1},
        {"back to the first", false, 0}, {"no previous before the first", false, 0},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        window.Playback().Pause();
        window.Playback().Seek(events.Events()[events.Rows().currentRow()].StartMs);
        (step.Next ? events.NextButton() : events.PreviousButton()).click();
        EXPECT_EQ(window.Playback().Clock().TimeMs(), motion[step.Event]->StartMs);
        EXPECT_EQ(events.Rows().currentRow(), int(step.Event));
    }
    // Two seconds into an event "上一事件" goes to its own start.
    window.Playback().Pause();
    window.Playback().Seek(motion[1]->StartMs + 2500);
    events.PreviousButton().click();
    EXPECT_EQ(window.Playback().Clock().TimeMs(), motion[1]->StartMs);

    // A day without events says so.
    const int emptyDay = player::DayOf(player::DayStartMs(day) - 3600 * 1000);
    emit window.Calendar().clicked(QDate(emptyDay / 10000, emptyDay / 100 % 100, emptyDay % 100));
    EXPECT_EQ(events.Rows().count(), 0);
    EXPECT_EQ(events.Note().toStdString(), "当天没有移动侦测事件");
    emit window.Calendar().clicked(QDate(day / 10000, day / 100 % 100, day % 100));
    EXPECT_EQ(events.Rows().count(), int(motion.size()));
}

}  // namespace
}  // namespace talvane::e2e
