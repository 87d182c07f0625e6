/*
 * Tests the cleanup pass of TFileManagerThread on fake drives whose free space the test sets. With
 * today fixed, a pass proceeds unless some root reports more than 1400 MB free. It then deletes
 * the oldest valid day folder before today from every root holding it, along with folders whose
 * names contain that day's text, and removes one day per pass. Further tests cover permissions,
 * open files, links and folder listing. Start runs a pass on a worker thread, and at most one
 * worker runs per set of roots. The fixture pins today and, on teardown, waits for workers before
 * unpinning it.
 */
#include "storage/TFileManagerThread.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "config/Helpers.h"
#include "platform/NativeFile.h"
#include "support/TTempDrives.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::TTempDrives;

constexpr year_month_day Today{year{2004}, month{5}, day{10}};

std::string Root(char letter) { return std::string(1, letter) + ":\\DVRDAT\\"; }

class CleanupTest : public testing::Test {
protected:
    void SetUp() override {
        // Pins today to 2004-05-10 so that the day folders below are judged against a known date.
        TFileManagerThread::SetTodayFunction([] { return Today; });
    }
    void TearDown() override {
        // Waits for any worker started by Start before the today function is reset; otherwise a
        // late worker could use the real clock. A worker still busy after 10 s fails the test.
        ASSERT_TRUE(TFileManagerThread::WaitForIdle(seconds(10)));
        TFileManagerThread::SetTodayFunction({});
    }

    // A day folder holding a recording, as the recorder lays it out.
    void MakeDay(const std::string& folder) {
        // Writing the file creates the day, channel and CC folders on the way to it.
        Drives.WriteFile(folder + "\\1\\CC\\0-1-20040506070809.MPG", "recording");
    }

    TTempDrives Drives{""};
};

struct TPassCase {
    const char* Name;
    std::vector<std::pair<char, int64_t>> Drives;  // letter, free MB (-1: query fails)
    std::string UnmappedRoots;                     // letters listed as roots but not mapped
    std::vector<std::string> Folders;              // day folders made before the pass
    std::vector<std::string> Deleted;              // those gone after it
};

// Test output names the row, not its bytes.
void PrintTo(const TPassCase& c, std::ostream* os) { *os << c.Name; }

// Each row runs in the CleanupTest fixture, so today and teardown are the same for every row.
class OnePass : public CleanupTest, public testing::WithParamInterface<TPassCase> {};

TEST_P(OnePass, DeletesTheOldestDayBeforeTodayOnly) {
    const auto& c = GetParam();
    std::vector<std::string> roots;
    // Each listed drive is mapped and given its root folder and free space, and its root is passed
    // to the pass in list order.
    for (const auto& [letter, freeMB] : c.Drives) {
        Drives.Map(letter);
        Drives.MakeFolder(Root(letter));
        Drives.SetFreeMB(letter, freeMB);
        roots.push_back(Root(letter));
    }
    // Unmapped roots come after the mapped ones, so the pass meets roots that do not exist.
    for (const char letter : c.UnmappedRoots) roots.push_back(Root(letter));
    for (const auto& folder : c.Folders) MakeDay(folder);

    TFileManagerThread::CleanupPass(roots);

    for (const auto& folder : c.Folders) {
        const bool deleted = std::find(c.Deleted.begin(), c.Deleted.end(), folder) != c.Deleted.end();
        // A folder must exist exactly when the row does not list it as deleted.
        EXPECT_EQ(Drives.Exists(folder), !deleted) << folder;
        if (!deleted) {
            // A kept day must keep its recording untouched, not only its folder.
            EXPECT_EQ(Drives.ReadFile(folder + "\\1\\CC\\0-1-20040506070809.MPG"), "recording");
        }
    }
    // The roots themselves are never removed, even when a pass empties them.
    for (const auto& [letter, freeMB] : c.Drives) EXPECT_TRUE(Drives.Exists(Root(letter)));
}

// Row names become test names, so they must be unique identifiers. For example, in
// Exactly1400Proceeds 1400 MB on both roots does not stop the pass, so it removes 20040508 from D
// and E while E's 20040509 stays.
INSTANTIATE_TEST_SUITE_P(
    Cleanup, OnePass,
    testing::Values(
        TPassCase{"SecondRootWith1401MBStopsThePass",
                  {{'D', 1000}, {'E', 1401}}, "",
                  {"D:\\DVRDAT\\20040501", "E:\\DVRDAT\\20040508"}, {}},
        TPassCase{"FirstRootWith1401MBStopsThePass",
                  {{'D', 1401}, {'E', 0}}, "",
                  {"E:\\DVRDAT\\20040501"}, {}},
        TPassCase{"Exactly1400Proceeds",
                  {{'D', 1400}, {'E', 1400}}, "",
                  {"D:\\DVRDAT\\20040508", "E:\\DVRDAT\\20040508", "E:\\DVRDAT\\20040509"},
                  {"D:\\DVRDAT\\20040508", "E:\\DVRDAT\\20040508"}},
        TPassCase{"UnreadableFreeSpaceProceeds",
                  {{'D', -1}}, "",
                  {"D:\\DVRDAT\\20040508"}, {"D:\\DVRDAT\\20040508"}},
        TPassCase{"TwoDaysAgoOnTwoRoots",
                  {{'D', 100}, {'E', 100}}, "",
                  {"D:\\DVRDAT\\20040508", "D:\\DVRDAT\\20040509", "D:\\DVRDAT\\20040510",
                   "E:\\DVRDAT\\20040508"},
                  {"D:\\DVRDAT\\20040508", "E:\\DVRDAT\\20040508"}},
        TPassCase{"OldestOnTheSecondRoot",
                  {{'D', 100}, {'E', 100}}, "",
                  {"D:\\DVRDAT\\20040509", "E:\\DVRDAT\\20040507"}, {"E:\\DVRDAT\\20040507"}},
        TPassCase{"TodayOnly", {{'D', 100}}, "", {"D:\\DVRDAT\\20040510"}, {}},
        TPassCase{"TomorrowIsNeverChosen",
                  {{'D', 100}}, "",
                  {"D:\\DVRDAT\\20040510", "D:\\DVRDAT\\20040511", "D:\\DVRDAT\\20991231"}, {}},
        TPassCase{"InvalidDatesAreNeverChosen",
                  {{'D', 100}}, "",
                  {"D:\\DVRDAT\\temp", "D:\\DVRDAT\\20041301", "D:\\DVRDAT\\20040230",
                   "D:\\DVRDAT\\20040500", "D:\\DVRDAT\\00000101", "D:\\DVRDAT\\2004050",
                   "D:\\DVRDAT\\2004O501", "D:\\DVRDAT\\20040509"},
                  {"D:\\DVRDAT\\20040509"}},
        TPassCase{"DayTextWithSuffixGoesAlong",
                  {{'D', 100}}, "",
                  {"D:\\DVRDAT\\20040508", "D:\\DVRDAT\\20040508_old", "D:\\DVRDAT\\x20040508y",
                   "D:\\DVRDAT\\20040509"},
                  {"D:\\DVRDAT\\20040508", "D:\\DVRDAT\\20040508_old", "D:\\DVRDAT\\x20040508y"}},
        TPassCase{"HiddenDayFoldersAreLeftAlone",
                  {{'D', 100}}, "",
                  {"D:\\DVRDAT\\.20040507", "D:\\DVRDAT\\.20040508", "D:\\DVRDAT\\20040508"},
                  {"D:\\DVRDAT\\20040508"}},
        TPassCase{"MissingRootYieldsNoCandidates",
                  {{'D', 100}}, "F",
                  {"D:\\DVRDAT\\20040508"}, {"D:\\DVRDAT\\20040508"}},
        TPassCase{"NoDayFoldersAtAll", {{'D', 100}}, "", {}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CleanupTest, EachPassTakesTheNextDay) {
    Drives.Map('D');
    Drives.Map('E');
    Drives.SetFreeMB('D', 10);
    Drives.SetFreeMB('E', 10);
    for (const char* day : {"D:\\DVRDAT\\20040508", "D:\\DVRDAT\\20040509", "D:\\DVRDAT\\20040510",
                            "E:\\DVRDAT\\20040508"})
        MakeDay(day);
    const std::vector<std::string> roots = {Root('D'), Root('E')};

    // The first pass takes 20040508 from both roots at once.
    TFileManagerThread::CleanupPass(roots);
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040508"));
    EXPECT_FALSE(Drives.Exists("E:\\DVRDAT\\20040508"));
    EXPECT_TRUE(Drives.Exists("D:\\DVRDAT\\20040509"));

    // The second pass takes the next day, 20040509.
    TFileManagerThread::CleanupPass(roots);
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040509"));
    EXPECT_TRUE(Drives.Exists("D:\\DVRDAT\\20040510"));

    // Only today remains, and today is never deleted.
    TFileManagerThread::CleanupPass(roots);
    EXPECT_TRUE(Drives.Exists("D:\\DVRDAT\\20040510"));
}

TEST_F(CleanupTest, ReadOnlyEntriesInAnOldDayAreDeletedWithIt) {
    Drives.Map('D');
    Drives.SetFreeMB('D', 10);
    MakeDay("D:\\DVRDAT\\20040508");
    // A hidden file inside an old day goes with it, unlike a hidden day folder at the top.
    Drives.WriteFile("D:\\DVRDAT\\20040508\\1\\CC\\.hidden");
    // A read-only file in a folder without write bits must not keep the day from being deleted.
    chmod(Drives.Host("D:\\DVRDAT\\20040508\\1\\CC\\0-1-20040506070809.MPG").c_str(), 0444);
    chmod(Drives.Host("D:\\DVRDAT\\20040508\\1\\CC").c_str(), 0555);
    TFileManagerThread::CleanupPass({Root('D')});
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040508"));
}

// As a user without root rights, as the recorder runs at most sites: an old
// day whose folders are not writable is still deleted (they get their write
// bit first), and a day holding a folder of another user, which cannot be
// removed, must not stop the cleanup for good: the same pass frees the next
// oldest day.
TEST_F(CleanupTest, ADayThatCannotBeRemovedDoesNotKeepTheNextOldestFromGoing) {
    // Giving folders to another user and dropping to that user both need root, so the test is
    // skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user and drop to it";
    constexpr uid_t Nobody = 65534;
    Drives.Map('D');
    Drives.SetFreeMB('D', 10);
    for (const char* day : {"D:\\DVRDAT\\20040505", "D:\\DVRDAT\\20040506", "D:\\DVRDAT\\20040507"})
        MakeDay(day);
    // Lets the unprivileged child reach the drive folders through the test's root folder.
    ASSERT_EQ(chmod(Drives.Root().c_str(), 0755), 0);
    // Everything under D, and D itself, becomes the child's, as on a site where the recorder owns
    // its drive.
    for (const auto& entry : fs::recursive_directory_iterator(Drives.Folder('D')))
        ASSERT_EQ(lchown(entry.path().c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chown(Drives.Folder('D').c_str(), Nobody, Nobody), 0);
    // Written once by another user (root here): its file cannot go.
    const std::string othersFolder = Drives.Host("D:\\DVRDAT\\20040505\\1");
    // 20040505\1 and its contents go back to root. The child can neither remove entries in it nor
    // change its mode, so the day 20040505 cannot be removed.
    ASSERT_EQ(chown(othersFolder.c_str(), 0, 0), 0);
    for (const auto& entry : fs::recursive_directory_iterator(othersFolder))
        ASSERT_EQ(lchown(entry.path().c_str(), 0, 0), 0);
    // Folders without their write bit, the day folder itself among them.
    ASSERT_EQ(chmod(Drives.Host("D:\\DVRDAT\\20040506\\1\\CC").c_str(), 0555), 0);
    // Both the day folder and its CC folder lack write bits, but the child owns them and can add
    // the bits back.
    ASSERT_EQ(chmod(Drives.Host("D:\\DVRDAT\\20040506").c_str(), 0555), 0);

    // Only the child drops its rights, so the parent stays root to check the result and to clean
    // up afterwards.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups and group id are dropped before the user id, because after setuid the process
        // could no longer change them. Exit status 2 marks a failed drop.
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(2);
        TFileManagerThread::CleanupPass({Root('D')});
        // _exit leaves the child without running the test framework's exit handlers or
        // destructors.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The file of the other user survives in 20040505.
    EXPECT_TRUE(Drives.Exists("D:\\DVRDAT\\20040505\\1\\CC\\0-1-20040506070809.MPG"));
    // The same pass goes on to 20040506 after failing on 20040505.
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040506"));
    EXPECT_TRUE(Drives.Exists("D:\\DVRDAT\\20040507")) << "one removed day per pass";
}

TEST_F(CleanupTest, ARecordingStillOpenInAnOldDayIsLeftWithItsFolders) {
    // A recording started before midnight still writes into yesterday.
    Drives.Map('D');
    Drives.SetFreeMB('D', 10);
    MakeDay("D:\\DVRDAT\\20040509");
    Drives.MakeFolder("D:\\DVRDAT\\20040509\\2\\CC");
    // The file is held open for the whole pass, as a recording that crosses midnight would be.
    TNativeFile recording = TNativeFile::Create("D:\\DVRDAT\\20040509\\2\\CC\\1-1-20040509235959.MPG");
    ASSERT_TRUE(recording.IsOpen());

    TFileManagerThread::CleanupPass({Root('D')});

    // Channel 1's folder of that day is deleted around the open file.
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040509\\1"));
    // The write still succeeds and lands at the same path, so the pass left the open file and its
    // folders in place.
    EXPECT_TRUE(recording.Write("still here", 10));
    EXPECT_EQ(Drives.ReadFile("D:\\DVRDAT\\20040509\\2\\CC\\1-1-20040509235959.MPG"), "still here");
}

TEST_F(CleanupTest, LinkedFoldersAreNotFollowed) {
    Drives.Map('D');
    Drives.SetFreeMB('D', 10);
    MakeDay("D:\\DVRDAT\\20040508");
    Drives.WriteFile("D:\\Elsewhere\\precious.MPG", "keep");
    // This link is named as the oldest day, yet 20040508 is the day removed, and nothing behind
    // the link is touched.
    fs::create_directory_symlink(Drives.Host("D:\\Elsewhere"),
                                 Drives.Host("D:\\DVRDAT\\20040501"));
    // This link's name contains the chosen day's text, so it is a candidate to go with that day,
    // and its target must still survive.
    fs::create_directory_symlink(Drives.Host("D:\\Elsewhere"),
                                 Drives.Host("D:\\DVRDAT\\20040508_link"));
    TFileManagerThread::CleanupPass({Root('D')});
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040508"));
    EXPECT_EQ(Drives.ReadFile("D:\\Elsewhere\\precious.MPG"), "keep");
}

TEST_F(CleanupTest, CollectDayFoldersListsVisibleFoldersOnly) {
    Drives.Map('D');
    Drives.MakeFolder("D:\\DVRDAT\\20040508");
    Drives.MakeFolder("D:\\DVRDAT\\temp");
    Drives.MakeFolder("D:\\DVRDAT\\.hidden");
    Drives.WriteFile("D:\\DVRDAT\\20040507", "a file, not a day");
    // CollectDayFolders appends without clearing, so "kept" must stay first.
    std::vector<std::string> list = {"kept"};
    TFileManagerThread::CollectDayFolders(Root('D'), list);
    // A missing root folder and an unmapped drive letter both add nothing and do not throw.
    TFileManagerThread::CollectDayFolders("D:\\NoSuchRoot\\", list);
    TFileManagerThread::CollectDayFolders("Q:\\DVRDAT\\", list);
    // Only the two visible folders are added: the hidden folder and the plain file named like a
    // day are skipped, and names are not checked as dates here.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "kept");
    // The listing order is not fixed, so the new entries are sorted before checking. Entries carry
    // no trailing backslash.
    std::sort(list.begin() + 1, list.end());
    EXPECT_EQ(list[1], "D:\\DVRDAT\\20040508");
    EXPECT_EQ(list[2], "D:\\DVRDAT\\temp");
}

TEST_F(CleanupTest, TodayComesFromTheLocalClockByDefault) {
    // Clears the pinned today, so the pass falls back to its default clock; the test relies on
    // DateText(0) naming the current day.
    TFileManagerThread::SetTodayFunction({});
    Drives.Map('D');
    Drives.SetFreeMB('D', 10);
    const std::string today = DateText(0);
    MakeDay("D:\\DVRDAT\\" + today);
    MakeDay("D:\\DVRDAT\\20040508");
    TFileManagerThread::CleanupPass({Root('D')});
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040508"));
    // Today's folder survives while the 2004 day, long before today, goes.
    EXPECT_TRUE(Drives.Exists("D:\\DVRDAT\\" + today));
}

TEST_F(CleanupTest, StartRunsOnePassOnItsOwnCopyOfTheRoots) {
    Drives.Map('D');
    Drives.SetFreeMB('D', 10);
    MakeDay("D:\\DVRDAT\\20040508");
    {
        std::vector<std::string> roots = {Root('D')};
        // Start returns true once a worker is launched with the roots.
        ASSERT_TRUE(TFileManagerThread::Start(roots));
        // The worker must not depend on the caller's vector: clearing it right after Start must
        // not change the pass.
        roots.clear();  // the caller's list is its own
    }
    ASSERT_TRUE(TFileManagerThread::WaitForIdle(seconds(10)));
    // After idle, no pass is counted as running.
    EXPECT_EQ(TFileManagerThread::RunningPasses(), 0);
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040508"));
}

// The first worker is held inside its free-space query while a second is
// asked for: the second is not started, and a third after the first has
// finished is.
TEST_F(CleanupTest, TwoWorkersAtOnceOverTheSameRootsRunOnePass) {
    // No free space is set for D, because the hook answers every query.
    Drives.Map('D');
    MakeDay("D:\\DVRDAT\\20040507");
    MakeDay("D:\\DVRDAT\\20040508");

    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    int queries = 0;
    // The hook counts each query and blocks it until released is set, so a worker can be held
    // inside its pass. Any worker that queries before release waits here.
    SetDriveSpaceHook([&](char) -> std::optional<std::optional<TDriveSpace>> {
        std::unique_lock guard(lock);
        ++queries;
        entered = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
        return TDriveSpace{uint64_t{1} << 40, 0};
    });

    // The first worker for D is started and enters the hook.
    ASSERT_TRUE(TFileManagerThread::Start({Root('D')}));
    {
        std::unique_lock guard(lock);
        // Waiting for entered makes sure the first worker is inside its pass before more are asked
        // for.
        ASSERT_TRUE(changed.wait_for(guard, seconds(10), [&] { return entered; }));
    }
    EXPECT_EQ(TFileManagerThread::RunningPasses(), 1);
    // A second Start over the same roots is refused while the first is running.
    EXPECT_FALSE(TFileManagerThread::Start({Root('D')}));
    // Another drive range (another channel's) is not held up by this one.
    Drives.Map('F');
    // A different set of roots gets its own worker, which also blocks in the hook, so two passes
    // run.
    ASSERT_TRUE(TFileManagerThread::Start({Root('F')}));
    EXPECT_EQ(TFileManagerThread::RunningPasses(), 2);
    EXPECT_FALSE(TFileManagerThread::Start({Root('F')}));
    // With both workers blocked, WaitForIdle times out and returns false.
    EXPECT_FALSE(TFileManagerThread::WaitForIdle(milliseconds(20)));
    {
        // released is set under the lock so that the waiters' predicate sees it, and only then are
        // they woken.
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(TFileManagerThread::WaitForIdle(seconds(10)));
    // The held pass removed only the oldest day, 20040507.
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040507"));
    EXPECT_TRUE(Drives.Exists("D:\\DVRDAT\\20040508"));

    // Once the first worker is done, Start for D is accepted again and takes the next day.
    ASSERT_TRUE(TFileManagerThread::Start({Root('D')}));
    ASSERT_TRUE(TFileManagerThread::WaitForIdle(seconds(10)));
    EXPECT_FALSE(Drives.Exists("D:\\DVRDAT\\20040508"));
    // Cleared before the locals it captures by reference go out of scope.
    SetDriveSpaceHook({});  // it refers to this test's locals
    // One query per pass, and each pass here has a single root: D, F, then D again.
    EXPECT_EQ(queries, 3);
}

}  // namespace
}  // namespace talvane
