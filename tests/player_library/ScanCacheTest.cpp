// The scan cache and a folder's own time: two changes within one tick of
// the file system's clock leave the folder's time as it was after the
// first, so a folder changed just before a scan is listed again by the next
// one rather than taken whole from the cache; a folder whose time lies back
// is still taken whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "player/library/TRecordingIndex.h"
#include "tests/player_library/PackWriter.h"

namespace talvane::player {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr int FileFrames = 50;

struct TScratch {
    TScratch() {
        char pattern[] = "/tmp/talvane_scan_cache_XXXXXX";
        Path = ::mkdtemp(pattern);
        Folder = Path + "/DVRDAT/20240102/1/CC/";
        fs::create_directories(Folder);
    }
    ~TScratch() { fs::remove_all(Path); }
    // A finished file of one capture, the clock running on from the one before.
    std::string Write(int index) const {
        const std::string path = Folder + "0-1-2024010203040" + std::to_string(index * 2) + ".MPG";
        WriteFile(path, Recording(900000 + uint64_t(index) * FileFrames * FrameTicks, FileFrames));
        return path;
    }
    std::string Path;
    std::string Folder;
};

struct timespec FolderTime(const std::string& folder) {
    struct stat info {};
    EXPECT_EQ(::stat(folder.c_str(), &info), 0);
    return info.st_mtim;
}

void SetFolderTime(const std::string& folder, struct timespec when) {
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

struct TChangeRow {
    const char* Name;
    bool Add;  // else one file removed
    size_t SpansAfter;
};

TEST(PlayerScanCache, AChangeInTheSameTickAsTheLastIsSeen) {
    const TChangeRow rows[] = {
        {"a file added", true, 3},
        {"a file removed", false, 1},
    };
    for (const TChangeRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TScratch scratch;
        scratch.Write(0);
        const std::string second = scratch.Write(1);
        TScanCache cache;
        ASSERT_EQ(ScanLibrary({{'D', scratch.Path}}, cache).Spans.size(), 2u);
        // The change, in the same tick as the file written before the scan:
        // the folder keeps the time the scan saw.
        const struct timespec seen = FolderTime(scratch.Folder);
        if (row.Add) scratch.Write(2);
        else fs::remove(second);
        SetFolderTime(scratch.Folder, seen);
        EXPECT_EQ(ScanLibrary({{'D', scratch.Path}}, cache).Spans.size(), row.SpansAfter);
    }
}

TEST(PlayerScanCache, AFolderWhoseTimeLiesBackIsTakenWhole) {
    TScratch scratch;
    scratch.Write(0);
    scratch.Write(1);
    struct timespec back {};
    ::clock_gettime(CLOCK_REALTIME, &back);
    back.tv_sec -= 60;
    SetFolderTime(scratch.Folder, back);
    TScanCache cache;
    ASSERT_EQ(ScanLibrary({{'D', scratch.Path}}, cache).Spans.size(), 2u);
    const std::string folder = scratch.Folder.substr(0, scratch.Folder.size() - 1);
    EXPECT_EQ(cache.SettledFolders.count(folder), 1u);
    EXPECT_EQ(ScanLibrary({{'D', scratch.Path}}, cache).Spans.size(), 2u);
}

}  // namespace
}  // namespace talvane::player
