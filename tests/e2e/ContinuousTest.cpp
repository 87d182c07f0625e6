// Continuous recording of four channels by the real program, with files
// switched by size, read back byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t LimitBytes = 1048576;  // MaxFileSize=1
constexpr int FrameRate = 25;             // PAL

// Four channels that differ where the switch rule could go wrong: key
// frames often, rarely, and at the usual one per second.
struct TChannelSetup {
    const char* Name;
    int KeyFrameIntervals;
};
constexpr TChannelSetup Channels[] = {
    {"key frame every second", 25},
    {"key frame every second again", 25},
    {"key frame every 10 frames", 10},
    {"key frame every 2 seconds", 50},
};

// Offset just past pack `index`.
size_t PackEnd(const TStreamLayout& layout, size_t index) {
    return layout.Packs[index].Offset + layout.Packs[index].Length;
}

TEST(ContinuousRecording, FourChannelsSwitchBySizeAndEveryDeliveredByteIsInTheFiles) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');

    TIniText config;
    config.Set("Config", "CheckDspStatus", 0);
    config.Set("Drives", "D", drive);
    for (int channel = 0; channel < 4; ++channel) {
        const std::string section = std::to_string(channel);
        // 704 x 288 at quantiser 2 is about 300 KB/s: a 1 MB file every
        // three or four seconds, so twenty seconds give several switches.
        config.Set(section, "MaxFileSize", 1)
            .Set(section, "StreamFormat", 2)
            .Set(section, "QuantLevel", 2)
            .Set(section, "KeyFrameIntervals", Channels[channel].KeyFrameIntervals)
            .Set(section, "BeginDrive", "D")
            .Set(section, "EndDrive", "D");
    }
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 4)
                           .Set("board", "counters_file", folder.CountersFile()));

    const std::string startStamp = LocalStamp();
    TProgramRun run(folder, {"--headless", "--run-seconds=20", "--status-seconds=5"});
    ASSERT_TRUE(run.Started());
    const auto status = run.WaitExit(90s);
    const std::string endStamp = LocalStamp();
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();

    const std::string output = run.Output();
    for (int channel = 1; channel <= 4; ++channel)
        EXPECT_NE(output.find("通道 " + std::to_string(channel) + ": 录像 D 盘"), std::string::npos) << output;
    EXPECT_TRUE(ListTree(folder.CurrentDir()).empty()) << "the program wrote into its current folder";

    const auto delivered = ReadCounters(folder.CountersFile());
    ASSERT_EQ(delivered.size(), 4u) << "the boards wrote no counters";
    const auto files = ListRecordings('D', drive);
    for (const TRecordingFile& file : files) {
        EXPECT_EQ(file.Problem, "") << file.Relative;
        EXPECT_EQ(file.Mode, "CC") << file.Relative;
        EXPECT_GE(file.Stamp, startStamp) << file.Relative;
        EXPECT_LE(file.Stamp, endStamp) << file.Relative;
    }

    for (int channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(std::string("channel ") + std::to_string(channel) + ", " + Channels[channel].Name);
        const auto readBack = ReadBackAll(OfChannel(files, channel));
        ASSERT_GE(readBack.size(), 3u) << "too few switches to prove anything";

        // The first file starts with the header packet the board delivered
        // first; every switched file with a copy of it, then a key frame.
        const std::vector<uint8_t> header = HeaderOf(readBack[0]);
        ASSERT_FALSE(header.empty());
        ASSERT_GE(readBack[0].Layout.Packs.size(), 2u);
        EXPECT_TRUE(StartsWithHeaderThenKeyFrame(readBack[0]));

        uint64_t bytesFromBoard = 0;
        uint64_t packsFromBoard = 0;
        for (size_t i = 0; i < readBack.size(); ++i) {
            const TReadBack& file = readBack[i];
            SCOPED_TRACE(file.File.Relative);
            EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true));
            EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file));
            EXPECT_TRUE(DecodesCleanly(file));
            EXPECT_EQ(file.Decoded.Width, 704);
            EXPECT_EQ(file.Decoded.Height, 288);
            ASSERT_GE(file.Bytes.size(), header.size() + sizeof EndMark);
            EXPECT_EQ(0, std::memcmp(file.Bytes.data(), header.data(), header.size()))
                << "the file does not start with the channel's header";

            const uint64_t headerCopy = i == 0 ? 0 : header.size();
            bytesFromBoard += file.Bytes.size() - sizeof EndMark - headerCopy;
            packsFromBoard += file.Layout.Packs.size() - (i == 0 ? 0 : 1);

            // The size rule: no key frame inside a file found it past the
            // limit (counted from the file's first byte), and the key frame
            // that opened the next file was the one that took it past.
            const TStreamLayout& layout = file.Layout;
            for (const TVideoFrame& frame : layout.Frames) {
                if (frame.Type != 'I' || frame.PackIndex <= 1) continue;
                EXPECT_LE(PackEnd(layout, frame.PackIndex), LimitBytes)
                    << "a key frame at byte " << layout.Packs[frame.PackIndex].Offset
                    << " should have switched the file";
            }
            if (i + 1 < readBack.size()) {
                const TStreamLayout& next = readBack[i + 1].Layout;
                ASSERT_GE(next.Packs.size(), 2u);
                EXPECT_GT(layout.ParsedBytes + next.Packs[1].Length, LimitBytes)
                    << "switched before the file passed its limit";
            }
        }
        EXPECT_EQ(bytesFromBoard, delivered.at(channel).Bytes);
        EXPECT_EQ(packsFromBoard, delivered.at(channel).Packets);

        // No frame lost or doubled at a switch.
        const auto gaps = FrameGaps(readBack, FrameRate);
        EXPECT_TRUE(gaps.empty()) << gaps.size() << " gaps, first: " << gaps.front().Text;
    }
}

}  // namespace
}  // namespace talvane::e2e
