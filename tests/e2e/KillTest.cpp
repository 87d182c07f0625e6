// The real program killed mid-recording: whatever it had received from the
// boards is in the files, as whole packets, because it writes every packet
// with its own write call and keeps no buffer of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int ChannelCount = 4;
constexpr int FrameRate = 25;

size_t FewestFiles(const std::string& drive) {
    const auto files = ListRecordings('D', drive);
    size_t fewest = SIZE_MAX;
    for (int channel = 0; channel < ChannelCount; ++channel)
        fewest = std::min(fewest, OfChannel(files, channel).size());
    return fewest;
}

TEST(KilledRecording, EveryFileIsWholePacketsUpToTheLastOneWritten) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');

    TIniText config;
    config.Set("Drives", "D", drive);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const std::string section = std::to_string(channel);
        // About 300 KB/s: the first switch of the 1 MB files after three
        // or four seconds, so finished and open files both exist.
        config.Set(section, "MaxFileSize", 1)
            .Set(section, "StreamFormat", 2)
            .Set(section, "QuantLevel", 2)
            .Set(section, "KeyFrameIntervals", 25);
    }
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText().Set("board", "channels", ChannelCount));

    TProgramRun run(folder, {"--headless", "--status-seconds=1"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil([&] { return FewestFiles(drive) >= 1; }, 15s)) << run.Errors();
    const auto recordingSince = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return FewestFiles(drive) >= 2; }, 20s)) << "no file switch";
    // Well inside the second file and between key frames.
    std::this_thread::sleep_for(1300ms);
    const double recordedSeconds = std::chrono::duration<double>(Clock::now() - recordingSince).count();
    const auto status = run.KillBetweenCalls(10s);
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << DescribeStatus(status);

    const auto files = ListRecordings('D', drive);
    for (const TRecordingFile& file : files) EXPECT_EQ(file.Problem, "") << file.Relative;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto readBack = ReadBackAll(OfChannel(files, channel));
        ASSERT_GE(readBack.size(), 2u);
        for (size_t i = 0; i < readBack.size(); ++i) {
            const TReadBack& file = readBack[i];
            SCOPED_TRACE(file.File.Relative);
            const bool newest = i + 1 == readBack.size();
            if (!newest) {
                EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true));
                EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file));
                EXPECT_TRUE(DecodesCleanly(file));
                continue;
            }
            // The file being written: whole packets with nothing torn at its
            // end, and no end mark (unless the kill came in the middle of a
            // switch, between finishing it and opening the next; a switch
            // also leaves a file of just the header for a moment).
            EXPECT_TRUE(IsWholeRecording(file, /*finished=*/file.Layout.EndsWithEndMark));
            if (file.Bytes.empty() || file.Layout.Frames.empty()) {
                EXPECT_LE(file.Layout.Packs.size(), 1u) << "frames were lost";
                continue;
            }
            EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file));
            EXPECT_TRUE(DecodesCleanly(file));

            // It holds the packets up to moments before the kill: nothing
            // waited in a buffer of the program's. (The margin is for the
            // boards' own delivery queue on a busy machine.)
            const uint64_t captureStart = readBack[0].Layout.Packs[0].Scr;
            const double lastFrame = ClockSeconds(*file.Layout.Frames.back().Pts, captureStart);
            EXPECT_GE(lastFrame, recordedSeconds - 3.0);
            EXPECT_LE(lastFrame, recordedSeconds + 1.0);
        }
        const auto gaps = FrameGaps(readBack, FrameRate);
        EXPECT_TRUE(gaps.empty()) << gaps.size() << " gaps, first: " << gaps.front().Text;
    }
}

}  // namespace
}  // namespace talvane::e2e
