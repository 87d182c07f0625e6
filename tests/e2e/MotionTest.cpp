// Motion recording by the real program: a channel whose camera sees moving
// objects for a scheduled span records that span, with the history before
// it from a key frame and the post-alarm span after it; a still channel
// leaves no file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int FrameRate = 25;
// When the objects move, in seconds after the capture start. The clock of
// the header pack is the capture start; frame times below are measured
// from it.
constexpr double MotionFrom = 6.0;
constexpr double MotionTo = 11.0;
// The pre-alarm buffer writes 5 s of history and the second motion takes
// to be found, from the key frame before, then 100 units (a frame or a
// motion packet is one unit, 30 units a second here) after the last alarm.
constexpr double MostHistorySeconds = 6.0;
constexpr double PostAlarmSeconds = 100.0 / 30;
constexpr double KeyFrameSeconds = 1.0;

// Frames that follow each other without a gap.
struct TRun {
    size_t First = 0;  // index into the file's frames
    size_t Count = 0;
};

std::vector<TRun> RunsOf(const std::vector<TVideoFrame>& frames) {
    const uint64_t step = ProgramClockHz / FrameRate;
    std::vector<TRun> runs;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (runs.empty() || !frames[i].Pts || !frames[i - 1].Pts || *frames[i].Pts != *frames[i - 1].Pts + step)
            runs.push_back({i, 0});
        ++runs.back().Count;
    }
    return runs;
}

// The status lines of one channel (1-based, as printed).
std::string StatusLinesOf(const std::string& output, int channel) {
    const std::string prefix = "通道 " + std::to_string(channel) + ":";
    std::string lines;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) lines += line + "\n";
        at = end + 1;
    }
    return lines;
}

TEST(MotionRecording, ScheduledMotionIsRecordedFromAKeyFrameWithHistoryAndPostAlarm) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');

    TIniText config;
    config.Set("Drives", "D", drive);
    for (int channel = 0; channel < 2; ++channel) {
        const std::string section = std::to_string(channel);
        config.Set(section, "IsMotion", 1).Set(section, "KeyFrameIntervals", 25);
    }
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 2)
                           .Set("board", "counters_file", folder.CountersFile())
                           .Set("channel 0", "motion", "6-11")
                           .Set("channel 1", "motion", "never"));

    TProgramRun run(folder, {"--headless", "--run-seconds=20", "--status-seconds=1"});
    ASSERT_TRUE(run.Started());
    const auto status = run.WaitExit(90s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();

    // The status lines saw the motion come and go on the moving channel,
    // and never on the still one.
    const std::string output = run.Output();
    const std::string first = StatusLinesOf(output, 1);
    const std::string second = StatusLinesOf(output, 2);
    EXPECT_NE(first.find("侦测:有移动"), std::string::npos) << output;
    EXPECT_NE(first.find("侦测:无移动"), std::string::npos) << output;
    EXPECT_NE(second.find("侦测:无移动"), std::string::npos) << output;
    EXPECT_EQ(second.find("侦测:有移动"), std::string::npos) << output;

    const auto files = ListRecordings('D', drive);
    for (const TRecordingFile& file : files) {
        EXPECT_EQ(file.Problem, "") << file.Relative;
        EXPECT_EQ(file.Mode, "AC") << file.Relative;
    }

    // Channel index 0: the moving camera.
    const auto moving = ReadBackAll(OfChannel(files, 0));
    ASSERT_EQ(moving.size(), 1u);
    const TReadBack& clip = moving[0];
    EXPECT_TRUE(IsWholeRecording(clip, /*finished=*/true));
    ASSERT_FALSE(clip.Layout.Packs.empty());
    ASSERT_TRUE(clip.Layout.Packs[0].IsHeader) << "the header packet is written straight to the file";
    const uint64_t captureStart = clip.Layout.Packs[0].Scr;
    const auto& frames = clip.Layout.Frames;
    ASSERT_FALSE(frames.empty());

    // Every stretch of history starts at a key frame with the stream's
    // configuration: no frame ever follows a key frame the file lacks.
    const auto runs = RunsOf(frames);
    std::vector<TRun> history;
    for (const TRun& run : runs) {
        const TVideoFrame& first = frames[run.First];
        EXPECT_EQ(first.Type, 'I') << "a stretch of " << run.Count << " frames from "
                                   << ClockSeconds(*first.Pts, captureStart) << " s starts with a "
                                   << first.Type << " frame";
        EXPECT_TRUE(first.HasVolHeader);
        history.push_back(run);
    }
    ASSERT_FALSE(history.empty()) << "no motion was recorded";

    const TDecodeResult& decoded = clip.Decoded;
    EXPECT_TRUE(decoded.Opened);
    EXPECT_EQ(decoded.Codec, "mpeg4");
    EXPECT_GE(decoded.Frames, static_cast<int>(frames.size()));
    EXPECT_EQ(decoded.Errors, 0);

    // The clip covers the motion: its history reaches back before the
    // motion began (but not further than the buffer holds), it goes on
    // past the motion's end for the post-alarm span, and most frames of
    // the motion itself are in it.
    auto secondsOf = [&](size_t index) { return ClockSeconds(*frames[index].Pts, captureStart); };
    const double clipFrom = secondsOf(history.front().First);
    const double clipTo = secondsOf(history.back().First + history.back().Count - 1);
    EXPECT_LE(clipFrom, MotionFrom + 0.5);
    EXPECT_GE(clipFrom, MotionFrom - MostHistorySeconds - KeyFrameSeconds);
    EXPECT_GE(clipTo, MotionTo);
    EXPECT_LE(clipTo, MotionTo + PostAlarmSeconds + 1.0);
    int inMotion = 0;
    for (const TRun& run : history) {
        for (size_t i = run.First; i < run.First + run.Count; ++i) {
            const double at = secondsOf(i);
            if (at >= MotionFrom && at < MotionTo) ++inMotion;
        }
    }
    const int motionFrames = static_cast<int>((MotionTo - MotionFrom) * FrameRate);
    // Lasting motion is written whole: one stretch, every frame.
    EXPECT_EQ(history.size(), 1u);
    EXPECT_GE(inMotion, motionFrames) << inMotion << " of " << motionFrames << " frames in motion";

    // Channel index 1: a still camera (noise only) never raises an alarm;
    // no file without a picture is left behind.
    EXPECT_TRUE(OfChannel(files, 1).empty());
    EXPECT_TRUE(ListTree(folder.CurrentDir()).empty());
}

}  // namespace
}  // namespace talvane::e2e
