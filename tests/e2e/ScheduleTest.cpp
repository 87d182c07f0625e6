// Recording by schedule in the real program on the simulated boards. The
// test sets the program's clock through its time zone (TZ with an offset of
// seconds), so a period border comes a quarter of a minute after the start:
//   channel 1: continuous until the border (stops there),
//   channel 2: continuous from the border (starts there),
//   channel 3: continuous until the border, motion after it (a new file at
//              a key frame after it, the stream not stopped),
//   channel 4: no schedule (records all along).
// Every file is whole and stamped on the right side of the border; every
// byte the boards delivered to a continuous channel is in its files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int FrameRate = 25;
// The program's local time at launch; the border is at 11:00:00.
constexpr int StartSecondOfDay = 10 * 3600 + 59 * 60 + 45;
constexpr const char* Border = "110000";

// hhnnss of a stamp yyyymmddhhnnss.
std::string TimeOf(const TRecordingFile& file) { return file.Stamp.substr(8); }

TEST(ScheduledRecording, BordersStartStopAndSwitchFilesWithNothingLost) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');

    TIniText config;
    config.Set("Config", "CheckDspStatus", 0).Set("Drives", "D", drive);
    for (int channel = 0; channel < 4; ++channel) {
        const std::string section = std::to_string(channel);
        config.Set(section, "KeyFrameIntervals", 25).Set(section, "BeginDrive", "D").Set(section, "EndDrive", "D");
    }
    config.Set("0", "Schedule1", "1-7 10:00-11:00 continuous")
        .Set("1", "Schedule1", "1-7 11:00-12:00 continuous")
        .Set("2", "Schedule1", "1-7 10:00-11:00 continuous")
        .Set("2", "Schedule2", "1-7 11:00-12:00 motion");
    folder.WriteConfig(config);
    // Channel 3's scene moves all the time, so its motion file records.
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 4)
                           .Set("board", "counters_file", folder.CountersFile())
                           .Set("channel 2", "motion", "always"));

    TRunOptions options;
    options.Set = {"TZ=" + ZoneShowing(StartSecondOfDay)};
    TProgramRun run(folder, {"--headless", "--run-seconds=30", "--status-seconds=5"}, options);
    ASSERT_TRUE(run.Started());
    const auto status = run.WaitExit(120s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();

    const auto delivered = ReadCounters(folder.CountersFile());
    ASSERT_EQ(delivered.size(), 4u) << "the boards wrote no counters";
    const auto files = ListRecordings('D', drive);
    for (const auto& file : files) EXPECT_EQ(file.Problem, "") << file.Relative;

    // Before the border: at most the launch's few seconds late (the
    // program needs a moment to start); after it: within the check's
    // second and a key frame, with a margin for a loaded machine.
    const auto before = [](const TRecordingFile& f) { return TimeOf(f) >= "105945" && TimeOf(f) < Border; };
    const auto atBorder = [](const TRecordingFile& f) { return TimeOf(f) >= Border && TimeOf(f) <= "110005"; };

    // Every byte the boards delivered is in the channel's files (a file's
    // first copy of the header came from the board, a switched file's is
    // the program's own copy).
    const auto expectNothingLost = [&](int channel, const std::vector<TReadBack>& readBack) {
        uint64_t bytes = 0;
        for (size_t i = 0; i < readBack.size(); ++i)
            bytes += readBack[i].Bytes.size() - sizeof EndMark - (i == 0 ? 0 : HeaderOf(readBack[0]).size());
        EXPECT_EQ(bytes, delivered.at(channel).Bytes);
    };

    {
        SCOPED_TRACE("channel 1: stops at the border");
        const auto readBack = ReadBackAll(OfChannel(files, 0));
        ASSERT_EQ(readBack.size(), 1u) << run.Output();
        EXPECT_EQ(readBack[0].File.Mode, "CC");
        EXPECT_TRUE(before(readBack[0].File)) << readBack[0].File.Stamp;
        ExpectWholeFinishedFiles(readBack);
        expectNothingLost(0, readBack);
    }
    {
        SCOPED_TRACE("channel 2: starts at the border");
        const auto readBack = ReadBackAll(OfChannel(files, 1));
        ASSERT_EQ(readBack.size(), 1u) << run.Output();
        EXPECT_EQ(readBack[0].File.Mode, "CC");
        EXPECT_TRUE(atBorder(readBack[0].File)) << readBack[0].File.Stamp;
        ExpectWholeFinishedFiles(readBack);
        expectNothingLost(1, readBack);
    }
    {
        SCOPED_TRACE("channel 3: continuous, then motion from the next key frame");
        const auto readBack = ReadBackAll(OfChannel(files, 2));
        ASSERT_EQ(readBack.size(), 2u) << run.Output();
        EXPECT_EQ(readBack[0].File.Mode, "CC");
        EXPECT_TRUE(before(readBack[0].File)) << readBack[0].File.Stamp;
        EXPECT_EQ(readBack[1].File.Mode, "AC");
        EXPECT_TRUE(atBorder(readBack[1].File)) << readBack[1].File.Stamp;
        ExpectWholeFinishedFiles(readBack);
        EXPECT_TRUE(StartsWithHeaderThenKeyFrame(readBack[1]));
        // The continuous file is unbroken up to the switch, and the motion
        // file goes on after it. (Motion recording itself keeps only what
        // motion asks for, so its bytes are not the board's count.)
        const auto gaps = FrameGaps({readBack[0]}, FrameRate);
        EXPECT_TRUE(gaps.empty()) << gaps.size() << " gaps, first: " << gaps.front().Text;
        ASSERT_FALSE(readBack[0].Layout.Frames.empty());
        ASSERT_FALSE(readBack[1].Layout.Frames.empty());
        EXPECT_GT(readBack[1].Layout.Frames.front().Pts, readBack[0].Layout.Frames.back().Pts);
    }
    {
        SCOPED_TRACE("channel 4: no schedule");
        const auto readBack = ReadBackAll(OfChannel(files, 3));
        ASSERT_EQ(readBack.size(), 1u) << run.Output();
        ExpectWholeFinishedFiles(readBack);
        expectNothingLost(3, readBack);
    }
}

}  // namespace
}  // namespace talvane::e2e
