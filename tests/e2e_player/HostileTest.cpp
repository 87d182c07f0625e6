// BrennPlayer against damaged and crafted recordings, as its own process: an
// export over damage goes on after it and ends with exit code 3 and the
// missing times on stderr; SIGTERM ends an export while the index reads a
// crafted file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "player/decode/TChannelDecoder.h"
#include "player/library/TPackFile.h"
#include "player/library/TRecordingIndex.h"
#include "tests/e2e_player/PlayerRecordings.h"
#include "tests/player_library/PackWriter.h"

namespace talvane::e2e {
namespace {

namespace fs = std::filesystem;
using player::FormatLocalTime;

// Frames whole in a file: pack by pack, going on after damage.
int WholeFrames(const std::string& path) {
    player::TPackFile file(path);
    int frames = 0;
    for (;;) {
        const auto step = file.Next();
        if (step.Kind == player::TPackFile::TStepKind::Broken && file.Resync()) continue;
        if (step.Kind != player::TPackFile::TStepKind::Pack) break;
        frames += step.Pack.HasVideo;
    }
    return frames;
}

TEST(PlayerHostileFiles, AnExportOverDamageGoesOnAfterItAndExitsWithThree) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    const auto spans = library.SpansOf(1);
    ASSERT_GE(spans.size(), 3u);

    // Channel 1's files on a drive of their own; 4 KB of the second one's
    // middle overwritten with garbage.
    const std::string drive = ScratchFolder("damaged-drive");
    int recordedFrames = 0;
    for (const auto* span : spans) {
        const std::string copy = drive + span->HostPath.substr(recorded.Drive.size());
        fs::create_directories(fs::path(copy).parent_path());
        fs::copy_file(span->HostPath, copy);
        recordedFrames += WholeFrames(copy);
    }
    const std::string damaged = drive + spans[1]->HostPath.substr(recorded.Drive.size());
    {
        // Over the start of the pack in the middle, so the pack layer sees
        // it (garbage inside one frame's bytes is the decoder's business).
        std::vector<uint8_t> bytes = ReadFileBytes(damaged);
        const TStreamLayout layout = ParseProgramStream(bytes);
        ASSERT_GE(layout.Packs.size(), 10u);
        const size_t at = layout.Packs[layout.Packs.size() / 2].Offset - 2048;
        for (size_t i = 0; i < 4096; ++i) bytes[at + i] = uint8_t(i * 13 + 5);
        player::testing::WriteFile(damaged, bytes);
    }
    const std::string player = PlayerWithDrive("damaged-player", drive);
    const std::string target = drive + "/range.MPG";
    const TPlayerExit exit =
        RunPlayer({"--export", "--channel", "1", "--from", FormatLocalTime(spans.front()->StartMs), "--to",
                   FormatLocalTime(spans.back()->EndMs + 1000), target},
                  std::chrono::seconds(60), player);
    EXPECT_EQ(exit.Status, 3) << exit.Errors;
    EXPECT_NE(exit.Errors.find("缺失"), std::string::npos) << exit.Errors;
    EXPECT_NE(exit.Errors.find(damaged), std::string::npos) << exit.Errors;
    EXPECT_EQ(exit.Errors.find("导出完成"), std::string::npos) << exit.Errors;

    // Everything whole went into the file: the rest of the damaged file too.
    const std::vector<uint8_t> bytes = ReadFileBytes(target);
    const TStreamLayout layout = ParseProgramStream(bytes);
    ASSERT_TRUE(layout.Whole()) << layout.Error;
    int whole = 0;
    for (const auto* span : spans) whole += WholeFrames(drive + span->HostPath.substr(recorded.Drive.size()));
    EXPECT_EQ(int(layout.Frames.size()), whole);
    EXPECT_GT(whole, recordedFrames - 40) << "more than the damaged 4 KB was left out";
    EXPECT_LT(whole, recordedFrames);
}

TEST(PlayerHostileFiles, SigtermEndsAnExportWhileTheIndexReadsCraftedFiles) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    // Pack starts nested in padding: read quadratically, each of these took
    // minutes, and nothing stopped it.
    const std::string drive = ScratchFolder("crafted-drive");
    const std::string folder = drive + "/DVRDAT/20240102/1/CC/";
    fs::create_directories(folder);
    const auto crafted = player::testing::NestedPackStarts(4 << 20);
    for (int i = 0; i < 16; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "0-1-202401020304%02d.MPG", i * 2);
        player::testing::WriteFile(folder + name, crafted);
    }
    const std::string player = PlayerWithDrive("crafted-player", drive);
    const std::string target = drive + "/out.MPG";
    bool sent = false;
    const TPlayerExit exit = RunPlayer(
        {"--export", "--channel", "1", "--from", "2024-01-02 03:04:00", "--to", "2024-01-02 03:05:00", target},
        std::chrono::seconds(60), player, [&](pid_t pid, const std::string& errors) {
            if (!sent && errors.find("正在检索录像") != std::string::npos) {
                ::kill(pid, SIGTERM);
                sent = true;
            }
        });
    ASSERT_TRUE(sent);
    EXPECT_EQ(exit.Status, 130) << exit.Errors;
    EXPECT_NE(exit.Errors.find("导出已取消"), std::string::npos) << exit.Errors;
    EXPECT_FALSE(fs::exists(target));
}

// Bits of a byte buffer, most significant first.
struct TBits {
    std::vector<uint8_t>& Bytes;
    size_t At;  // bit position
    uint32_t Read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++At) value = (value << 1) | ((Bytes[At / 8] >> (7 - At % 8)) & 1);
        return value;
    }
    void Write(int count, uint32_t value) {
        for (int i = count - 1; i >= 0; --i, ++At) {
            const uint8_t mask = uint8_t(0x80 >> (At % 8));
            Bytes[At / 8] = ((value >> i) & 1) ? (Bytes[At / 8] | mask) : (Bytes[At / 8] & ~mask);
        }
    }
};

// Rewrites the picture size in every MPEG-4 video object layer header
// (00 00 01 2x) of `bytes`, so the stream claims pictures it does not hold.
// The number of headers rewritten.
int ClaimPictureSize(std::vector<uint8_t>& bytes, uint32_t width, uint32_t height) {
    int rewritten = 0;
    for (size_t i = 0; i + 40 < bytes.size(); ++i) {
        if (!(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0xF0) == 0x20)) continue;
        TBits bits{bytes, (i + 4) * 8};
        bits.Read(1 + 8);                     // random access, object type
        if (bits.Read(1)) bits.Read(4 + 3);   // layer verid, priority
        if (bits.Read(4) == 15) bits.Read(16);  // extended pixel aspect
        if (bits.Read(1)) {                   // control parameters
            bits.Read(2 + 1);
            if (bits.Read(1)) bits.Read(79);  // VBV parameters
        }
        if (bits.Read(2) != 0) continue;      // rectangular shape only
        bits.Read(1);
        const uint32_t resolution = bits.Read(16);
        bits.Read(1);
        if (bits.Read(1)) {
            int increment = 1;
            while ((1u << increment) < resolution) ++increment;
            bits.Read(increment);
        }
        bits.Read(1);
        bits.Write(13, width);
        bits.Read(1);
        bits.Write(13, height);
        ++rewritten;
    }
    return rewritten;
}

TEST(PlayerHostileFiles, AStreamClaimingHugePicturesIsSkippedNotAllocated) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', recorded.Drive}}, cache);
    const auto spans = library.SpansOf(1);
    ASSERT_GE(spans.size(), 2u);
    const std::string drive = ScratchFolder("huge-drive");
    const std::string copy = drive + spans[0]->HostPath.substr(recorded.Drive.size());
    fs::create_directories(fs::path(copy).parent_path());
    std::vector<uint8_t> bytes = ReadFileBytes(spans[0]->HostPath);
    ASSERT_GT(ClaimPictureSize(bytes, 4000, 4000), 0);  // 16 megapixels, 64 MB a picture
    player::testing::WriteFile(copy, bytes);

    player::TScanCache hugeCache;
    const auto huge = player::ScanLibrary({{'D', drive}}, hugeCache);
    ASSERT_EQ(huge.Spans.size(), 1u);
    player::TChannelDecoder decoder(huge.Spans, 1);
    decoder.Seek(huge.Spans[0].StartMs);
    int pictures = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!decoder.Finished() && std::chrono::steady_clock::now() < deadline) {
        if (const auto frame = decoder.TakeDue(INT64_MAX)) {
            ++pictures;
            EXPECT_LE(int64_t(frame->Width) * frame->Height, player::MaxFramePixels);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(decoder.Finished());
    EXPECT_EQ(pictures, 0);
}

}  // namespace
}  // namespace talvane::e2e
