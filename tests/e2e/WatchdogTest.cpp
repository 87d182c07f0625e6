// SLOW: about three and a half minutes of real time.
//
// The watchdog of the real program: a simulated DSP that hangs 4 s into its
// capture is reset on the fifth 30-second check that finds its data
// unchanged, and the channel records on in a new file; the healthy channel
// beside it is never touched. The checks run on the program's own 30-second
// clock, so this test cannot be shortened; leave it out with
// ctest -E SlowWatchdog (or --gtest_filter=-SlowWatchdog.*).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int FrameRate = 25;
constexpr int StallAfterSeconds = 4;
// The data last changed at the stall; the check at 30 s still sees that
// change, the next five see none, and the fifth of them resets: 180 s after
// the start. Any reset between 150 and 180 s after the last change would be
// by the rules; a little slack for a busy machine.
constexpr double EarliestResetSeconds = 150;
constexpr double LatestResetSeconds = 195;

std::time_t StampTime(const std::string& stamp) {
    std::tm when{};
    when.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    when.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
    when.tm_mday = std::stoi(stamp.substr(6, 2));
    when.tm_hour = std::stoi(stamp.substr(8, 2));
    when.tm_min = std::stoi(stamp.substr(10, 2));
    when.tm_sec = std::stoi(stamp.substr(12, 2));
    when.tm_isdst = -1;
    return std::mktime(&when);
}

TEST(SlowWatchdog, ResetsAStalledChannelAfterFiveQuietChecksAndRecordsOnInANewFile) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');

    TIniText config;
    config.Set("Config", "CheckDspStatus", 1);
    config.Set("Drives", "D", drive);
    for (int channel = 0; channel < 2; ++channel)
        config.Set(std::to_string(channel), "KeyFrameIntervals", 25);
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 2)
                           .Set("board", "counters_file", folder.CountersFile())
                           .Set("channel 0", "stall_after", StallAfterSeconds)
                           .Set("channel 0", "stall_mode", "silent"));

    TProgramRun run(folder, {"--headless", "--status-seconds=10"});
    ASSERT_TRUE(run.Started());
    auto filesOf = [&](int channel) { return OfChannel(ListRecordings('D', drive), channel); };
    ASSERT_TRUE(WaitUntil([&] { return filesOf(0).size() == 1 && filesOf(1).size() == 1; }, 15s))
        << run.Errors();
    const auto started = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return filesOf(0).size() >= 2; }, 240s))
        << "the stalled channel was never reset\n"
        << run.Output();
    const double resetAfter = std::chrono::duration<double>(Clock::now() - started).count();
    std::this_thread::sleep_for(3s);
    run.Signal(SIGTERM);
    const auto status = run.WaitExit(30s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    EXPECT_EQ(run.Errors().find("错误"), std::string::npos) << run.Errors();

    EXPECT_GE(resetAfter, EarliestResetSeconds);
    EXPECT_LE(resetAfter, LatestResetSeconds);
    const auto delivered = ReadCounters(folder.CountersFile());
    ASSERT_EQ(delivered.size(), 2u);

    // The stalled channel: its first file ends where the DSP hung, finished
    // with the end mark by the reset; the second is a fresh recording, named
    // by its own start time.
    const auto stalled = ReadBackAll(filesOf(0));
    ASSERT_EQ(stalled.size(), 2u);
    uint64_t fromBoard = 0;
    for (const TReadBack& file : stalled) {
        SCOPED_TRACE(file.File.Relative);
        EXPECT_EQ(file.File.Problem, "");
        EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true));
        EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file));
        EXPECT_TRUE(DecodesCleanly(file));
        // Both files were opened by a recording start, so both begin with
        // the header packet the board delivered: nothing but the end mark
        // is the program's own.
        fromBoard += file.Bytes.size() - sizeof EndMark;
    }
    EXPECT_EQ(fromBoard, delivered.at(0).Bytes);
    const size_t beforeStall = stalled[0].Layout.Frames.size();
    EXPECT_GE(beforeStall, static_cast<size_t>((StallAfterSeconds - 1) * FrameRate));
    EXPECT_LE(beforeStall, static_cast<size_t>(StallAfterSeconds * FrameRate + 1));
    EXPECT_GE(stalled[1].Layout.Frames.size(), static_cast<size_t>(FrameRate));
    const double between = std::difftime(StampTime(stalled[1].File.Stamp), StampTime(stalled[0].File.Stamp));
    EXPECT_GE(between, EarliestResetSeconds);
    EXPECT_LE(between, LatestResetSeconds + 2);

    // The healthy channel: one file, every frame from start to stop.
    const auto healthy = ReadBackAll(filesOf(1));
    ASSERT_EQ(healthy.size(), 1u);
    EXPECT_TRUE(IsWholeRecording(healthy[0], /*finished=*/true));
    EXPECT_TRUE(DecodesCleanly(healthy[0]));
    EXPECT_EQ(healthy[0].Bytes.size() - sizeof EndMark, delivered.at(1).Bytes);
    EXPECT_GE(healthy[0].Layout.Frames.size(), static_cast<size_t>(EarliestResetSeconds * FrameRate));
    const auto gaps = FrameGaps(healthy, FrameRate);
    EXPECT_TRUE(gaps.empty()) << gaps.size() << " gaps, first: " << gaps.front().Text;
}

}  // namespace
}  // namespace talvane::e2e
