#include "platform/DriveMap.h"

#include <sys/mount.h>

#include "platform/DriveIdentity.h"
#include "platform/NativeFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/TTempDrives.h"
#include "platform/ProgramFolder.h"

namespace talvane {
namespace {

using test::TTempDrives;

TDriveMap FixedMap() {
    TDriveMap map;
    map.Set('D', "/srv/talvane/d");
    map.Set('e', "/mnt/disk2/");  // lower case and a trailing slash
    map.Set('R', "/");
    return map;
}

struct THostCase {
    const char* Name;
    const char* Windows;
    std::optional<std::string> Host;
};

// Test output names the row, not its bytes.
void PrintTo(const THostCase& c, std::ostream* os) { *os << c.Name; }

class HostPathTable : public testing::TestWithParam<THostCase> {};

TEST_P(HostPathTable, MapsWindowsPaths) {
    EXPECT_EQ(FixedMap().HostPath(GetParam().Windows), GetParam().Host);
}

INSTANTIATE_TEST_SUITE_P(
    DriveMap, HostPathTable,
    testing::Values(
        THostCase{"RecordingFile", "D:\\DVRDAT\\20040506\\1\\CC\\0-1-20040506070809.MPG",
                  "/srv/talvane/d/DVRDAT/20040506/1/CC/0-1-20040506070809.MPG"},
        THostCase{"LowerCaseLetterInPath", "d:\\CaptureImage", "/srv/talvane/d/CaptureImage"},
        THostCase{"LetterMappedInLowerCase", "E:\\DVRDAT\\", "/mnt/disk2/DVRDAT/"},
        THostCase{"DriveRoot", "D:\\", "/srv/talvane/d"},
        THostCase{"LetterAlone", "D:", "/srv/talvane/d"},
        THostCase{"DriveRelative", "D:CaptureImage", "/srv/talvane/d/CaptureImage"},
        THostCase{"ForwardSlashes", "D:/a/b", "/srv/talvane/d/a/b"},
        THostCase{"DriveMappedToSlash", "R:\\tmp\\x", "/tmp/x"},
        THostCase{"HostPathKeepsPlace", "/var/tmp\\a\\b", "/var/tmp/a/b"},
        THostCase{"UnmappedLetter", "F:\\DVRDAT\\", std::nullopt},
        THostCase{"NotALetter", "1:\\x", std::nullopt},
        THostCase{"RelativePath", "CaptureImage\\x", std::nullopt},
        THostCase{"NetworkPath", "\\\\server\\share", std::nullopt},
        THostCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DriveMap, SetRejectsNonLettersAndEmptyFolders) {
    TDriveMap map;
    EXPECT_FALSE(map.Set('1', "/x"));
    EXPECT_FALSE(map.Set('D', ""));
    EXPECT_TRUE(map.Empty());
    EXPECT_TRUE(map.Set('d', "/x//"));
    EXPECT_EQ(map.Folder('D'), "/x");
    map.Clear();
    EXPECT_FALSE(map.Folder('D'));
}

struct TDriveCase {
    const char* Name;
    const char* Host;
    std::optional<std::string> Drive;
};

// Test output names the row, not its bytes.
void PrintTo(const TDriveCase& c, std::ostream* os) { *os << c.Name; }

class DrivePathTable : public testing::TestWithParam<TDriveCase> {};

TEST_P(DrivePathTable, MapsHostPathsBack) {
    TDriveMap map;
    map.Set('D', "/srv/talvane/d");
    map.Set('F', "/srv/talvane/d/inner");  // nested: the deeper folder wins
    EXPECT_EQ(map.DrivePath(GetParam().Host), GetParam().Drive);
}

INSTANTIATE_TEST_SUITE_P(
    DriveMap, DrivePathTable,
    testing::Values(TDriveCase{"Inside", "/srv/talvane/d/CaptureImage/x", "D:\\CaptureImage\\x"},
                    TDriveCase{"DriveFolderItself", "/srv/talvane/d", "D:\\"},
                    TDriveCase{"TrailingSlash", "/srv/talvane/d/a/", "D:\\a"},
                    TDriveCase{"DotDotLeavesDrive", "/srv/talvane/d/../x", std::nullopt},
                    TDriveCase{"NestedDeepestWins", "/srv/talvane/d/inner/a", "F:\\a"},
                    TDriveCase{"SimilarPrefixIsOutside", "/srv/talvane/dx/a", std::nullopt},
                    TDriveCase{"Outside", "/home/user", std::nullopt},
                    TDriveCase{"Relative", "srv/talvane/d", std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DriveMap, DrivePathSeesThroughLinkedDriveFolders) {
    TTempDrives drives("D");
    const std::string link = drives.Root() + "/link-to-D";
    std::filesystem::create_directory_symlink(drives.Folder('D'), link);
    std::filesystem::create_directories(drives.Folder('D') + "/Bilder");
    TDriveMap map;
    map.Set('D', link);
    EXPECT_EQ(map.DrivePath(drives.Folder('D') + "/Bilder"), "D:\\Bilder");
}

TEST(DriveMap, FixedDriveIsAMappedExistingFolder) {
    TTempDrives drives("D");
    drives.Map('E', false);  // configured, not mounted
    std::ofstream(drives.Root() + "/plainfile") << "x";
    TDriveMap map = CurrentDriveMap();
    map.Set('G', drives.Root() + "/plainfile");
    SetDriveMap(map);

    EXPECT_TRUE(IsFixedDrive('D'));
    EXPECT_TRUE(IsFixedDrive('d'));
    EXPECT_FALSE(IsFixedDrive('E'));
    EXPECT_FALSE(IsFixedDrive('F'));
    EXPECT_FALSE(IsFixedDrive('G'));
    EXPECT_FALSE(std::filesystem::exists(drives.Folder('E')));
}

TEST(DriveSpace, RealFolderGivesStatvfsFigures) {
    TTempDrives drives("D");
    const auto space = QueryDriveSpace('D');
    ASSERT_TRUE(space);
    EXPECT_GT(space->TotalBytes, 0u);
    EXPECT_LE(space->FreeBytes, space->TotalBytes);
    EXPECT_TRUE(QueryDriveSpace(0));  // the current folder's file system
}

TEST(DriveSpace, MissingOrUnmappedDriveFails) {
    TTempDrives drives("D");
    drives.Map('E', false);
    EXPECT_FALSE(QueryDriveSpace('E'));
    EXPECT_FALSE(QueryDriveSpace('F'));
    EXPECT_FALSE(QueryDriveSpace('?'));
}

TEST(DriveSpace, OverridesAnswerForTheirLetterOnly) {
    TTempDrives drives("DE");
    SetDriveFreeMBOverride('e', 800);
    SetDriveSpaceOverride('F', TDriveSpace{100, 42});
    SetDriveSpaceOverride('D', std::nullopt);

    ASSERT_TRUE(QueryDriveSpace('E'));
    EXPECT_EQ(QueryDriveSpace('E')->FreeBytes, 800u * 1048576u);
    EXPECT_EQ(QueryDriveSpace('F')->FreeBytes, 42u);  // unmapped, still answered
    EXPECT_FALSE(QueryDriveSpace('D'));
    EXPECT_FALSE(IsFixedDrive('F'));  // an override makes no drive

    ClearDriveSpaceOverride('D');
    EXPECT_TRUE(QueryDriveSpace('D'));
    ClearDriveSpaceOverrides();
    EXPECT_FALSE(QueryDriveSpace('F'));
}

TEST(DriveSpace, HookComesFirstAndCanFallThrough) {
    TTempDrives drives("D");
    SetDriveFreeMBOverride('D', 5);
    SetDriveSpaceHook([](char letter) -> std::optional<std::optional<TDriveSpace>> {
        if (letter == 'E') return TDriveSpace{10, 7};
        return std::nullopt;  // not mine: ask the overrides and the disk
    });
    EXPECT_EQ(QueryDriveSpace('e')->FreeBytes, 7u);
    EXPECT_EQ(QueryDriveSpace('D')->FreeBytes, 5u * 1048576u);
}

TEST(DriveMap, ReadersSeeWholeMapsWhileItIsReplaced) {
    TTempDrives drives;
    TDriveMap first;
    first.Set('D', "/one");
    TDriveMap second;
    second.Set('D', "/two");
    SetDriveMap(first);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const auto host = HostPath("D:\\x");
                if (host != "/one/x" && host != "/two/x") ++bad;
                (void)QueryDriveSpace('D');
            }
        });
    }
    for (int i = 0; i < 2000; ++i) SetDriveMap(i % 2 ? first : second);
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(bad, 0);
}

// LoadDriveMap reads ProgramFolder()/Config.ini; each case points the
// program folder at a fresh temporary folder.
class LoadDriveMapTest : public testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(Drives.Root() + "/program");
        std::filesystem::create_directories(Drives.Root() + "/program");
    }
    void WriteConfig(const std::string& text) {
        std::ofstream(Drives.Root() + "/program/Config.ini", std::ios::binary) << text;
    }
    TTempDrives Drives{""};
};

TEST_F(LoadDriveMapTest, NoSectionMapsDToTheDefaultFolderAndCreatesIt) {
    WriteConfig("[Config]\r\nBeginDrive=D\r\n");
    LoadDriveMap();
    const std::string expected = Drives.Root() + "/program/drives/D";
    EXPECT_EQ(CurrentDriveMap().Folder('D'), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_TRUE(IsFixedDrive('D'));
    EXPECT_FALSE(CurrentDriveMap().Folder('E'));
}

TEST_F(LoadDriveMapTest, MissingConfigFileAlsoGivesTheDefault) {
    LoadDriveMap();
    EXPECT_TRUE(IsFixedDrive('D'));
}

TEST_F(LoadDriveMapTest, SectionMapsLettersAndCreatesNothing) {
    WriteConfig(
        "[Config]\nWarningEndiskSize=1000\n[Drives]\ne=/mnt/not-mounted/talvane\n"
        "F=disks/f\nDD=/ignored\n1=/ignored\nG=\n");
    LoadDriveMap();
    const TDriveMap map = CurrentDriveMap();
    EXPECT_EQ(map.Folder('E'), "/mnt/not-mounted/talvane");
    EXPECT_EQ(map.Folder('F'), Drives.Root() + "/program/disks/f");  // beside the program
    EXPECT_FALSE(map.Folder('D'));
    EXPECT_FALSE(map.Folder('G'));
    EXPECT_FALSE(std::filesystem::exists("/mnt/not-mounted"));
    EXPECT_FALSE(std::filesystem::exists(Drives.Root() + "/program/disks"));
    EXPECT_FALSE(std::filesystem::exists(Drives.Root() + "/program/drives"));
}

TEST_F(LoadDriveMapTest, SectionWithoutUsableEntriesFallsBackToTheDefault) {
    WriteConfig("[Drives]\nnotes=/x\n");
    LoadDriveMap();
    EXPECT_EQ(CurrentDriveMap().Folder('D'), Drives.Root() + "/program/drives/D");
}

// A Config.ini that could not be read whole may name drives nobody saw:
// then there is no default D either, so nothing records beside the program.
struct TUnreadableConfigCase {
    const char* Name;
    std::string Text;
    bool DefaultD;
};
void PrintTo(const TUnreadableConfigCase& c, std::ostream* os) { *os << c.Name; }

class UnreadableConfigTable : public LoadDriveMapTest,
                              public testing::WithParamInterface<TUnreadableConfigCase> {};

TEST_P(UnreadableConfigTable, NoDefaultFolderWhenDrivesMayBeHidden) {
    WriteConfig(GetParam().Text);
    LoadDriveMap();
    EXPECT_EQ(CurrentDriveMap().Folder('D').has_value(), GetParam().DefaultD);
    EXPECT_EQ(std::filesystem::exists(Drives.Root() + "/program/drives/D"), GetParam().DefaultD);
}

INSTANTIATE_TEST_SUITE_P(
    DriveMap, UnreadableConfigTable,
    testing::Values(
        TUnreadableConfigCase{"OverTheSizeRead",
                              "[Drives]\nD=/srv/disk1\n" + std::string(2u << 20, ';') + "\n", false},
        TUnreadableConfigCase{"DrivesHeaderWithoutBracket", "[Config]\nMaxFileSize=5\n[Drives\nD=/srv/disk1\n",
                              false},
        TUnreadableConfigCase{"OtherHeaderBroken", "[Config\nMaxFileSize=5\n", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A drive folder is a recording drive only while its disk is there: the
// first use leaves an identity file; a remembered folder without it is the
// empty mount point of a missing disk and is never written.
TEST(DriveIdentity, AFolderOnceUsedCountsOnlyWithItsIdentityFile) {
    TTempDrives drives("DE");
    const std::string d = drives.Folder('D');
    const std::string identity = d + "/" + DriveIdentityFileName;

    EXPECT_TRUE(IsFixedDrive('D'));  // first use: adopted
    EXPECT_TRUE(std::filesystem::exists(identity));
    EXPECT_TRUE(IsFixedDrive('D'));

    // The disk goes away: its mount point is an empty folder again.
    std::filesystem::remove(identity);
    EXPECT_FALSE(IsFixedDrive('D'));
    EXPECT_FALSE(IsFixedDrive('D'));
    EXPECT_FALSE(std::filesystem::exists(identity)) << "nothing is written into a missing disk's folder";
    EXPECT_FALSE(CreateFolderWithParents("D:\\DVRDAT\\20261213"));
    EXPECT_TRUE(IsFixedDrive('E'));

    // The disk is back, or its identity file copied onto a new one.
    std::ofstream(identity) << "0123abcd\n";
    EXPECT_TRUE(IsFixedDrive('D'));
}

TEST(DriveIdentity, AMountedDiskIsTheDiskItselfEvenWhenRemembered) {
    TTempDrives drives("");
    const std::string mountPoint = drives.Root() + "/disk";
    std::filesystem::create_directories(mountPoint);
    drives.Map('D', false);
    SetDriveMap([&] {
        TDriveMap map = CurrentDriveMap();
        map.Set('D', mountPoint);
        return map;
    }());
    EXPECT_TRUE(IsFixedDrive('D'));  // remembered from here on
    std::filesystem::remove(mountPoint + "/" + DriveIdentityFileName);
    EXPECT_FALSE(IsFixedDrive('D'));
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs mount here (needs root)";
    const bool mounted = IsFixedDrive('D');  // a new, empty disk there
    const bool identity = std::filesystem::exists(mountPoint + "/" + DriveIdentityFileName);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_TRUE(mounted);
    EXPECT_TRUE(identity);
    EXPECT_FALSE(IsFixedDrive('D')) << "unmounted again";
}

}  // namespace
}  // namespace talvane
