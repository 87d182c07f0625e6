// A cleanup pass tells the recorder's listeners which day it deleted, on
// which drive, and how many megabytes that day's files took.
#include <gtest/gtest.h>

#include <string>

#include "events/TEventBus.h"
#include "storage/TFileManagerThread.h"
#include "support/TTempDrives.h"

namespace talvane {
namespace {

using namespace std::chrono;

TEST(CleanupEvents, ADeletedDayIsReportedPerDriveWithItsMegabytes) {
    test::TTempDrives drives{""};
    // A fixed today of 2004-05-10 makes 20040508 the oldest day before today and keeps 20040509
    // from being chosen on this pass.
    TFileManagerThread::SetTodayFunction([] { return year_month_day{year{2004}, month{5}, day{10}}; });
    for (char letter : {'D', 'E', 'F'}) {
        drives.Map(letter);
        drives.MakeFolder(std::string(1, letter) + ":\\DVRDAT\\");
        // 100 MB free on each drive is low enough for the pass to delete.
        drives.SetFreeMB(letter, 100);
    }
    // Each file is 3 MiB, so D's two channels come to 6 MB and E's one file to 3 MB.
    const std::string threeMB(3 * 1048576, 'x');
    drives.WriteFile("D:\\DVRDAT\\20040508\\1\\CC\\0-1-20040508070809.MPG", threeMB);
    drives.WriteFile("D:\\DVRDAT\\20040508\\2\\CC\\1-1-20040508070809.MPG", threeMB);
    drives.WriteFile("E:\\DVRDAT\\20040508\\1\\CC\\0-1-20040508090000.MPG", threeMB);
    drives.WriteFile("F:\\DVRDAT\\20040509\\1\\CC\\0-1-20040509070809.MPG", threeMB);  // kept
    // The listener subscribes before the pass so that it receives the events the pass publishes.
    auto listener = RecorderEvents().Subscribe(16);

    TFileManagerThread::CleanupPass({"D:\\DVRDAT\\", "E:\\DVRDAT\\", "F:\\DVRDAT\\"});
    // Resets the clock so that later tests see the default today.
    TFileManagerThread::SetTodayFunction({});

    struct TExpected {
        char Drive;
        int64_t FreedMB;
    };
    // Events arrive in the order of the roots, D before E, one per drive that held the day.
    // Channel is -1 because the event belongs to no channel.
    for (const TExpected expected : {TExpected{'D', 6}, TExpected{'E', 3}}) {
        const auto event = listener->Queue().TryPop();
        ASSERT_TRUE(event.has_value()) << expected.Drive;
        EXPECT_EQ(event->Kind, TEventKind::CleanupDeletedDay);
        EXPECT_EQ(event->Channel, -1);
        EXPECT_EQ(event->Drive, expected.Drive);
        EXPECT_EQ(event->Day, "20040508");
        EXPECT_EQ(event->FreedMB, expected.FreedMB);
    }
    // F's only day is 20040509, which is not the oldest, so no third event comes and the folder
    // stays.
    EXPECT_FALSE(listener->Queue().TryPop().has_value()) << "F held no such day";
    EXPECT_TRUE(drives.Exists("F:\\DVRDAT\\20040509"));
}

}  // namespace
}  // namespace talvane
