/*
 * Tests the drive helpers DriveFreeMB, GetDriveSpace and DeleteTree against temporary folders that
 * TTempDrives maps to drive letters. Free and total space can be forced per drive with
 * SetDriveSpaceOverride and reset with ClearDriveSpaceOverrides; otherwise the mapped folder's
 * real figures are read. The DeleteTree tests share a fixture that builds a tree with hidden,
 * read-only and nested entries, then compare what is left against the flags passed. Paths are
 * written in Windows style and turned into host paths with Drives.Host.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "config/Helpers.h"
#include "platform/NativeFile.h"
#include "support/TTempDrives.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using test::TTempDrives;

struct TFreeCase {
    const char* Name;
    std::optional<uint64_t> FreeBytes;  // nothing: the query fails
    int32_t ExpectedMB;
};

// Test output names the row, not its bytes.
void PrintTo(const TFreeCase& c, std::ostream* os) { *os << c.Name; }

class DriveFreeMBTable : public testing::TestWithParam<TFreeCase> {};

TEST_P(DriveFreeMBTable, TruncatesToWholeMegabytes) {
    TTempDrives drives("E");
    const auto& c = GetParam();
    // Total is set to the largest value so that only the free count matters; nullopt makes the
    // query for E fail.
    SetDriveSpaceOverride('E', c.FreeBytes ? std::optional(TDriveSpace{~uint64_t{0}, *c.FreeBytes})
                                           : std::nullopt);
    EXPECT_EQ(DriveFreeMB('E'), c.ExpectedMB);
    // The drive letter is case-insensitive.
    EXPECT_EQ(DriveFreeMB('e'), c.ExpectedMB);
}

// The megabyte count is truncated: 800 MB plus 1048575 bytes still gives 800. The count is also
// clamped to int32: 2^60 bytes is 2^40 MB, which gives 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Helpers, DriveFreeMBTable,
    testing::Values(TFreeCase{"QueryFails", std::nullopt, -1}, TFreeCase{"Nothing", 0, 0},
                    TFreeCase{"OneByteShortOfAMegabyte", 1048575, 0},
                    TFreeCase{"OneMegabyte", 1048576, 1},
                    TFreeCase{"Threshold800", 800ull * 1048576 + 1048575, 800},
                    TFreeCase{"LargestThatFits", 2147483647ull * 1048576, 2147483647},
                    TFreeCase{"HugeIsClamped", uint64_t{1} << 60, 2147483647}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DriveFreeMB, MissingDrivesGiveMinusOne) {
    TTempDrives drives("D");
    drives.Map('E', false);  // configured, not mounted
    EXPECT_EQ(DriveFreeMB('E'), -1);
    EXPECT_EQ(DriveFreeMB('Q'), -1);  // not configured
    EXPECT_GE(DriveFreeMB('D'), 0);   // a real folder
}

TEST(GetDriveSpace, FillsBothCountsOnSuccessOnly) {
    TTempDrives drives("D");
    SetDriveSpaceOverride('D', TDriveSpace{5000, 1234});
    // Both counts start at 1 so that the success case shows they were actually overwritten.
    uint64_t total = 1;
    uint64_t free = 1;
    ASSERT_TRUE(GetDriveSpace('D', total, free));
    EXPECT_EQ(total, 5000u);
    EXPECT_EQ(free, 1234u);
    EXPECT_FALSE(GetDriveSpace('Q', total, free));
    ClearDriveSpaceOverrides();
    // With the overrides cleared, the real folder behind D is queried, and its total cannot be
    // below its free space.
    ASSERT_TRUE(GetDriveSpace('d', total, free));
    EXPECT_GE(total, free);
}

// A real tree on drive D, folder Top:
//   a.MPG, .hidden, ro.MPG (read-only), EmptySub (folder),
//   Sub/b.MPG, Sub/.HiddenSub/c.MPG, Sub/RoSub (read-only folder)/d.MPG
class DeleteTreeTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"Top\\a.MPG", "Top\\.hidden", "Top\\ro.MPG", "Top\\Sub\\b.MPG",
                                 "Top\\Sub\\.HiddenSub\\c.MPG", "Top\\Sub\\RoSub\\d.MPG"})
            Drives.WriteFile(std::string("D:\\") + file);
        Drives.MakeFolder("D:\\Top\\EmptySub");
        // Mode 0444 makes the file read-only, and 0555 on RoSub stops entries inside it from being
        // removed until the folder is made writable.
        chmod(Drives.Host("D:\\Top\\ro.MPG").c_str(), 0444);
        chmod(Drives.Host("D:\\Top\\Sub\\RoSub").c_str(), 0555);
    }

    // Every entry below Top, as Windows-style relative paths.
    std::set<std::string> Left() const {
        std::set<std::string> left;
        const fs::path top = Drives.Host("D:\\Top");
        std::error_code error;
        // The error_code overloads end the walk on a failure instead of throwing, so a missing Top
        // gives an empty set.
        for (auto it = fs::recursive_directory_iterator(top, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::string relative = fs::relative(it->path(), top).string();
            // Host separators become backslashes so the entries compare with the expected sets.
            std::replace(relative.begin(), relative.end(), '/', '\\');
            left.insert(relative);
        }
        return left;
    }

    TTempDrives Drives{"D"};
};

struct TFlagCase {
    const char* Name;
    bool RemoveFolder;
    bool KeepFiles;
    // TopRemains says whether Top itself still exists; Left is checked only when it does.
    bool TopRemains;
    std::set<std::string> Left;
    std::optional<bool> Result;  // nothing: depends on the listing order
};

// Test output names the row, not its bytes.
void PrintTo(const TFlagCase& c, std::ostream* os) { *os << c.Name; }

class DeleteTreeFlags : public DeleteTreeTest, public testing::WithParamInterface<TFlagCase> {};

TEST_P(DeleteTreeFlags, LeavesExactlyWhatTheFlagsSay) {
    const auto& c = GetParam();
    // RemoveFolder also removes Top itself, and KeepFiles leaves every file in place.
    const bool result = DeleteTree("D:\\Top", c.RemoveFolder, c.KeepFiles);
    EXPECT_EQ(Drives.Exists("D:\\Top"), c.TopRemains);
    if (c.TopRemains) {
        EXPECT_EQ(Left(), c.Left);
    }
    if (c.Result) {
        EXPECT_EQ(result, *c.Result);
    }
}

// Every file, plus the folders that still hold files; EmptySub is absent because KeepFiles still
// removes folders that end up empty.
const std::set<std::string> AllFiles = {
    "a.MPG",          ".hidden", "ro.MPG", "Sub", "Sub\\b.MPG", "Sub\\.HiddenSub",
    "Sub\\.HiddenSub\\c.MPG", "Sub\\RoSub", "Sub\\RoSub\\d.MPG"};

INSTANTIATE_TEST_SUITE_P(
    Helpers, DeleteTreeFlags,
    testing::Values(
        // Read-only and hidden entries go like any other.
        TFlagCase{"RemoveEverything", true, false, false, {}, true},
        TFlagCase{"EmptyTheFolderOnly", false, false, true, {}, true},
        // Files stay; only the sub-folder that ends up empty goes.
        TFlagCase{"KeepFiles", false, true, true, AllFiles, std::nullopt},
        // The folder itself cannot go while files stay: that decides.
        TFlagCase{"KeepFilesRemoveFolder", true, true, true, AllFiles, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DeleteTreeTest, KeptFilesAreMadeWritable) {
    DeleteTree("D:\\Top", false, true);
    struct stat info {};
    // A failing stat would mean the kept file was deleted.
    ASSERT_EQ(stat(Drives.Host("D:\\Top\\ro.MPG").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IWUSR);
}

TEST_F(DeleteTreeTest, MissingPathOrFileIsLeftAndTrue) {
    // A missing folder or an unmapped drive counts as nothing to delete, and DeleteTree returns
    // true.
    EXPECT_TRUE(DeleteTree("D:\\NoSuchFolder", true, false));
    EXPECT_TRUE(DeleteTree("Q:\\Unmapped", true, false));
    // A path naming a file rather than a folder is left in place, and DeleteTree still returns
    // true.
    EXPECT_TRUE(DeleteTree("D:\\Top\\a.MPG", true, false));
    EXPECT_TRUE(Drives.Exists("D:\\Top\\a.MPG"));
}

TEST_F(DeleteTreeTest, KeepFilesWithOnlyFilesLeavesTheResultTrue) {
    Drives.WriteFile("D:\\Flat\\one.MPG");
    Drives.WriteFile("D:\\Flat\\two.MPG");
    // With only files present, no sub-folder removal can fail, so KeepFiles gives true.
    EXPECT_TRUE(DeleteTree("D:\\Flat", false, true));
    EXPECT_TRUE(Drives.Exists("D:\\Flat\\one.MPG"));
}

TEST_F(DeleteTreeTest, SubFolderResultIsItsOwnRemoval) {
    Drives.WriteFile("D:\\One\\Sub\\kept.MPG");
    // The only entry is a folder that keeps a file, so cannot be removed.
    EXPECT_FALSE(DeleteTree("D:\\One", false, true));
    EXPECT_TRUE(Drives.Exists("D:\\One\\Sub\\kept.MPG"));
}

TEST_F(DeleteTreeTest, HostPathsWorkToo) {
    EXPECT_TRUE(DeleteTree(Drives.Host("D:\\Top"), true, false));
    EXPECT_FALSE(Drives.Exists("D:\\Top"));
}

TEST_F(DeleteTreeTest, LinksAreRemovedNotFollowed) {
    Drives.WriteFile("D:\\Elsewhere\\precious.MPG", "keep");
    // Removing the links must not reach into Elsewhere through them.
    fs::create_directory_symlink(Drives.Host("D:\\Elsewhere"), Drives.Host("D:\\Top\\Sub\\link"));
    fs::create_symlink(Drives.Host("D:\\Elsewhere\\precious.MPG"),
                       Drives.Host("D:\\Top\\filelink"));
    EXPECT_TRUE(DeleteTree("D:\\Top", true, false));
    EXPECT_FALSE(Drives.Exists("D:\\Top"));
    EXPECT_EQ(Drives.ReadFile("D:\\Elsewhere\\precious.MPG"), "keep");
}

TEST_F(DeleteTreeTest, AFileStillBeingRecordedIsLeftInPlace) {
    TNativeFile recording = TNativeFile::Create("D:\\Top\\Sub\\recording.MPG");
    ASSERT_TRUE(recording.IsOpen());
    // The open file cannot be deleted, so the whole call fails. Its folder Sub stays too, while
    // everything else goes.
    EXPECT_FALSE(DeleteTree("D:\\Top", true, false));
    EXPECT_EQ(Left(), (std::set<std::string>{"Sub", "Sub\\recording.MPG"}));
    // The recording goes on into a file that is still there.
    EXPECT_TRUE(recording.Write("more", 4));
    recording.Close();
    EXPECT_EQ(Drives.ReadFile("D:\\Top\\Sub\\recording.MPG"), "more");
    // Once the file is closed, a second call removes the whole tree.
    EXPECT_TRUE(DeleteTree("D:\\Top", true, false));
    EXPECT_FALSE(Drives.Exists("D:\\Top"));
}

}  // namespace
}  // namespace talvane
