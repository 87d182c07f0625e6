// Playing a channel's recording over its file switches: the decoder's
// frames are the recorded frames, none missing or repeated.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "player/decode/TChannelDecoder.h"
#include "player/library/TRecordingIndex.h"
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

}  // namespace
}  // namespace talvane::e2e
