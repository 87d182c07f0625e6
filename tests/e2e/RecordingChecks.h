// What the end-to-end tests check on every recording file, in one place:
// whole packs, the end mark, the start of the file, decoding, and the frames
// in order across the files of a channel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/Decode.h"
#include "tests/e2e/ProgramStream.h"
#include "tests/e2e/Recordings.h"

namespace talvane::e2e {

// One recording file read back.
struct TReadBack {
    TRecordingFile File;
    std::vector<uint8_t> Bytes;
    TStreamLayout Layout;
    TDecodeResult Decoded;
};

TReadBack ReadBack(const TRecordingFile& file);
std::vector<TReadBack> ReadBackAll(const std::vector<TRecordingFile>& files);

// The file is whole packs; `finished`: it ends with the end mark (else it
// must not have one, and must still end at a pack boundary).
::testing::AssertionResult IsWholeRecording(const TReadBack& file, bool finished);

// The file opens with a header pack and its first frame, in the very next
// pack, is a key frame carrying the stream's configuration: a player can
// start at its first byte.
::testing::AssertionResult StartsWithHeaderThenKeyFrame(const TReadBack& file);

// FFmpeg opened it as a program stream with one MPEG-4 video stream and
// decoded every frame the file holds without an error.
::testing::AssertionResult DecodesCleanly(const TReadBack& file);

// Every file follows the layout, ends with whole packs and its end mark,
// and decodes (a file with frames).
void ExpectWholeFinishedFiles(const std::vector<TReadBack>& files);

// A place where the next frame of a channel is not exactly one frame
// duration after the one before.
struct TFrameGap {
    size_t File = 0;   // index of the file holding the later frame
    size_t Frame = 0;  // its index in that file's frames
    double Frames = 0; // how many frame durations later it came (1 = no gap)
    std::string Text;
};

// Gaps and reorders in the presentation times of consecutive frames of the
// given files (in order), at `frameRate` pictures per second.
std::vector<TFrameGap> FrameGaps(const std::vector<TReadBack>& files, int frameRate);

// The first header bytes of a file (its header pack), empty when it has none.
std::vector<uint8_t> HeaderOf(const TReadBack& file);

}  // namespace talvane::e2e
