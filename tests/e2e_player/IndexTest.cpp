// The index of recordings on files the recorder made in this run, and on
// copies of them damaged by hand.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "player/library/TRecordingIndex.h"
#include "tests/e2e_player/PlayerRecordings.h"

namespace talvane::e2e {
namespace {

using player::ScanLibrary;
using player::TRecordingLibrary;
using player::TRecordingSpan;
using player::TRecordKind;
using player::TScanCache;
using player::TSpanState;

constexpr int64_t FrameMs = 1000 / RecordedFrameRate;

TRecordingLibrary ScanDrive(const std::string& folder, TScanCache& cache) {
    return ScanLibrary({{'D', folder}}, cache);
}

TRecordingLibrary ScanDrive(const std::string& folder) {
    TScanCache cache;
    return ScanDrive(folder, cache);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Milliseconds between the first and last frame of a file, by its own
// time stamps.
int64_t FramesLengthMs(const TStreamLayout& layout) {
    return int64_t(ClockSeconds(*layout.Frames.back().Pts, *layout.Frames.front().Pts) * 1000);
}

TEST(PlayerIndex, RecordedChannelsBecomeContinuousSpansWithoutGapsAndMotionSpansApart) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    const TRecordingLibrary library = ScanDrive(recorded.Drive);
    // Only motion files switched by size while nothing moved hold no
    // picture (the header alone, then the end mark).
    for (const auto& skipped : library.Skipped) {
        EXPECT_NE(skipped.HostPath.find("/4/AC/"), std::string::npos) << skipped.HostPath;
        EXPECT_EQ(skipped.Reason, "没有图像") << skipped.HostPath;
    }
    EXPECT_EQ(library.Channels(), (std::set<int>{1, 2, 3, 4}));

    for (int channel = 1; channel <= 3; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto spans = library.SpansOf(channel);
        const auto files = OfChannel(recorded.Files, channel - 1);
        ASSERT_EQ(spans.size(), files.size());
        ASSERT_GE(spans.size(), 3u) << "too few size switches to prove anything";
        for (size_t i = 0; i < spans.size(); ++i) {
            const TRecordingSpan& span = *spans[i];
            SCOPED_TRACE(span.HostPath);
            EXPECT_EQ(span.HostPath, files[i].HostPath) << "spans out of recording order";
            EXPECT_EQ(span.Kind, TRecordKind::Continuous);
            EXPECT_EQ(span.State, TSpanState::Finished);
            EXPECT_GE(span.StartMs, recorded.StartMs);
            EXPECT_LE(span.EndMs, recorded.EndMs);
            // The end comes from the stream: the file's own frames.
            const TStreamLayout layout = ParseProgramStream(ReadFileBytes(span.HostPath));
            ASSERT_FALSE(layout.Frames.empty());
            EXPECT_NEAR(span.EndMs - span.StartMs, FramesLengthMs(layout), 1);
            // The start is the name's second, or the stream's own time
            // when the file goes on from the one before.
            EXPECT_NEAR(span.StartMs, span.NameMs, 5000);
            if (i > 0) {
                EXPECT_EQ(span.StartMs - spans[i - 1]->EndMs, FrameMs) << "a gap or overlap at a file switch";
            }
        }
    }

    // Motion files hold the stretches around the two bursts of motion.
    // Capture started on all channels within a moment, and the boards'
    // clocks started with it, so a motion frame's time stamp puts it at the
    // same wall time as channel 1's frame with that stamp.
    const auto motion = library.SpansOf(4);
    ASSERT_FALSE(motion.empty());
    const TRecordingSpan& continuous = *library.SpansOf(1).front();
    for (const TRecordingSpan* span : motion) {
        SCOPED_TRACE(span->HostPath);
        EXPECT_EQ(span->Kind, TRecordKind::Motion);
        EXPECT_NE(span->HostPath.find("/4/AC/3-1-"), std::string::npos);
        EXPECT_NEAR(span->StartMs, continuous.TimeOfPts(span->FirstPts), 1000);
        EXPECT_NEAR(span->EndMs, continuous.TimeOfPts(span->LastPts), 1000);
    }
    // The second burst (10-12 s after the start) is recorded.
    EXPECT_NE(library.SpanAtOrAfter(4, continuous.StartMs + 11000), nullptr);
    EXPECT_LE(library.SpanAtOrAfter(4, continuous.StartMs + 11000)->StartMs, continuous.StartMs + 11000);
    EXPECT_EQ(library.Days().size(), library.Days(1).size());
    EXPECT_FALSE(library.Days().empty());
}

// A recorded file copied into another drive, changed by hand.
struct TDamageCase {
    const char* Name;
    // Makes the damaged bytes from a recorded file's bytes and layout.
    std::vector<uint8_t> (*Damage)(const std::vector<uint8_t>& bytes, const TStreamLayout& layout);
    const char* FileName;  // in 1/CC of a day folder
    bool Indexed;
    TSpanState State;
    int EndFramesBack;  // frames before the original's last frame the span must end at
    const char* Reason; // when skipped
};

std::vector<uint8_t> Same(const std::vector<uint8_t>& bytes, const TStreamLayout&) { return bytes; }
std::vector<uint8_t> WithoutEndMark(const std::vector<uint8_t>& bytes, const TStreamLayout&) {
    return {bytes.begin(), bytes.end() - 4};
}
// Cut in the middle of the pack of the last frame.
std::vector<uint8_t> TornLastFrame(const std::vector<uint8_t>& bytes, const TStreamLayout& layout) {
    const TPack& pack = layout.Packs[layout.Frames.back().PackIndex];
    return {bytes.begin(), bytes.begin() + long(pack.Offset + pack.Length / 2)};
}
std::vector<uint8_t> GarbageAfterEnd(const std::vector<uint8_t>& bytes, const TStreamLayout&) {
    std::vector<uint8_t> out = bytes;
    for (int i = 0; i < 5000; ++i) out.push_back(uint8_t(i * 37 + 11));
    return out;
}
std::vector<uint8_t> Empty(const std::vector<uint8_t>&, const TStreamLayout&) { return {}; }
std::vector<uint8_t> Text(const std::vector<uint8_t>&, const TStreamLayout&) {
    const std::string text = "这不是录像 / not a recording\n";
    return {text.begin(), text.end()};
}
std::vector<uint8_t> HeaderOnly(const std::vector<uint8_t>& bytes, const TStreamLayout& layout) {
    return {bytes.begin(), bytes.begin() + long(layout.HeaderBytes())};
}

TEST(PlayerIndex, DamagedEmptyAndForeignFilesAreShownOrSkippedWithAReason) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    const auto files = OfChannel(recorded.Files, 0);
    ASSERT_GE(files.size(), 2u);
    const std::vector<uint8_t> original = ReadFileBytes(files[0].HostPath);
    const TStreamLayout layout = ParseProgramStream(original);
    ASSERT_TRUE(layout.Whole() && layout.EndsWithEndMark);
    ASSERT_GE(layout.Frames.size(), 3u);

    const TDamageCase cases[] = {
        {"whole", Same, "0-1-20240102030405.MPG", true, TSpanState::Finished, 0, ""},
        {"no end mark (crash)", WithoutEndMark, "0-1-20240102040405.MPG", true, TSpanState::Unfinished, 0, ""},
        {"torn last frame", TornLastFrame, "0-1-20240102050405.MPG", true, TSpanState::Damaged, 1, ""},
        {"garbage after the end mark", GarbageAfterEnd, "0-1-20240102060405.MPG", true, TSpanState::Damaged, 0, ""},
        {"empty", Empty, "0-1-20240102070405.MPG", false, TSpanState::Finished, 0, "空文件"},
        {"text", Text, "0-1-20240102080405.MPG", false, TSpanState::Finished, 0, "不是录像文件"},
        {"header only", HeaderOnly, "0-1-20240102090405.MPG", false, TSpanState::Finished, 0, "没有图像"},
        {"a recording under another name", Same, "notes.txt", false, TSpanState::Finished, 0,
         "文件名不是录像文件的格式"},
        {"another channel's number in the name", Same, "5-1-20240102100405.MPG", false, TSpanState::Finished, 0,
         "文件名不是录像文件的格式"},
    };
    const std::string drive = ScratchFolder("damaged");
    const std::string folder = drive + "/DVRDAT/20240102/1/CC/";
    for (const TDamageCase& row : cases) WriteBytes(folder + row.FileName, row.Damage(original, layout));
    // Folders that are not what the layout says, and a link in a circle.
    std::filesystem::create_directories(drive + "/DVRDAT/20240102/17/CC");
    WriteBytes(drive + "/DVRDAT/20240102/2", {1, 2, 3});
    std::filesystem::create_directory_symlink(drive + "/DVRDAT", drive + "/DVRDAT/20240103");

    const TRecordingLibrary library = ScanDrive(drive);
    const int64_t originalMs = FramesLengthMs(layout);
    for (const TDamageCase& row : cases) {
        SCOPED_TRACE(row.Name);
        const std::string path = folder + row.FileName;
        const TRecordingSpan* found = nullptr;
        for (const TRecordingSpan& span : library.Spans)
            if (span.HostPath == path) found = &span;
        std::string reason;
        for (const auto& skipped : library.Skipped)
            if (skipped.HostPath == path) reason = skipped.Reason;
        if (!row.Indexed) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(reason, row.Reason);
            continue;
        }
        ASSERT_NE(found, nullptr) << reason;
        EXPECT_EQ(found->State, row.State);
        // The first file of a recording: its header was written as the
        // file was made, its first frame follows within a second.
        EXPECT_GE(found->StartMs, found->NameMs);
        EXPECT_LT(found->StartMs, found->NameMs + 1000);
        const size_t last = layout.Frames.size() - 1 - size_t(row.EndFramesBack);
        EXPECT_NEAR(found->EndMs - found->StartMs,
                    int64_t(ClockSeconds(*layout.Frames[last].Pts, *layout.Frames.front().Pts) * 1000), 1);
        EXPECT_LE(found->EndMs - found->StartMs, originalMs);
    }
    for (const char* path : {"/DVRDAT/20240102/17", "/DVRDAT/20240102/2", "/DVRDAT/20240103"}) {
        bool skipped = false;
        for (const auto& entry : library.Skipped) skipped |= entry.HostPath == drive + path;
        EXPECT_TRUE(skipped) << path;
    }
}

TEST(PlayerIndex, AGrowingFileIsShownAsRecordingAndItsEndMovesOnAtTheNextScan) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    const auto files = OfChannel(recorded.Files, 1);
    ASSERT_FALSE(files.empty());
    const std::vector<uint8_t> original = ReadFileBytes(files[0].HostPath);
    const TStreamLayout layout = ParseProgramStream(original);
    ASSERT_GE(layout.Frames.size(), 10u);

    const std::string drive = ScratchFolder("growing");
    const std::string path = drive + "/DVRDAT/20240102/2/CC/1-1-20240102030405.MPG";
    const size_t half = layout.Packs[layout.Frames[layout.Frames.size() / 2].PackIndex].Offset;
    WriteBytes(path, {original.begin(), original.begin() + long(half)});
    // Held as the recorder holds the file it writes.
    const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

    TScanCache cache;
    const TRecordingLibrary first = ScanDrive(drive, cache);
    ASSERT_EQ(first.Spans.size(), 1u);
    EXPECT_EQ(first.Spans[0].State, TSpanState::Recording);
    const int64_t firstLength = first.Spans[0].EndMs - first.Spans[0].StartMs;

    // The rest arrives, torn in the middle of a write at first.
    const size_t rest = original.size() - 4 - half;
    ASSERT_EQ(::write(writer, original.data() + half, rest / 2), ssize_t(rest / 2));
    const TRecordingLibrary second = ScanDrive(drive, cache);
    ASSERT_EQ(second.Spans.size(), 1u);
    EXPECT_GT(second.Spans[0].EndMs - second.Spans[0].StartMs, firstLength);

    ASSERT_EQ(::write(writer, original.data() + half + rest / 2, original.size() - half - rest / 2),
              ssize_t(original.size() - half - rest / 2));
    ::close(writer);
    const TRecordingLibrary third = ScanDrive(drive, cache);
    ASSERT_EQ(third.Spans.size(), 1u);
    EXPECT_EQ(third.Spans[0].State, TSpanState::Finished);
    EXPECT_NEAR(third.Spans[0].EndMs - third.Spans[0].StartMs, FramesLengthMs(layout), 1);
}

TEST(PlayerIndex, ARescanWithTheCacheSeesFilesAddedAndRemoved) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    const auto files = OfChannel(recorded.Files, 0);
    ASSERT_GE(files.size(), 3u);
    const std::string drive = ScratchFolder("rescan");
    const std::string folder = drive + "/DVRDAT/" + files[0].Day + "/1/CC/";
    auto copy = [&](size_t i) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(files[i].HostPath, folder + std::filesystem::path(files[i].HostPath).filename().string());
    };
    copy(0);
    copy(1);
    TScanCache cache;
    const auto first = ScanDrive(drive, cache);
    ASSERT_EQ(first.Spans.size(), 2u);
    EXPECT_EQ(ScanDrive(drive, cache).Spans.size(), 2u) << "nothing changed";
    copy(2);
    const auto added = ScanDrive(drive, cache);
    ASSERT_EQ(added.Spans.size(), 3u);
    // The new file goes on from the others, as in a fresh scan.
    EXPECT_EQ(added.Spans[2].StartMs - added.Spans[1].EndMs, FrameMs);
    EXPECT_EQ(added.Spans[2].StartMs, ScanDrive(drive).Spans[2].StartMs);
    std::filesystem::remove(folder + std::filesystem::path(files[0].HostPath).filename().string());
    EXPECT_EQ(ScanDrive(drive, cache).Spans.size(), 2u);
}

}  // namespace
}  // namespace talvane::e2e
