// Copy recordings in the player: the real program records a camera (a clip
// file of H.264 or H.265) as it comes, in files switched by size; the
// player's index finds their key frames, `BrennPlayer --export` copies a
// range pack for pack from the key frame before its start, and the export
// decodes from its first byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "player/export/ExportRange.h"
#include "player/library/TPackFile.h"
#include "player/library/TRecordingIndex.h"
#include "tests/boards_camera/TServerProcess.h"
#include "tests/e2e/Decode.h"
#include "tests/e2e/TProgramRun.h"
#include "tests/e2e_player/PlayerRecordings.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

struct TCopyCase {
    const char* Name;
    const char* Encoder;  // ffmpeg's
    const char* Decoder;  // what FFmpeg decodes the recording with
    const char* Shown;    // in the status line
};
void PrintTo(const TCopyCase& c, std::ostream* out) { *out << c.Name; }

// Every pack of a file, with the pack parser's view of it.
struct TWalkedPack {
    uint64_t Offset = 0;
    std::vector<uint8_t> Bytes;
    player::TPackInfo Info;
};
std::vector<TWalkedPack> WalkPacks(const std::string& path) {
    std::vector<TWalkedPack> packs;
    player::TPackFile file(path);
    for (;;) {
        const auto step = file.Next();
        if (step.Kind != player::TPackFile::TStepKind::Pack) break;
        packs.push_back({step.Offset, {step.Data, step.Data + step.Pack.Length}, step.Pack});
    }
    return packs;
}

class PlayerCopyRecording : public ::testing::TestWithParam<TCopyCase> {};

TEST_P(PlayerCopyRecording, IndexedExportedPackForPackAndDecoded) {
    const TCopyCase& c = GetParam();
    const std::string root = ScratchFolder(std::string("copy-") + c.Name);
    const std::string clip = root + "/camera.mp4";
    std::vector<std::string> encode{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "2", "-pix_fmt",
                                    "yuv420p", "-g", "25", "-c:v", c.Encoder, "-preset", "ultrafast"};
    // Closed groups of pictures, as cameras send: a file may start at any key frame.
    if (std::string(c.Encoder) == "libx265")
        encode.insert(encode.end(), {"-x265-params", "log-level=error:keyint=25:min-keyint=25:scenecut=0:open-gop=0"});
    encode.push_back(clip);
    ASSERT_TRUE(boardtest::RunFfmpeg(encode, root + "/ffmpeg.log", 120));

    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    std::error_code error;
    std::filesystem::copy_file(TALVANE_PLAYER_PATH, folder.ProgramDir() + "/BrennPlayer", error);
    ASSERT_FALSE(error) << error.message();
    const std::string drive = folder.Drive('D');
    TIniText config;
    config.Set("Config", "CheckDspStatus", 1).Set("Drives", "D", drive);
    config.Set("0", "MaxFileSize", 1).Set("0", "BeginDrive", "D").Set("0", "EndDrive", "D");
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText().Set("board", "channels", 1).Set("channel 0", "source", clip));
    TProgramRun run(folder, {"--headless", "--run-seconds=12", "--status-seconds=3"});
    ASSERT_TRUE(run.Started());
    const auto status = run.WaitExit(120s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    // The status line names what is recorded: the camera's own pictures.
    EXPECT_NE(run.Output().find(std::string("视频 1280x720 ") + c.Shown + " 复制"), std::string::npos)
        << run.Output();

    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', drive}}, cache);
    const auto spans = library.SpansOf(1);
    ASSERT_GE(spans.size(), 2u) << "the recording was not switched into several files";

    // Every file: the header, then a key frame the pack parser knows as
    // such; key frames every second; each file decodes alone.
    std::vector<TWalkedPack> stream;  // all files' packs, the header once
    for (size_t f = 0; f < spans.size(); ++f) {
        SCOPED_TRACE(spans[f]->HostPath);
        const auto packs = WalkPacks(spans[f]->HostPath);
        ASSERT_GE(packs.size(), 2u);
        EXPECT_TRUE(packs[0].Info.IsHeader);
        EXPECT_TRUE(packs[1].Info.HasVideo && packs[1].Info.IsKeyFrame);
        size_t frames = 0, keys = 0;
        for (const auto& p : packs) {
            frames += p.Info.HasVideo;
            keys += p.Info.HasVideo && p.Info.IsKeyFrame;
        }
        EXPECT_GE(keys * 25 + 25, frames) << keys << " key frames of " << frames;
        const TDecodeResult decoded = DecodeFile(spans[f]->HostPath);
        EXPECT_EQ(decoded.Codec, c.Decoder);
        EXPECT_EQ(decoded.Width, 1280);
        EXPECT_EQ(decoded.Errors, 0);
        EXPECT_EQ(decoded.Frames, static_cast<int>(frames));
        stream.insert(stream.end(), packs.begin() + (f == 0 ? 0 : 1), packs.end());
    }

    // Played from the middle of the first file on: every recorded frame
    // from the key frame before that point, once and in order, as pictures
    // of the camera's size.
    {
        std::vector<player::TRecordingSpan> played;
        for (const auto* span : spans) played.push_back(*span);
        std::vector<uint64_t> recordedPts;
        for (const auto& p : stream)
            if (p.Info.HasVideo) recordedPts.push_back(p.Info.VideoPts);
        player::TChannelDecoder decoder(played);
        const auto frames = PlayToTheEnd(decoder, spans.front()->StartMs + (spans.front()->EndMs - spans.front()->StartMs) / 2);
        ASSERT_GE(frames.size(), 25u);
        EXPECT_EQ(frames[0].Width, 1280);
        EXPECT_EQ(frames[0].Height, 720);
        ASSERT_NE(std::find(recordedPts.begin(), recordedPts.end(), frames[0].Pts), recordedPts.end());
        // Decoding order in the files, presentation order on the screen:
        // every recorded picture from the first one shown on.
        std::vector<uint64_t> expected;
        for (const uint64_t pts : recordedPts)
            if (pts >= frames[0].Pts) expected.push_back(pts);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(frames.size(), expected.size()) << "frames missing or repeated";
        for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].Pts, expected[i]) << "frame " << i;
    }

    // From the middle of the first file to the middle of the last.
    const int64_t fromMs = spans.front()->StartMs + (spans.front()->EndMs - spans.front()->StartMs) / 2;
    const int64_t toMs = spans.back()->StartMs + (spans.back()->EndMs - spans.back()->StartMs) / 2;
    const std::string target = root + "/export.MPG";
    const TPlayerExit exit = RunPlayer({"--export", "--channel", "1", "--from", player::FormatLocalTime(fromMs),
                                        "--to", player::FormatLocalTime(toMs), target},
                                       60s, folder.ProgramDir());
    ASSERT_EQ(exit.Status, 0) << exit.Errors;
    const auto exported = WalkPacks(target);
    ASSERT_GE(exported.size(), 3u);
    // The header, then the recording's own packs from a key frame on, in
    // order and byte for byte.
    EXPECT_TRUE(exported[0].Bytes == stream[0].Bytes);
    EXPECT_TRUE(exported[1].Info.HasVideo && exported[1].Info.IsKeyFrame);
    const auto start = std::find_if(stream.begin() + 1, stream.end(),
                                    [&](const TWalkedPack& p) { return p.Bytes == exported[1].Bytes; });
    ASSERT_NE(start, stream.end());
    for (size_t i = 1; i < exported.size(); ++i) {
        const size_t at = size_t(start - stream.begin()) + i - 1;
        ASSERT_LT(at, stream.size());
        ASSERT_TRUE(exported[i].Bytes == stream[at].Bytes) << "pack " << i;
    }
    const TDecodeResult decoded = DecodeFile(target);
    EXPECT_EQ(decoded.Codec, c.Decoder);
    EXPECT_EQ(decoded.Errors, 0);
    EXPECT_GT(decoded.Frames, 25);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlayerCopyRecording,
                         ::testing::Values(TCopyCase{"H264", "libx264", "h264", "H.264"},
                                           TCopyCase{"H265", "libx265", "hevc", "H.265"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::e2e
