// Recordings across the changes of summer time, in a zone that has them:
// files are placed by their real instants, the repeated hour of the
// fall-back in order, and times given across a change are read as
// documented.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include "player/export/ExportRange.h"
#include "player/library/TPackFile.h"
#include "player/library/TRecordingIndex.h"
#include "tests/player_library/PackWriter.h"

namespace talvane::player {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr int FileFrames = 100;  // 4 s at 25 fps

// The zone of the test, and a folder of its own.
struct TBerlin {
    TBerlin() {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        char pattern[] = "/tmp/talvane_summer_XXXXXX";
        Drive = ::mkdtemp(pattern);
    }
    ~TBerlin() {
        fs::remove_all(Drive);
        unsetenv("TZ");
        tzset();
    }
    std::string Drive;
};

// ms since the epoch of a UTC time "yyyy-mm-dd hh:nn:ss".
int64_t Utc(const char* text) {
    std::tm when{};
    strptime(text, "%Y-%m-%d %H:%M:%S", &when);
    return int64_t(timegm(&when)) * 1000;
}

// One capture: files of FileFrames frames each, the stream's clock running
// on from file to file, named by their local times (yyyymmddhhnnss).
void WriteCapture(const std::string& drive, int channel, uint64_t firstPts, const std::vector<const char*>& names) {
    uint64_t pts = firstPts;
    for (const char* name : names) {
        const std::string stamp(name);
        const std::string folder = drive + "/DVRDAT/" + stamp.substr(0, 8) + "/" + std::to_string(channel) + "/CC/";
        fs::create_directories(folder);
        WriteFile(folder + std::to_string(channel - 1) + "-1-" + stamp + ".MPG", Recording(pts, FileFrames));
        pts += FileFrames * FrameTicks;
    }
}

struct TPlaceRow {
    const char* Name;
    int Channel;
    std::vector<const char*> Utc;  // the first frame of each file, in order
};

TEST(PlayerSummerTime, FilesArePlacedByTheirInstantsAcrossBothChanges) {
    TBerlin zone;
    // Fall-back on 2024-10-27: 03:00 summer time became 02:00 standard time.
    // Channel 1: a capture into the repeated hour from before it, another
    // from inside it into the hour after; both placed by the files of
    // unambiguous times they go on from or into.
    WriteCapture(zone.Drive, 1, 900000, {"20241027015952", "20241027015956", "20241027020000", "20241027020004"});
    WriteCapture(zone.Drive, 1, 45000000, {"20241027025952", "20241027025956", "20241027030000"});
    // Channel 2: one capture across the change, every name in the repeated
    // hour: the name goes back while the clock goes on.
    WriteCapture(zone.Drive, 2, 7200000, {"20241027025952", "20241027025956", "20241027020000", "20241027020004"});
    // Spring forward on 2024-03-31: 02:00 standard time became 03:00.
    WriteCapture(zone.Drive, 3, 900000, {"20240331015952", "20240331015956", "20240331030000", "20240331030004"});

    TScanCache cache;
    const TRecordingLibrary library = ScanLibrary({{'D', zone.Drive}}, cache);
    const TPlaceRow rows[] = {
        {"into and out of the repeated hour", 1,
         {"2024-10-26 23:59:52", "2024-10-26 23:59:56", "2024-10-27 00:00:00", "2024-10-27 00:00:04",
          "2024-10-27 01:59:52", "2024-10-27 01:59:56", "2024-10-27 02:00:00"}},
        {"across the fall-back inside the repeated hour", 2,
         {"2024-10-27 00:59:52", "2024-10-27 00:59:56", "2024-10-27 01:00:00", "2024-10-27 01:00:04"}},
        {"across the spring forward", 3,
         {"2024-03-31 00:59:52", "2024-03-31 00:59:56", "2024-03-31 01:00:00", "2024-03-31 01:00:04"}},
    };
    for (const TPlaceRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const auto spans = library.SpansOf(row.Channel);
        ASSERT_EQ(spans.size(), row.Utc.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(spans[i]->StartMs, Utc(row.Utc[i])) << spans[i]->HostPath;
            // Files of one capture follow frame for frame: no gap, no overlap.
            if (i > 0 && spans[i]->StartMs - spans[i - 1]->StartMs == 4000)
                EXPECT_EQ(spans[i]->StartMs, spans[i - 1]->EndMs + 40) << spans[i]->HostPath;
        }
    }
}

TEST(PlayerSummerTime, AnExportAcrossTheFallBackRunsOnInOrder) {
    TBerlin zone;
    WriteCapture(zone.Drive, 2, 7200000, {"20241027025952", "20241027025956", "20241027020000", "20241027020004"});
    TScanCache cache;
    const TRecordingLibrary library = ScanLibrary({{'D', zone.Drive}}, cache);

    // From the first time the clock showed 02:59:50 to the second time it
    // showed 02:00:10, as the command line reads them.
    TExportRequest request;
    request.Channel = 2;
    request.FromMs = *ParseLocalTime("2024-10-27 02:59:50", TRepeatedHour::First);
    request.ToMs = *ParseLocalTime("2024-10-27 02:00:10", TRepeatedHour::Second);
    request.TargetPath = zone.Drive + "/export.MPG";
    const TExportResult result = ExportRange(library, request);
    ASSERT_EQ(result.Status, TExportStatus::Done) << result.Message;
    EXPECT_EQ(result.Frames, 4 * FileFrames);
    EXPECT_EQ(result.LastFrameMs - result.FirstFrameMs, (4 * FileFrames - 1) * 40);

    TPackFile file(request.TargetPath);
    std::optional<uint64_t> last;
    int frames = 0;
    for (auto step = file.Next(); step.Kind == TPackFile::TStepKind::Pack; step = file.Next()) {
        if (!step.Pack.HasVideo) continue;
        if (last) {
            EXPECT_EQ(TicksBetween(*last, step.Pack.VideoPts), int64_t(FrameTicks)) << "frame " << frames;
        }
        last = step.Pack.VideoPts;
        ++frames;
    }
    EXPECT_EQ(frames, 4 * FileFrames);
}

TEST(PlayerSummerTime, LocalTimesOfTheRepeatedAndTheSkippedHourAreReadAsDocumented) {
    TBerlin zone;
    struct TRow {
        const char* Text;
        TRepeatedHour Pick;
        const char* Utc;
    } rows[] = {
        {"2024-10-27 02:30:00", TRepeatedHour::First, "2024-10-27 00:30:00"},
        {"2024-10-27 02:30:00", TRepeatedHour::Second, "2024-10-27 01:30:00"},
        {"2024-10-27 01:30:00", TRepeatedHour::Second, "2024-10-26 23:30:00"},
        {"2024-10-27 03:30:00", TRepeatedHour::First, "2024-10-27 02:30:00"},
        {"2024-03-31 01:30:00", TRepeatedHour::Second, "2024-03-31 00:30:00"},
        {"2024-03-31 02:30:00", TRepeatedHour::First, "2024-03-31 01:30:00"},
        {"2024-03-31 03:30:00", TRepeatedHour::First, "2024-03-31 01:30:00"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Text);
        const auto ms = ParseLocalTime(row.Text, row.Pick);
        ASSERT_TRUE(ms.has_value());
        EXPECT_EQ(*ms, Utc(row.Utc));
    }
}

}  // namespace
}  // namespace talvane::player
