// Drives filling up under the real program, on real small file systems:
// D and E are each a 1000 MB tmpfs (recording needs more than 800 MB free).
// When D runs low, recording moves on to E. When E runs low too, no drive
// has room: the channels record without a file while the cleanup worker
// deletes the oldest day, and then recording resumes by itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"
#include "tests/e2e/TTmpfsMount.h"

namespace talvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int ChannelCount = 2;
constexpr int FrameRate = 25;
constexpr uint64_t DriveMB = 1000;
// What the recorder keeps free on a drive, and a little below it.
constexpr int64_t KeepFreeMB = 800;
constexpr int64_t LowFreeMB = 790;
constexpr const char* OldDay = "20200101";

// Files of both drives, in the order they were recorded: by the time of
// their first frame (names tell only the second, and D and E may share one).
std::vector<TReadBack> RecordingsInOrder(const std::string& d, const std::string& e, int channel) {
    auto files = OfChannel(ListRecordings('D', d), channel);
    const auto onE = OfChannel(ListRecordings('E', e), channel);
    files.insert(files.end(), onE.begin(), onE.end());
    auto readBack = ReadBackAll(files);
    auto firstPts = [](const TReadBack& file) {
        return file.Layout.Frames.empty() || !file.Layout.Frames[0].Pts ? UINT64_MAX
                                                                          : *file.Layout.Frames[0].Pts;
    };
    std::stable_sort(readBack.begin(), readBack.end(),
                     [&](const TReadBack& a, const TReadBack& b) { return firstPts(a) < firstPts(b); });
    return readBack;
}

size_t FilesOnDrive(char letter, const std::string& folder, int channel) {
    return OfChannel(ListRecordings(letter, folder), channel).size();
}

bool EveryChannelHasFiles(char letter, const std::string& folder, size_t count) {
    for (int channel = 0; channel < ChannelCount; ++channel)
        if (FilesOnDrive(letter, folder, channel) < count) return false;
    return true;
}

// Leaves the drive with LowFreeMB free (or less, as recording goes on).
bool MakeLow(const std::string& path, const std::string& drive) {
    const int64_t free = FreeMB(drive);
    return free > LowFreeMB && TakeSpace(path, static_cast<uint64_t>(free - LowFreeMB) * 1048576u) &&
           FreeMB(drive) <= KeepFreeMB;
}

TEST(DriveFull, RecordingMovesToTheNextDriveAndResumesAfterTheOldestDayIsDeleted) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string d = folder.Drive('D');
    const std::string e = folder.Drive('E');
    TTmpfsMount diskD(d, DriveMB);
    if (!diskD.Mounted()) GTEST_SKIP() << "no small file system for the test: " << diskD.Problem();
    TTmpfsMount diskE(e, DriveMB);
    if (!diskE.Mounted()) GTEST_SKIP() << "no small file system for the test: " << diskE.Problem();

    TIniText config;
    // Every path build starts a cleanup pass, which deletes an old day
    // whenever there is one (no drive here ever has 1400 MB free).
    config.Set("Config", "WarningEndiskSize", 5000);
    config.Set("Drives", "D", d).Set("Drives", "E", e);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const std::string section = std::to_string(channel);
        config.Set(section, "BeginDrive", "D").Set(section, "EndDrive", "E").Set(section, "KeyFrameIntervals", 25);
    }
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", ChannelCount)
                           .Set("board", "counters_file", folder.CountersFile()));

    TProgramRun run(folder, {"--headless", "--status-seconds=1"});
    ASSERT_TRUE(run.Started());

    // 1. D has room: recording starts there.
    ASSERT_TRUE(WaitUntil([&] { return EveryChannelHasFiles('D', d, 1); }, 15s)) << run.Errors();
    EXPECT_EQ(FilesOnDrive('E', e, 0), 0u);
    std::this_thread::sleep_for(1500ms);

    // 2. D runs low (a file outside the recordings, which no cleanup may
    //    touch): at the next key frame every channel moves on to E.
    ASSERT_TRUE(MakeLow(d + "/filler.bin", d));
    ASSERT_TRUE(WaitUntil([&] { return EveryChannelHasFiles('E', e, 1); }, 10s)) << "recording did not move to E";
    std::this_thread::sleep_for(1500ms);

    // 3. E runs low too, with no old day anywhere yet: at their next key
    //    frame all channels lose their file and wait (the cleanup passes
    //    this starts find nothing to delete, since today's folders are never
    //    taken). Three seconds hold several key frames of every channel.
    const std::string filler = e + "/filler-e.bin";
    ASSERT_TRUE(MakeLow(filler, e));
    std::this_thread::sleep_for(3s);

    //    Now the space on E becomes an old recording day (moved in whole, so
    //    no pass sees half of it), and D gets one too.
    fs::create_directories(d + "/DVRDAT/" + OldDay + "/1/CC");
    WriteTextFile(d + "/DVRDAT/" + OldDay + "/1/CC/0-1-" + OldDay + "120000.MPG", "old");
    fs::create_directories(e + "/DVRDAT/" + OldDay + "/1/CC");
    fs::rename(filler, e + "/DVRDAT/" + OldDay + "/1/CC/0-1-" + std::string(OldDay) + "120000.MPG");

    // 4. The cleanup worker deletes the old day on both drives, E has room
    //    again, and every channel opens a new file there by itself.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !fs::exists(d + "/DVRDAT/" + OldDay) && !fs::exists(e + "/DVRDAT/" + OldDay) &&
                   EveryChannelHasFiles('E', e, 2);
        },
        20s))
        << "the old day was not deleted or recording did not resume\n"
        << run.Output();
    std::this_thread::sleep_for(1500ms);
    run.Signal(SIGTERM);
    const auto status = run.WaitExit(30s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();

    EXPECT_TRUE(fs::exists(d + "/filler.bin")) << "a file outside the recordings was deleted";
    EXPECT_GT(FreeMB(e), KeepFreeMB);
    const auto delivered = ReadCounters(folder.CountersFile());
    for (int channel = 0; channel < ChannelCount; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto files = RecordingsInOrder(d, e, channel);
        ASSERT_GE(files.size(), 3u);
        EXPECT_EQ(files.front().File.Drive, 'D');
        EXPECT_EQ(files.back().File.Drive, 'E');
        const size_t header = files.front().Layout.HeaderBytes();
        uint64_t fromBoard = 0;
        for (const TReadBack& file : files) {
            SCOPED_TRACE(file.File.Relative);
            EXPECT_EQ(file.File.Problem, "");
            EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true));
            EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file));
            EXPECT_TRUE(DecodesCleanly(file));
            const bool switched = &file != &files.front();
            fromBoard += file.Bytes.size() - sizeof EndMark - (switched ? header : 0);
        }
        // Moving from D to E lost nothing; the one gap is the time with no
        // drive free, between two files on E, whose packets were counted
        // and written nowhere.
        const auto gaps = FrameGaps(files, FrameRate);
        ASSERT_EQ(gaps.size(), 1u) << (gaps.empty() ? "no gap" : gaps.front().Text);
        const TFrameGap& gap = gaps.front();
        EXPECT_EQ(gap.Frame, 0u) << gap.Text;
        ASSERT_GE(gap.File, 1u);
        EXPECT_EQ(files[gap.File - 1].File.Drive, 'E') << gap.Text;
        EXPECT_EQ(files[gap.File].File.Drive, 'E') << gap.Text;
        EXPECT_GT(gap.Frames, 1.0) << gap.Text;
        EXPECT_LT(fromBoard, delivered.at(channel).Bytes);
    }
}

}  // namespace
}  // namespace talvane::e2e
