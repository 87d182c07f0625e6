// The index and the export against damaged and crafted files: reading stays
// linear in the bytes and stops on request, and an export over damage goes
// on after it and says what is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "player/export/ExportRange.h"
#include "player/library/StreamTimes.h"
#include "player/library/TPackFile.h"
#include "player/library/TRecordingIndex.h"
#include "tests/player_library/PackWriter.h"

namespace talvane::player {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A folder of its own under the temporary folder, removed at the end.
struct TScratch {
    TScratch() {
        char pattern[] = "/tmp/talvane_player_XXXXXX";
        Path = ::mkdtemp(pattern);
    }
    ~TScratch() { fs::remove_all(Path); }
    std::string Path;
};

// Runs `work` in a child process and waits up to `limitSeconds` for it: a
// guard that turns a hang into a failure (the child is killed), far above
// what the work needs, not a measure of its speed.
bool EndsWithin(int limitSeconds, const std::function<bool()>& work) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "did not end within " << limitSeconds << " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The recording layout on drive folder `drive`, channel 1 continuous.
std::string ChannelFolder(const std::string& drive, const std::string& day) {
    const std::string folder = drive + "/DVRDAT/" + day + "/1/CC/";
    fs::create_directories(folder);
    return folder;
}

TEST(PlayerHostileFiles, NestedPackStartsAreReadInTimeLinearInTheirBytes) {
    // Each nested pack header used to start a walk over every padding
    // packet after it: 4 MB took minutes. Linear, it takes milliseconds.
    TScratch scratch;
    const std::string path = ChannelFolder(scratch.Path, "20240102") + "0-1-20240102030405.MPG";
    WriteFile(path, NestedPackStarts(4 << 20));
    EXPECT_TRUE(EndsWithin(60, [&] {
        const TStreamTimes times = ReadStreamTimes(path);
        return times.Content == TFileContent::Recording && times.End == TFileEnd::Damaged && times.LastPts == 0;
    }));
    // The same file through the whole index, and a walk of its packs.
    EXPECT_TRUE(EndsWithin(60, [&] {
        TScanCache cache;
        const auto library = ScanLibrary({{'D', scratch.Path}}, cache);
        if (library.Spans.size() != 1 || library.Spans[0].State != TSpanState::Damaged) return false;
        TPackFile file(path);
        while (file.Next().Kind == TPackFile::TStepKind::Pack) {
        }
        return !file.Resync();
    }));
    // Candidates for a resync every 23 bytes, each a whole pack with a
    // long frame that ends inside other candidates' bytes, so none is taken:
    // judging each one's picture used to cost its frame's bytes.
    const std::string overlapping = ChannelFolder(scratch.Path, "20240103") + "0-1-20240103030405.MPG";
    WriteFile(overlapping, OverlappingLongFrames(32 << 20));
    EXPECT_TRUE(EndsWithin(20, [&] {
        TPackFile file(overlapping);
        int resyncs = 0;
        for (;;) {
            const auto step = file.Next();
            if (step.Kind == TPackFile::TStepKind::Broken && file.Resync()) {
                ++resyncs;
                continue;
            }
            if (step.Kind != TPackFile::TStepKind::Pack) break;
        }
        return resyncs == 0;
    }));
}

TEST(PlayerHostileFiles, AStopRequestEndsTheReadOfAFileAndItIsNotCached) {
    TScratch scratch;
    const std::string path = ChannelFolder(scratch.Path, "20240102") + "0-1-20240102030405.MPG";
    WriteFile(path, NestedPackStarts(4 << 20));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(ReadStreamTimes(path, stop.get_token()).Stopped);

    // Stopped in the middle of that file: no span, and the next scan with
    // the same cache reads it again rather than trusting half a read.
    TScanCache cache;
    std::stop_source midScan;
    ScanLibrary({{'D', scratch.Path}}, cache, {}, midScan.get_token());  // fills the day list
    cache = TScanCache{};
    const auto stopped = ScanLibrary(
        {{'D', scratch.Path}}, cache, [&](int, int) {}, stop.get_token());
    EXPECT_TRUE(stopped.Spans.empty());
    EXPECT_EQ(cache.Files.count(path), 0u);
    const auto again = ScanLibrary({{'D', scratch.Path}}, cache);
    EXPECT_EQ(again.Spans.size(), 1u);
}

// Damage of a file in the middle of an export's range.
struct TDamageRow {
    const char* Name;
    size_t DamageAt;     // byte offset in the second file
    size_t DamageBytes;  // overwritten with garbage
    bool Cut;            // the file ends after the garbage
    int MaxLost;         // frames (a frame pack is 228 bytes)
};

TEST(PlayerHostileFiles, AnExportGoesOnAfterDamageAndListsTheMissingTimes) {
    constexpr int Frames = 100;  // 4 s per file
    const TDamageRow rows[] = {
        {"4 KB of garbage in the middle", 10000, 4096, false, 20},
        {"garbage at the start of a frame", 4 * 1024, 600, false, 4},
        {"a broken tail", 14000, 3000, true, 40},
    };
    for (const TDamageRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TScratch scratch;
        setenv("TZ", "UTC", 1);
        tzset();
        const std::string folder = ChannelFolder(scratch.Path, "20240102");
        const uint64_t firstPts = 90000;
        WriteFile(folder + "0-1-20240102030400.MPG", Recording(firstPts, Frames));
        TBytes second = Recording(firstPts + Frames * FrameTicks, Frames);
        for (size_t i = 0; i < row.DamageBytes; ++i) second[row.DamageAt + i] = uint8_t(i * 7 + 3);
        if (row.Cut) second.resize(row.DamageAt + row.DamageBytes);
        WriteFile(folder + "0-1-20240102030404.MPG", second);
        WriteFile(folder + "0-1-20240102030408.MPG", Recording(firstPts + 2 * Frames * FrameTicks, Frames));

        TScanCache cache;
        const auto library = ScanLibrary({{'D', scratch.Path}}, cache);
        const auto spans = library.SpansOf(1);
        ASSERT_EQ(spans.size(), 3u);
        TExportRequest request;
        request.Channel = 1;
        request.FromMs = spans[0]->StartMs;
        request.ToMs = spans[2]->EndMs;
        request.TargetPath = scratch.Path + "/out.MPG";
        const TExportResult result = ExportRange(library, request);

        // What survived: every frame pack of the files that the damage left
        // whole.
        int whole = 0;
        for (const auto* span : spans) {
            TPackFile file(span->HostPath);
            for (;;) {
                const auto step = file.Next();
                if (step.Kind == TPackFile::TStepKind::Broken && file.Resync()) continue;
                if (step.Kind != TPackFile::TStepKind::Pack) break;
                whole += step.Pack.HasVideo;
            }
        }
        EXPECT_EQ(result.Status, TExportStatus::Incomplete) << result.Message;
        EXPECT_EQ(result.Frames, whole);
        const int lost = 3 * Frames - whole;
        EXPECT_GE(lost, 1);
        EXPECT_LE(lost, row.MaxLost);
        ASSERT_EQ(result.Missing.size(), 1u);
        EXPECT_EQ(result.Missing[0].HostPath, spans[1]->HostPath);
        // The missing stretch covers the lost frames, and no more than one
        // frame either side of them.
        EXPECT_NEAR(double(result.Missing[0].ToMs - result.Missing[0].FromMs), (lost + 1) * 40.0, 1.0);
        EXPECT_NE(result.Message.find("缺失"), std::string::npos);
        EXPECT_TRUE(fs::exists(request.TargetPath));
        unsetenv("TZ");
        tzset();
    }
}

}  // namespace
}  // namespace talvane::player
