// Golden runs: record scripted streams from board threads across several
// file switches and read the files back. Nothing may be lost, doubled or
// reordered.
#include <gtest/gtest.h>

#include <random>

#include "RecorderFixture.h"
#include "app/channel_table/Recording.h"

namespace talvane::test {
namespace {

struct TStream {
    TFakePacket Header;
    std::vector<TFakePacket> Packets;  // header first
    std::vector<uint8_t> Bytes;        // everything delivered, in order
};

// A header, then mixed 2-60 KB packets: a key frame every 10th packet
// (the only start points after the header), audio now and then.
TStream MakeStream(uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(2000, 60000);
    TStream stream;
    stream.Header = MakePacket(TM_PACKET_HEADER, TM_READ_START_POINT, 64, seed);
    stream.Packets.push_back(stream.Header);
    for (int i = 0; i < count; ++i) {
        const bool key = i % 10 == 0;
        const int32_t kind = key ? TM_PACKET_KEY_FRAME : (i % 7 == 3 ? TM_PACKET_AUDIO : TM_PACKET_P_FRAME);
        stream.Packets.push_back(MakePacket(kind, key ? TM_READ_START_POINT : TM_READ_CONTINUING,
                                            size(random), seed * 1000 + i));
    }
    for (const auto& packet : stream.Packets) {
        stream.Bytes.insert(stream.Bytes.end(), packet.Bytes.begin(), packet.Bytes.end());
    }
    return stream;
}

bool StartsWith(const std::vector<uint8_t>& bytes, size_t offset, const std::vector<uint8_t>& prefix) {
    return bytes.size() >= offset + prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin() + offset);
}

using GoldenTest = RecorderTest;

TEST_F(GoldenTest, EveryDeliveredByteReachesTheFilesAcrossSwitches) {
    EditConfig([](TConfig& c) {
        c.Dsp[0].MaxFileSize = 1;
        c.Dsp[1].MaxFileSize = 2;
    });
    OpenBoards(2);
    const TStream streams[2] = {MakeStream(1, 300), MakeStream(2, 300)};
    for (int32_t channel : {0, 1}) Board.SetScript(channel, streams[channel].Packets);
    for (int32_t channel : {0, 1}) ASSERT_TRUE(StartRecording(*Table, channel));
    for (int32_t channel : {0, 1}) ASSERT_TRUE(Board.WaitScriptDone(channel));
    CmdVCapCloseClick(*Table);

    for (int32_t channel : {0, 1}) {
        SCOPED_TRACE(channel);
        const TStream& stream = streams[channel];
        std::vector<std::filesystem::path> files;
        for (const auto& file : RecordingFiles('D')) {
            if (file.parent_path().parent_path().filename() == std::to_string(channel + 1)) {
                files.push_back(file);
            }
        }
        ASSERT_GE(files.size(), 3u) << "expected several switches";

        std::vector<uint8_t> joined;
        for (size_t i = 0; i < files.size(); ++i) {
            auto bytes = ReadAll(files[i]);
            ASSERT_TRUE(EndsWithEndMark(bytes)) << files[i];
            bytes.resize(bytes.size() - 4);
            size_t from = 0;
            if (i > 0) {
                // A switched file starts with the stream header, then the
                // key frame that caused the switch.
                ASSERT_TRUE(StartsWith(bytes, 0, stream.Header.Bytes)) << files[i];
                from = stream.Header.Bytes.size();
                const bool startsWithKey = std::any_of(
                    stream.Packets.begin() + 1, stream.Packets.end(), [&](const TFakePacket& p) {
                        return p.Kind == TM_PACKET_KEY_FRAME && StartsWith(bytes, from, p.Bytes);
                    });
                EXPECT_TRUE(startsWithKey) << files[i];
            }
            joined.insert(joined.end(), bytes.begin() + from, bytes.end());
        }
        EXPECT_EQ(joined.size(), stream.Bytes.size());
        EXPECT_TRUE(joined == stream.Bytes);
    }
}

}  // namespace
}  // namespace talvane::test
