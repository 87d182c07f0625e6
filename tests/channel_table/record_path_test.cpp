// Recording paths: the format, the choice of drive and the cleanup roots.
#include <gtest/gtest.h>

#include <fstream>

#include "RecorderFixture.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/Recording.h"
#include "platform/DriveMap.h"
#include "storage/TFileManagerThread.h"

namespace talvane::test {
namespace {

// One row of the path table. Traced with the second row: drive 'F', stamp 20041231235958,
// zero-based channel 2 and motion give the date folder from the stamp's first eight digits
// (20041231), the channel folder 3 (channel plus one), AC rather than CC for motion, and the name
// 2-1-20041231235958.MPG.
struct TFormatCase {
    const char* Name;
    char Drive;
    const char* Stamp;
    int32_t Channel;
    bool IsMotion;
    const char* Path;
};

// A bare parameterized suite with no recorder fixture, so the format is checked as a pure function
// of its four arguments, with no drive map, clock or disk.
class RecordFilePathTest : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(RecordFilePathTest, FollowsTheFormat) {
    const TFormatCase& row = GetParam();
    EXPECT_EQ(RecordFilePath(row.Drive, row.Stamp, row.Channel, row.IsMotion), row.Path);
}

// The name callback turns each row's Name into the gtest case name, so a failing row is reported
// as, say, Examples/RecordFilePathTest.MotionChannel2.
INSTANTIATE_TEST_SUITE_P(
    Examples, RecordFilePathTest,
    ::testing::Values(
        TFormatCase{"Continuous", 'E', "20040506070809", 0, false,
                    "E:\\DVRDAT\\20040506\\1\\CC\\0-1-20040506070809.MPG"},
        TFormatCase{"MotionChannel2", 'F', "20041231235958", 2, true,
                    "F:\\DVRDAT\\20041231\\3\\AC\\2-1-20041231235958.MPG"},
        TFormatCase{"Channel16", 'Z', "20991231000000", 15, false,
                    "Z:\\DVRDAT\\20991231\\16\\CC\\15-1-20991231000000.MPG"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Megabytes become bytes in 64 bits: 4096 MB is 4294967296 bytes, one past what 32 bits hold, and
// 10000 MB is 10485760000.
TEST(RecordFiles, SizeLimitIsA64BitProduct) {
    EXPECT_EQ(FileSizeLimitBytes(1), 1048576u);
    EXPECT_EQ(FileSizeLimitBytes(4096), 4294967296u);
    EXPECT_EQ(FileSizeLimitBytes(10000), 10485760000u);
    EXPECT_EQ(FileSizeLimitBytes(0), 0u);
    // A negative setting must give a larger limit than INT32_MAX megabytes does, not a small or
    // negative one.
    EXPECT_GT(FileSizeLimitBytes(-1), FileSizeLimitBytes(INT32_MAX));
}

// ------------------------------------------------------------ drive choice

struct TChoiceCase {
    // One drive-choice row: the BeginDrive..EndDrive range, the free space to force per letter,
    // whether C is mapped, and the letter BuildRecordPath must pick.
    const char* Name;
    char Begin;
    char End;
    std::map<char, std::optional<int64_t>> FreeMB;  // nothing: query fails
    // When set, C gets a real host folder and 5000 MB free, so only the range rule, not a missing
    // mapping or lack of room, can keep C from being chosen.
    bool MapC;
    char Chosen;  // 0: none
};

// Needs the recorder fixture for its drive map, free-space overrides and channel table, and the
// row parameter on top.
class DriveChoiceTest : public RecorderTest, public ::testing::WithParamInterface<TChoiceCase> {};

TEST_P(DriveChoiceTest, TakesTheFirstFixedDriveOfTheRangeWithMoreThan800MB) {
    const TChoiceCase& row = GetParam();
    if (row.MapC) {
        TDriveMap map = CurrentDriveMap();
        std::filesystem::create_directories(Root / "C");
        map.Set('C', (Root / "C").string());
        SetDriveMap(map);
        SetFreeMB('C', 5000);
    }
    // A nullopt override makes the space query for that letter fail. Letters not listed keep what
    // the fixture set; in FirstWithRoom that is already enough for D to be taken.
    for (const auto& [letter, free] : row.FreeMB) {
        if (free) {
            SetFreeMB(letter, *free);
        } else {
            SetDriveSpaceOverride(letter, std::nullopt);
        }
    }
    TRecordSettings settings;
    settings.BeginDrive = row.Begin;
    settings.EndDrive = row.End;
    settings.WarningEndiskSize = 0;  // no cleanup pass in this table

    TChannel& channel = Table->Channel[0];
    const std::string path = BuildRecordPath(channel, 0, settings);
    // With no drive chosen, the path is empty and the channel's RecordDrive is cleared to 0, not
    // left at an earlier drive.
    if (row.Chosen == 0) {
        EXPECT_EQ(path, "");
        EXPECT_EQ(channel.RecordDrive, 0);
        return;
    }
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], row.Chosen);
    EXPECT_EQ(channel.RecordDrive, row.Chosen);
    // The folders of the file exist; the file itself is not created here.
    const auto host = HostOf(path);
    EXPECT_TRUE(std::filesystem::is_directory(host.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(host));
}

// The threshold is strict: 800 MB is skipped and 801 MB taken. A failed query counts as no room. A
// range that starts at C still only records to D, even with C at 5000 MB. A range from G finds no
// fixed drive, and F..E is an empty range.
INSTANTIATE_TEST_SUITE_P(
    Drives, DriveChoiceTest,
    ::testing::Values(
        TChoiceCase{"FirstWithRoom", 'D', 'Z', {}, false, 'D'},
        TChoiceCase{"Exactly800Skipped801Taken", 'D', 'Z', {{'D', 800}, {'E', 801}}, false, 'E'},
        TChoiceCase{"FailedQuerySkipped", 'D', 'Z', {{'D', std::nullopt}}, false, 'E'},
        TChoiceCase{"BeginDriveCUsesOnlyD", 'C', 'D', {}, true, 'D'},
        TChoiceCase{"BeginDriveCNeverFallsOntoC", 'C', 'D', {{'D', 100}}, true, 0},
        TChoiceCase{"RangeFromF", 'F', 'Z', {}, false, 'F'},
        TChoiceCase{"AllLow", 'D', 'Z', {{'D', 800}, {'E', 10}, {'F', -1}}, false, 0},
        TChoiceCase{"NoFixedDriveInRange", 'G', 'Z', {}, false, 0},
        TChoiceCase{"EmptyRange", 'F', 'E', {}, false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

using RecordPathTest = RecorderTest;

// A two-second-before-midnight stamp at year end checks the date folder and the stamp together.
// tm_mon is zero-based, so 11 is December.
TEST_F(RecordPathTest, Channel2OnDriveFInMotionModeAtTheEndOf2004) {
    std::tm when{};
    when.tm_year = 2004 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 58;
    SetFrozenTime(when);
    // Without the frozen clock, the stamp would come from the real time and the expected path
    // could not be fixed.
    SetRecordClock(&FrozenClock);
    TRecordSettings settings;
    settings.BeginDrive = 'F';
    settings.IsMotion = true;
    settings.WarningEndiskSize = 0;
    EXPECT_EQ(BuildRecordPath(Table->Channel[2], 2, settings),
              "F:\\DVRDAT\\20041231\\3\\AC\\2-1-20041231235958.MPG");
    EXPECT_TRUE(std::filesystem::is_directory(DriveFolder('F') / "DVRDAT/20041231/3/AC"));
}

// A low last drive starts a cleanup pass over every fixed drive of the
// range, the ones after the chosen drive included, and no other.
TEST_F(RecordPathTest, TheCleanupPassGetsEveryFixedDriveOfTheRange) {
    // A dated folder on each drive makes the cleanup visible: a folder that is gone was swept.
    for (char letter : {'D', 'E', 'F'}) {
        std::filesystem::create_directories(DriveFolder(letter) / "DVRDAT" / "20000101");
    }
    SetFreeMB('E', 900);  // chosen
    SetFreeMB('F', 500);  // last of the range, below WarningEndiskSize
    TRecordSettings settings;
    settings.BeginDrive = 'E';
    // F, the last drive of the E.. range, has 500 MB, below the 1000 MB warning size, so a cleanup
    // runs. It takes E and F, which lie in the range, and leaves D, which lies before it.
    settings.WarningEndiskSize = 1000;
    ASSERT_EQ(BuildRecordPath(Table->Channel[0], 0, settings)[0], 'E');
    // The cleanup runs on the file manager thread, so the folders are checked only once that
    // thread is idle.
    ASSERT_TRUE(TFileManagerThread::WaitForIdle(std::chrono::seconds(10)));

    EXPECT_TRUE(std::filesystem::exists(DriveFolder('D') / "DVRDAT" / "20000101"));
    EXPECT_FALSE(std::filesystem::exists(DriveFolder('E') / "DVRDAT" / "20000101"));
    EXPECT_FALSE(std::filesystem::exists(DriveFolder('F') / "DVRDAT" / "20000101"));
}

// D and E are under the 800 MB floor, so F is chosen. Its 1000 MB equals the warning size without
// falling below it, so no cleanup may start.
TEST_F(RecordPathTest, ALastDriveWithEnoughRoomStartsNoCleanup) {
    std::filesystem::create_directories(DriveFolder('F') / "DVRDAT" / "20000101");
    SetFreeMB('F', 1000);  // not below WarningEndiskSize
    SetFreeMB('D', 100);
    SetFreeMB('E', 100);
    TRecordSettings settings;
    settings.WarningEndiskSize = 1000;
    EXPECT_EQ(BuildRecordPath(Table->Channel[0], 0, settings)[0], 'F');
    // The wait is still made, so a pass that did start in error would have swept F before the
    // check.
    TFileManagerThread::WaitForIdle(std::chrono::seconds(10));
    EXPECT_TRUE(std::filesystem::exists(DriveFolder('F') / "DVRDAT" / "20000101"));
}

}  // namespace
}  // namespace talvane::test
