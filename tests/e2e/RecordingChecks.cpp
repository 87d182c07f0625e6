/*
 * Reads each recording file back three ways and judges the results as gtest assertions. The three
 * ways are its raw bytes, the pack and frame layout parsed from those bytes, and a decoder's
 * result for its path, all held in one TReadBack. ReadBack or ReadBackAll must run first, and
 * every check only reads that struct. ExpectWholeFinishedFiles combines the per-file checks.
 * FrameGaps walks the frames of several files as one sequence, carrying the previous time stamp
 * across each file boundary.
 */
#include "tests/e2e/RecordingChecks.h"

#include <sstream>

namespace talvane::e2e {

TReadBack ReadBack(const TRecordingFile& file) {
    TReadBack back;
    back.File = file;
    back.Bytes = ReadFileBytes(file.HostPath);
    back.Layout = ParseProgramStream(back.Bytes);
    // The decoder gets the path, not the bytes read above, so it reads the file on its own.
    back.Decoded = DecodeFile(file.HostPath);
    return back;
}

std::vector<TReadBack> ReadBackAll(const std::vector<TRecordingFile>& files) {
    std::vector<TReadBack> all;
    for (const TRecordingFile& file : files) all.push_back(ReadBack(file));
    return all;
}

::testing::AssertionResult IsWholeRecording(const TReadBack& file, bool finished) {
    const TStreamLayout& layout = file.Layout;
    if (!layout.Whole()) {
        return ::testing::AssertionFailure()
               << file.File.Relative << " (" << layout.FileBytes << " bytes): " << layout.Error;
    }
    // A layout that is whole but holds no pack at all still fails.
    if (layout.Packs.empty()) return ::testing::AssertionFailure() << file.File.Relative << " holds no pack";
    // The rule works both ways: a finished file needs the end mark, and an unfinished one must not
    // have it.
    if (layout.EndsWithEndMark != finished) {
        return ::testing::AssertionFailure()
               << file.File.Relative << (finished ? " lacks the end mark" : " has an end mark");
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartsWithHeaderThenKeyFrame(const TReadBack& file) {
    const TStreamLayout& layout = file.Layout;
    if (layout.Packs.empty() || !layout.Packs[0].IsHeader)
        return ::testing::AssertionFailure() << file.File.Relative << " does not start with a header pack";
    if (layout.Frames.empty()) return ::testing::AssertionFailure() << file.File.Relative << " has no frame";
    const TVideoFrame& first = layout.Frames.front();
    // The header is pack 0, so pack 1 is the one right after it.
    if (first.PackIndex != 1) {
        return ::testing::AssertionFailure()
               << file.File.Relative << ": the first frame is in pack " << first.PackIndex
               << ", not right after the header";
    }
    if (first.Type != 'I' || !first.HasVolHeader) {
        return ::testing::AssertionFailure()
               << file.File.Relative << ": the first frame is of type " << first.Type
               << (first.HasVolHeader ? "" : " without the stream configuration");
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult DecodesCleanly(const TReadBack& file) {
    const TDecodeResult& decoded = file.Decoded;
    if (!decoded.Opened) return ::testing::AssertionFailure() << file.File.Relative << ": FFmpeg cannot open it";
    // The format only has to contain "mpeg", while the codec must be exactly "mpeg4" and there
    // must be a single video stream.
    if (decoded.Format.find("mpeg") == std::string::npos || decoded.Codec != "mpeg4" ||
        decoded.VideoStreams != 1) {
        return ::testing::AssertionFailure()
               << file.File.Relative << ": format " << decoded.Format << ", codec " << decoded.Codec
               << ", " << decoded.VideoStreams << " video streams";
    }
    // The decoded count must match the parsed count, so a frame the decoder drops or adds fails
    // just like a decode error.
    if (decoded.Frames == 0 || decoded.Errors != 0 ||
        decoded.Frames != static_cast<int>(file.Layout.Frames.size())) {
        return ::testing::AssertionFailure()
               << file.File.Relative << ": " << decoded.Frames << " frames decoded of "
               << file.Layout.Frames.size() << " in the file, " << decoded.Errors << " errors";
    }
    return ::testing::AssertionSuccess();
}

std::vector<TFrameGap> FrameGaps(const std::vector<TReadBack>& files, int frameRate) {
    const int64_t step = ProgramClockHz / frameRate;
    std::vector<TFrameGap> gaps;
    bool havePrevious = false;
    int64_t previous = 0;
    std::string previousFile;
    for (size_t f = 0; f < files.size(); ++f) {
        const TReadBack& file = files[f];
        for (size_t i = 0; i < file.Layout.Frames.size(); ++i) {
            const TVideoFrame& frame = file.Layout.Frames[i];
            // A frame without a time stamp is reported with Frames 0 and does not become the
            // previous frame. The next stamped frame is then compared with the last stamped one.
            if (!frame.Pts) {
                gaps.push_back({f, i, 0, file.File.Relative + ": a frame without a time stamp"});
                continue;
            }
            const auto pts = static_cast<int64_t>(*frame.Pts);
            // The first stamped frame has nothing to compare with. Because previous survives from
            // one file to the next, a gap at a file switch is caught too.
            if (havePrevious && pts - previous != step) {
                // The difference is counted in frame durations: 3 steps later gives 3.0 (two
                // frames missing), a repeated stamp gives 0, and an earlier stamp gives a negative
                // value.
                TFrameGap gap{f, i, (pts - previous) / double(step), {}};
                std::ostringstream text;
                text << file.File.Drive << ":" << file.File.Relative << " frame " << i << " at " << pts
                     << " follows " << previous << " (" << previousFile << "), " << gap.Frames
                     << " frames later";
                gap.Text = text.str();
                gaps.push_back(gap);
            }
            havePrevious = true;
            previous = pts;
            previousFile = std::string(1, file.File.Drive) + ":" + file.File.Relative;
        }
    }
    return gaps;
}

std::vector<uint8_t> HeaderOf(const TReadBack& file) {
    const size_t bytes = file.Layout.HeaderBytes();
    // The header pack is the front of Bytes. HeaderBytes must not exceed the file size, and a
    // value of 0 gives an empty vector.
    return {file.Bytes.begin(), file.Bytes.begin() + static_cast<std::ptrdiff_t>(bytes)};
}

void ExpectWholeFinishedFiles(const std::vector<TReadBack>& files) {
    for (const TReadBack& file : files) {
        // An empty Problem means the path followed the naming layout.
        EXPECT_EQ(file.File.Problem, "") << file.File.Relative;
        EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true)) << file.File.Relative;
        // DecodesCleanly rejects a file with zero frames, so a frameless file is only checked for
        // whole packs and its end mark.
        if (!file.Layout.Frames.empty()) {
            EXPECT_TRUE(DecodesCleanly(file)) << file.File.Relative;
        }
    }
}

}  // namespace talvane::e2e
