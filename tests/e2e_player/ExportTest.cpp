// Export of a range by `BrennPlayer --export`, run as its own process on
// the recording of this run.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "player/export/ExportRange.h"
#include "player/library/TRecordingIndex.h"
#include "tests/e2e_player/PlayerRecordings.h"

namespace talvane::e2e {
namespace {

using player::FormatLocalTime;
using player::ParseLocalTime;
using player::TRecordingSpan;

// Integer milliseconds per recorded frame; this rounds down when the frame rate does not divide
// 1000 evenly.
constexpr int64_t FrameMs = 1000 / RecordedFrameRate;
// Time between two key frames. An export may start up to this much (plus one frame) before its
// range and end up to this much after it. For example, with 40 ms frames and a key frame every 25
// frames, this would be 1000.
constexpr int64_t KeyIntervalMs = RecordedKeyInterval * FrameMs;

// One pack of the recorded files, and the wall time of its frame (if any)
// by the index.
struct TRecordedPack {
    std::vector<uint8_t> Bytes;
    // Wall time of the first frame that begins in this pack. It stays empty for packs where no
    // frame begins, such as the header or padding.
    std::optional<int64_t> FrameMs;
};

// The packs of a channel's files in order, as a continuous stream: the
// header pack only once, no end marks.
std::vector<TRecordedPack> RecordedPacks(const std::vector<const TRecordingSpan*>& spans) {
    // One entry per pack across all files, so the exported packs can be matched against it by
    // index.
    std::vector<TRecordedPack> packs;
    for (size_t f = 0; f < spans.size(); ++f) {
        const std::vector<uint8_t> bytes = ReadFileBytes(spans[f]->HostPath);
        const TStreamLayout layout = ParseProgramStream(bytes);
        size_t frame = 0;
        // Packs and frames both appear in stream order, so the frame cursor only moves forward and
        // the whole loop is linear.
        for (size_t p = 0; p < layout.Packs.size(); ++p) {
            const TPack& pack = layout.Packs[p];
            TRecordedPack out;
            out.Bytes.assign(bytes.begin() + long(pack.Offset), bytes.begin() + long(pack.Offset + pack.Length));
            while (frame < layout.Frames.size() && layout.Frames[frame].PackIndex < p) ++frame;
            if (frame < layout.Frames.size() && layout.Frames[frame].PackIndex == p)
                out.FrameMs = spans[f]->TimeOfPts(*layout.Frames[frame].Pts);
            // The header pack of every later file is dropped after its time lookup. The export
            // writes a header once, and the first file's header stays as entry 0 for the
            // comparison below.
            if (f > 0 && p == 0 && pack.IsHeader) continue;
            packs.push_back(std::move(out));
        }
    }
    return packs;
}

// Names come in directory order, which is unspecified. Callers only check for emptiness, a count,
// or a single name, so the order never matters.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

TEST(PlayerExport, ARangeOverSeveralFilesIsCopiedPackForPackFromTheKeyFrameBeforeItsStart) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    const auto spans = library.SpansOf(1);
    ASSERT_GE(spans.size(), 3u);

    // From the middle of the first file to the middle of the third, to
    // the second as the command line takes it.
    const std::string fromText = FormatLocalTime(spans[0]->StartMs + 2500);
    // After the round trip through text, both times are whole seconds. The range can therefore
    // shift by up to a second from the intended +2500 and +1500 ms.
    const std::string toText = FormatLocalTime(spans[2]->StartMs + 1500);
    const int64_t fromMs = *ParseLocalTime(fromText);
    const int64_t toMs = *ParseLocalTime(toText);
    // Checks that the truncated range still starts inside the first file and ends inside the
    // third.
    ASSERT_GT(fromMs, spans[0]->StartMs);
    ASSERT_LT(toMs, spans[2]->EndMs);

    const std::string folder = ScratchFolder("export");
    const std::string target = folder + "/片段.MPG";
    const TPlayerExit exit =
        RunPlayer({"--export", "--channel", "1", "--from", fromText, "--to", toText, target});
    ASSERT_EQ(exit.Status, 0) << exit.Errors;
    EXPECT_NE(exit.Errors.find("导出进度：100%"), std::string::npos) << exit.Errors;
    // Only the target remains, so any working file was renamed or removed before exit.
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"片段.MPG"}) << "a temporary file was left";

    const std::vector<uint8_t> bytes = ReadFileBytes(target);
    const TStreamLayout layout = ParseProgramStream(bytes);
    ASSERT_TRUE(layout.Whole()) << layout.Error;
    EXPECT_TRUE(layout.EndsWithEndMark);
    ASSERT_GE(layout.Packs.size(), 3u);
    EXPECT_TRUE(layout.Packs[0].IsHeader);
    ASSERT_FALSE(layout.Frames.empty());
    EXPECT_EQ(layout.Frames[0].Type, 'I');
    EXPECT_TRUE(layout.Frames[0].HasVolHeader);

    // An ordinary player decodes it from its first frame to its last.
    const TDecodeResult decoded = DecodeFile(target);
    EXPECT_EQ(decoded.Format, "mpeg");
    EXPECT_EQ(decoded.Errors, 0);
    EXPECT_EQ(decoded.Frames, int(layout.Frames.size()));

    // Every pack after the header is the recorded one, in recorded order.
    const std::vector<TRecordedPack> source = RecordedPacks(spans);
    // The exported header must equal the first file's header byte for byte.
    ASSERT_EQ(layout.Packs[0].Length, source[0].Bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), source[0].Bytes.data(), source[0].Bytes.size()));
    const auto packBytes = [&](size_t index) {
        const TPack& pack = layout.Packs[index];
        return std::vector<uint8_t>(bytes.begin() + long(pack.Offset), bytes.begin() + long(pack.Offset + pack.Length));
    };
    size_t at = 0;
    while (at < source.size() && source[at].Bytes != packBytes(1)) ++at;
    ASSERT_LT(at, source.size()) << "the first frame is not a recorded pack";
    std::optional<int64_t> firstMs, lastMs;
    // Walks both streams in lockstep: every exported pack after the header must be the next
    // recorded one, with nothing skipped or inserted.
    for (size_t p = 1; p < layout.Packs.size(); ++p, ++at) {
        ASSERT_LT(at, source.size()) << "more packs than recorded";
        ASSERT_EQ(packBytes(p), source[at].Bytes) << "pack " << p << " differs from the recorded one";
        // Only packs where a frame begins carry a time; these give the first and last frame times
        // of the copy.
        if (source[at].FrameMs) {
            if (!firstMs) firstMs = source[at].FrameMs;
            lastMs = source[at].FrameMs;
        }
    }
    ASSERT_TRUE(firstMs && lastMs);
    // The copy starts at the key frame at or before fromMs. With the example figures above, the
    // first frame must fall in the range (fromMs − 1040, fromMs].
    EXPECT_LE(*firstMs, fromMs);
    EXPECT_GT(*firstMs, fromMs - KeyIntervalMs - FrameMs) << "starts more than one key frame interval early";
    // The last frame reaches toMs but stays under one key interval beyond it.
    EXPECT_GE(*lastMs, toMs);
    EXPECT_LT(*lastMs, toMs + KeyIntervalMs) << "ends more than one key frame interval late";
    // It runs over the switches: both later files gave frames.
    EXPECT_GT(*lastMs, spans[2]->StartMs);
}

// One refused command line and what it must print.
struct TRefusal {
    const char* Name;
    const char* Channel;
    const char* From;  // "" = a minute into the recording
    const char* To;    // "" = two minutes after From
    const char* Target;
    // If set, the target is filled with "keep me" beforehand so the test can check it is left
    // untouched.
    bool TargetExists;
    // Substring expected on stderr.
    const char* Message;
};

TEST(PlayerExport, RefusalsSayWhyInChineseAndLeaveNoFile) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    const std::string start = FormatLocalTime(recorded.StartMs);
    // Rows with an empty From or To get these defaults: the recording's start, and a minute past
    // its end.
    const std::string end = FormatLocalTime(recorded.EndMs + 60000);
    const TRefusal refusals[] = {
        {"existing target", "1", "", "", "out.MPG", true, "文件已存在，不会覆盖"},
        {"impossible date", "1", "2024-02-30 10:00:00", "", "out.MPG", false, "时间格式不对"},
        {"time without seconds' colon", "1", "2024-02-03 1000:00", "", "out.MPG", false, "时间格式不对"},
        {"nothing recorded then", "1", "2001-01-01 00:00:00", "2001-01-01 01:00:00", "out.MPG", false,
         "在所选时间内没有录像"},
        {"a channel without recordings", "9", "", "", "out.MPG", false, "在所选时间内没有录像"},
        {"channel out of range", "17", "", "", "out.MPG", false, "通道号不对"},
        {"from after to", "1", "2024-01-02 00:00:00", "2024-01-01 00:00:00", "out.MPG", false,
         "开始时间晚于结束时间"},
        {"folder that does not exist", "1", "", "", "missing/out.MPG", false, "无法创建文件"},
    };
    for (const TRefusal& row : refusals) {
        SCOPED_TRACE(row.Name);
        const std::string folder = ScratchFolder("refusal");
        const std::string target = folder + "/" + row.Target;
        if (row.TargetExists) WriteTextFile(target, "keep me");
        // `*row.From` is false only for the empty string, which selects the default.
        const TPlayerExit exit = RunPlayer({"--export", "--channel", row.Channel, "--from", *row.From ? row.From : start,
                                            "--to", *row.To ? row.To : end, target});
        EXPECT_NE(exit.Status, 0);
        EXPECT_NE(exit.Errors.find(row.Message), std::string::npos) << exit.Errors;
        // A refused export must neither change an existing file nor add another one beside it.
        if (row.TargetExists) {
            EXPECT_EQ(ReadTextFile(target), "keep me");
            EXPECT_EQ(FolderEntries(folder).size(), 1u);
        } else {
            // Streams the first leftover name into the failure message.
            EXPECT_TRUE(FolderEntries(folder).empty()) << FolderEntries(folder).front();
        }
    }
}

TEST(PlayerExport, AStoppedExportLeavesNoFile) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    const std::string folder = ScratchFolder("stopped");
    player::TExportRequest request;
    request.Channel = 1;
    request.FromMs = recorded.StartMs;
    request.ToMs = recorded.EndMs;
    request.TargetPath = folder + "/out.MPG";
    // The progress callback below uses this source to stop the export partway through.
    std::stop_source stop;
    // Stopped once some of it is written.
    const auto result = player::ExportRange(
        library, request,
        [&](uint64_t done, uint64_t) {
            // Requests a stop once more than 200000 is reported as done. The stop then comes from
            // inside the export's own progress call.
            if (done > 200000) stop.request_stop();
        },
        stop.get_token());
    // A stopped export reports Stopped and removes what it had written.
    EXPECT_EQ(result.Status, player::TExportStatus::Stopped);
    EXPECT_TRUE(FolderEntries(folder).empty());
}

}  // namespace
}  // namespace talvane::e2e

namespace talvane::e2e {
namespace {

// Progress goes up with the work and says "all done" only at the end.
TEST(PlayerExport, ProgressRisesWithTheWorkAndIsFullOnlyWhenTheFileIsThere) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    player::TScanCache cache;
    const player::TRecordingLibrary library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    const auto spans = library.SpansOf(2);
    ASSERT_GE(spans.size(), 3u);
    const std::string folder = ScratchFolder("progress");
    player::TExportRequest request;
    request.Channel = 2;
    // The range starts 500 ms inside the first file and ends 500 ms before the end of the third,
    // so it crosses two file switches.
    request.FromMs = spans[0]->StartMs + 500;
    request.ToMs = spans[2]->EndMs - 500;
    request.TargetPath = folder + "/p.MPG";
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    const player::TExportResult result = player::ExportRange(
        library, request, [&](uint64_t done, uint64_t total) { calls.push_back({done, total}); });
    ASSERT_EQ(result.Status, player::TExportStatus::Done) << result.Message;
    ASSERT_GE(calls.size(), 2u);
    // The final report has done equal to total.
    EXPECT_EQ(calls.back().first, calls.back().second);
    double most = 0;
    // Every report before the last must stay strictly below total. The loop also records the
    // highest fraction reached while working.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_LT(calls[i].first, calls[i].second) << "full while working, call " << i;
        most = std::max(most, double(calls[i].first) / double(calls[i].second));
    }
    // The estimate is near the truth: the last report while working is
    // well past the middle.
    EXPECT_GT(most, 0.6);
}

}  // namespace
}  // namespace talvane::e2e
