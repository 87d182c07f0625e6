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

// A drive folder gone after start-up: only the one the program made itself
// (the default D) is made again, once; a configured folder never is.
struct TMakeAgainCase {
    const char* Name;
    std::string Config;
    char Letter;
    std::string Folder;  // below the program folder
    bool Made;
};
void PrintTo(const TMakeAgainCase& c, std::ostream* os) { *os << c.Name; }

class MakeAgainTable : public LoadDriveMapTest, public testing::WithParamInterface<TMakeAgainCase> {};

TEST_P(MakeAgainTable, OnlyTheProgramsOwnFolderIsMadeAgain) {
    const TMakeAgainCase& c = GetParam();
    const std::string folder = Drives.Root() + "/program/" + c.Folder;
    std::filesystem::create_directories(folder);
    WriteConfig(c.Config);
    LoadDriveMap();
    std::filesystem::remove_all(Drives.Root() + "/program/" + c.Folder.substr(0, c.Folder.find('/')));
    EXPECT_EQ(MakeOwnDriveFolder(c.Letter), c.Made);
    EXPECT_EQ(std::filesystem::is_directory(folder), c.Made);
    EXPECT_FALSE(MakeOwnDriveFolder(c.Letter)) << "made once, then there";
}

INSTANTIATE_TEST_SUITE_P(
    DriveMap, MakeAgainTable,
    testing::Values(TMakeAgainCase{"TheDefaultD", "", 'D', "drives/D", true},
                    TMakeAgainCase{"TheDefaultDInLowerCase", "", 'd', "drives/D", true},
                    TMakeAgainCase{"AConfiguredD", "[Drives]\nD=disks/d\n", 'D', "disks/d", false},
                    TMakeAgainCase{"TheDefaultFolderConfigured", "[Drives]\nD=drives/D\n", 'D', "drives/D", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DriveMap, ASetOfTheOwnLetterMakesItConfigured) {
    TDriveMap map;
    map.SetOwnFolder('D', "/srv/own");
    EXPECT_EQ(map.OwnFolder('d'), "/srv/own");
    EXPECT_FALSE(map.OwnFolder('E'));
    map.Set('D', "/srv/configured");
    EXPECT_FALSE(map.OwnFolder('D'));
    map.SetOwnFolder('D', "/srv/own");
    map.Clear();
    EXPECT_FALSE(map.OwnFolder('D'));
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

// A drive folder is a recording drive only while its disk is there. The
// first use leaves an identity file and remembers the file system the
// folder is on; a folder without its identity file is judged by that file
// system: the same one means the folder was only deleted and made again,
// another one means the disk of its own is gone.
TEST(DriveIdentity, AFolderDeletedAndMadeAgainOnTheSameDiskIsUsedAgain) {
    TTempDrives drives("D");
    const std::string d = drives.Folder('D');
    const std::string identity = d + "/" + DriveIdentityFileName;
    EXPECT_EQ(DiskState(d), TDiskState::Present);  // first use: adopted
    ASSERT_TRUE(std::filesystem::exists(identity));

    std::filesystem::remove_all(d);  // "clearing old recordings"
    EXPECT_EQ(DiskState(d), TDiskState::Unusable) << "no folder, nothing made in its place";
    EXPECT_FALSE(std::filesystem::exists(d));
    std::filesystem::create_directories(d);
    EXPECT_EQ(DiskState(d), TDiskState::Present);
    EXPECT_TRUE(std::filesystem::exists(identity)) << "adopted again";
    EXPECT_TRUE(IsFixedDrive('D'));

    // The same after a restart, from what was remembered on disk.
    std::filesystem::remove(identity);
    SetDriveIdentityMemory(drives.Root() + "/DriveIdentity.txt");
    EXPECT_TRUE(IsFixedDrive('D'));
}

// A list written before the file system was remembered: the folder the
// program makes itself is used again; any other folder without its identity
// file may be a missing disk's mount point and waits for it.
TEST(DriveIdentity, AnOlderListKeepsOtherFoldersWaitingForTheirDisk) {
    TTempDrives drives("E");
    const std::string program = drives.Root() + "/program/";
    SetProgramFolder(program);
    std::filesystem::create_directories(DefaultDriveFolder());
    const std::string e = drives.Folder('E');
    std::ofstream(drives.Root() + "/DriveIdentity.txt")
        << "00000001 " << DefaultDriveFolder() << "\n00000002 " << e << "\n";
    SetDriveIdentityMemory(drives.Root() + "/DriveIdentity.txt");

    EXPECT_EQ(DiskState(DefaultDriveFolder()), TDiskState::Present);
    EXPECT_EQ(DiskState(e), TDiskState::Missing);
    EXPECT_FALSE(std::filesystem::exists(e + "/" + DriveIdentityFileName));
    std::ofstream(e + "/" + DriveIdentityFileName) << "00000002\n";  // its disk is back
    EXPECT_EQ(DiskState(e), TDiskState::Present);
}

// Real mounts (root only): a disk mounted on the folder, or on a folder
// above it, that goes away leaves the folder (or one made in its place) on
// the system disk: that is a missing disk, never written; a disk mounted
// there again is used at once.
class MountedDiskTest : public testing::Test {
protected:
    void SetUp() override {
        MountPoint = Drives.Root() + "/mnt";
        std::filesystem::create_directories(MountPoint);
        if (!Mount()) GTEST_SKIP() << "no tmpfs mount here (needs root)";
    }
    void TearDown() override {
        while (::umount2(MountPoint.c_str(), MNT_DETACH) == 0) {
        }
    }
    bool Mount() { return ::mount("tmpfs", MountPoint.c_str(), "tmpfs", 0, "size=1m") == 0; }
    void Unmount() { ASSERT_EQ(::umount2(MountPoint.c_str(), MNT_DETACH), 0); }

    TTempDrives Drives{""};
    std::string MountPoint;
};

TEST_F(MountedDiskTest, ADiskMountedOnTheFolderThatIsGoneIsMissing) {
    EXPECT_EQ(DiskState(MountPoint), TDiskState::Present);  // adopted on its disk
    Unmount();
    EXPECT_EQ(DiskState(MountPoint), TDiskState::Missing);
    EXPECT_TRUE(std::filesystem::is_empty(MountPoint)) << "nothing written onto the system disk";
    ASSERT_TRUE(Mount());  // a new, empty disk there
    EXPECT_EQ(DiskState(MountPoint), TDiskState::Present);
    EXPECT_TRUE(std::filesystem::exists(MountPoint + "/" + DriveIdentityFileName));
}

TEST_F(MountedDiskTest, AFolderBelowAMountedDiskMadeAgainOnTheSystemDiskIsMissing) {
    const std::string folder = MountPoint + "/talvane";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(DiskState(folder), TDiskState::Present);
    Unmount();
    EXPECT_EQ(DiskState(folder), TDiskState::Unusable);
    std::filesystem::create_directories(folder);  // made by hand while the disk is away
    EXPECT_EQ(DiskState(folder), TDiskState::Missing);
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + DriveIdentityFileName));
    std::filesystem::remove_all(MountPoint + "/talvane");

    ASSERT_TRUE(Mount());  // another disk on the same mount point
    std::filesystem::create_directories(folder);
    EXPECT_EQ(DiskState(folder), TDiskState::Present);
}

}  // namespace
}  // namespace talvane
