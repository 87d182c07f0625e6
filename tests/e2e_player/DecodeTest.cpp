// Playing a channel's recording over its file switches: the decoder's
// frames are the recorded frames, none missing or repeated.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "player/decode/TChannelDecoder.h"
#include "player/library/TRecordingIndex.h"
#include "tests/e2e/ProgramStream.h"
#include "tests/e2e_player/PlayerRecordings.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;
using player::TChannelDecoder;
using player::TDecodedFrame;
using player::TRecordingSpan;

constexpr int64_t FrameMs = 1000 / RecordedFrameRate;

TEST(PlayerDecode, PlayingAcrossFileSwitchesGivesEveryRecordedFrameOnceInOrder) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    std::vector<TRecordingSpan> spans;
    for (const TRecordingSpan* span : library.SpansOf(2)) spans.push_back(*span);
    ASSERT_GE(spans.size(), 3u);

    // The recorded frames' time stamps, over all files in order.
    std::vector<uint64_t> recordedPts;
    for (const TRecordingSpan& span : spans)
        for (const TVideoFrame& frame : ParseProgramStream(ReadFileBytes(span.HostPath)).Frames)
            recordedPts.push_back(*frame.Pts);

    // From between two frames in the first file, half a second in.
    const int64_t fromMs = spans[0].StartMs + 500 + FrameMs / 2;
    TChannelDecoder decoder(spans);
    const std::vector<TDecodedFrame> frames = PlayToTheEnd(decoder, fromMs);
    ASSERT_GE(frames.size(), 2u);
    // The frame on screen at the start time comes first, then the next one.
    EXPECT_LE(frames[0].TimeMs, fromMs);
    EXPECT_GT(frames[1].TimeMs, fromMs);
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].TimeMs - frames[i - 1].TimeMs, FrameMs) << "at frame " << i;

    size_t first = 0;
    while (first < recordedPts.size() && recordedPts[first] != frames[0].Pts) ++first;
    ASSERT_LT(first, recordedPts.size());
    ASSERT_EQ(frames.size(), recordedPts.size() - first) << "frames missing or repeated";
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].Pts, recordedPts[first + i]) << "at frame " << i;
    EXPECT_EQ(frames[0].Width, 704);
    EXPECT_EQ(frames[0].Height, 288);
    EXPECT_EQ(frames[0].Pixels.size(), 704u * 288u * 4u);

    // A second seek, back into the last file, starts over there.
    const std::vector<TDecodedFrame> again = PlayToTheEnd(decoder, spans.back().StartMs + 1000);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front().TimeMs, spans.back().StartMs + 1000);
    EXPECT_EQ(again.back().TimeMs, frames.back().TimeMs);
}

// A file the recorder still writes (held with its lock, as the recorder
// holds it): the decoder waits at its end instead of ending, takes a pack
// torn in the middle of a write whole once the rest comes, and ends after
// the writer lets go; every frame of the file comes once, in order.
TEST(PlayerDecode, AFileBeingWrittenIsFollowedToItsEndFrameForFrame) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    player::TScanCache recordedCache;
    const auto recordedLibrary = player::ScanLibrary({{'D', recorded.Drive}}, recordedCache);
    const auto files = recordedLibrary.SpansOf(1);
    ASSERT_FALSE(files.empty());
    const std::vector<uint8_t> original = ReadFileBytes(files[0]->HostPath);
    const TStreamLayout layout = ParseProgramStream(original);
    ASSERT_GE(layout.Frames.size(), 30u);

    const std::string drive = ScratchFolder("followed");
    const std::string path = drive + files[0]->HostPath.substr(recorded.Drive.size());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Cut inside packs: a write the recorder has not finished.
    auto insidePackOf = [&](size_t frame) {
        const TPack& pack = layout.Packs[layout.Frames[frame].PackIndex];
        return pack.Offset + pack.Length / 2;
    };
    const size_t firstCut = insidePackOf(layout.Frames.size() / 3);
    const size_t secondCut = insidePackOf(layout.Frames.size() * 2 / 3);
    const int writer = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    auto write = [&](size_t from, size_t to) {
        return ::write(writer, original.data() + from, to - from) == ssize_t(to - from);
    };
    ASSERT_TRUE(write(0, firstCut));

    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', drive}}, cache);
    ASSERT_EQ(library.Spans.size(), 1u);
    ASSERT_EQ(library.Spans[0].State, player::TSpanState::Recording);
    TChannelDecoder decoder(std::vector<TRecordingSpan>{library.Spans[0]});
    decoder.Seek(library.Spans[0].StartMs);
    std::vector<TDecodedFrame> frames;
    auto takeFor = [&](std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until && !decoder.Finished()) {
            if (const auto next = decoder.NextFrameTime()) {
                if (auto frame = decoder.TakeDue(*next)) frames.push_back(std::move(*frame));
            } else {
                std::this_thread::sleep_for(2ms);
            }
        }
    };
    takeFor(2s);
    EXPECT_FALSE(decoder.Finished()) << "ended at the end of the bytes written so far";
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), layout.Frames.size() / 3 + 1);

    ASSERT_TRUE(write(firstCut, secondCut));
    takeFor(1s);
    EXPECT_FALSE(decoder.Finished());
    ASSERT_TRUE(write(secondCut, original.size()));
    ::close(writer);  // the recorder lets go
    takeFor(std::chrono::milliseconds(TChannelDecoder::NextFileWaitMs) + 60s);
    EXPECT_TRUE(decoder.Finished());

    ASSERT_EQ(frames.size(), layout.Frames.size()) << "frames missing or repeated";
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].Pts, *layout.Frames[i].Pts) << "at frame " << i;
}

}  // namespace
}  // namespace talvane::e2e
