// Starting and stopping while a board thread delivers as fast as it can:
// no crash, no file handle left open, every file finished with its end mark
// and every delivered byte in a file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RecorderFixture.h"
#include "app/channel_table/ChannelHealth.h"
#include "app/channel_table/Recording.h"

namespace talvane::test {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int Cycles = 300;  // thread start-up is slow under the sanitizer
#else
constexpr int Cycles = 2000;
#endif

// A header, then small packets with a key frame every `keyEvery`.
std::vector<TFakePacket> SmallStream(uint32_t seed, uint32_t keyEvery) {
    std::vector<TFakePacket> packets{MakePacket(TM_PACKET_HEADER, TM_READ_START_POINT, 48, seed)};
    for (uint32_t i = 0; i < 40; ++i) {
        const bool key = i % keyEvery == 0;
        packets.push_back(MakePacket(key ? TM_PACKET_KEY_FRAME : TM_PACKET_P_FRAME,
                                     key ? TM_READ_START_POINT : TM_READ_CONTINUING,
                                     200 + (i * 37) % 400, seed * 100 + i));
    }
    return packets;
}

using RaceTest = RecorderTest;

TEST_F(RaceTest, StartAndStopRacingAFastBoardLoseNothingAndLeakNothing) {
    EditConfig([](TConfig& c) {
        c.Dsp[1].MaxFileSize = 0;  // channel 1 switches files at every start point
        c.Dsp[2].IsMotion = true;  // channel 2 goes through the pre-alarm buffer
    });
    OpenBoards(3);
    Board.SetScript(0, SmallStream(1, 5), true);
    Board.SetScript(1, SmallStream(2, 40), true);
    Board.SetScript(2, SmallStream(3, 5), true);
    // Far faster than a real board (25 packets a second), yet paced, so a
    // run writes megabytes and not gigabytes, and channel 1, which opens a
    // file at every start point, makes hundreds of files, not thousands.
    Board.SetDeliveryInterval(0, std::chrono::microseconds(10));
    Board.SetDeliveryInterval(1, std::chrono::microseconds(200));
    Board.SetDeliveryInterval(2, std::chrono::microseconds(20));
    const int fdsBefore = OpenFdCount();

    for (int cycle = 0; cycle < Cycles; ++cycle) {
        for (int32_t channel : {0, 1, 2}) ASSERT_TRUE(StartRecording(*Table, channel));
        if (cycle % 2 == 0) {
            // Let a packet or two through; odd cycles stop at once.
            Board.WaitDelivered(0, Board.DeliveredPackets(0) + 1 + cycle % 3);
        }
        for (int32_t channel : {0, 1, 2}) StopRecording(*Table, channel);
    }

    EXPECT_EQ(OpenFdCount(), fdsBefore);
    uint64_t channel0FileBytes = 0;
    size_t channel0Files = 0;
    for (const auto& file : AllRecordingFiles()) {
        const auto bytes = ReadAll(file);
        ASSERT_TRUE(EndsWithEndMark(bytes)) << file;
        if (file.parent_path().parent_path().filename() == "1") {
            channel0FileBytes += bytes.size() - 4;
            ++channel0Files;
        }
    }
    EXPECT_EQ(channel0Files, static_cast<size_t>(Cycles));
    EXPECT_EQ(channel0FileBytes, Board.DeliveredBytes(0));
    EXPECT_GT(Board.DeliveredPackets(0), static_cast<uint64_t>(Cycles / 2));
}

// Motion channels with alarms coming and going and a new file at every key
// frame, while the UI thread starts, stops and reads their state: the
// pre-alarm buffer, the file switch and the state readers meet. Every file
// left is finished and holds pictures after its header.
TEST_F(RaceTest, MotionChannelsRacingTheUiLeaveOnlyFinishedFilesWithPictures) {
    EditConfig([](TConfig& c) {
        for (int32_t channel : {0, 1}) {
            c.Dsp[channel].IsMotion = true;
            c.Dsp[channel].MaxFileSize = 0;  // a new file at every start point
        }
    });
    OpenBoards(2);
    for (int32_t channel : {0, 1}) {
        std::vector<TFakePacket> stream{HeaderPacket(48, 9)};
        for (uint32_t i = 0; i < 60; ++i) {
            const bool key = i % 10 == 0;
            stream.push_back(WithPackClock(MakePacket(key ? TM_PACKET_KEY_FRAME : TM_PACKET_P_FRAME,
                                                      key ? TM_READ_START_POINT : TM_READ_CONTINUING, 300, i),
                                           uint64_t{i} * 3600));
            if (i % 5 == 4) stream.push_back(MakePacket(TM_PACKET_MOTION, TM_READ_CONTINUING, 32, i));
        }
        Board.SetScript(channel, stream, true);
        Board.SetDeliveryInterval(channel, std::chrono::microseconds(50));
        std::vector<std::array<int32_t, 4>> results;
        for (int k = 0; k < 20000; ++k)
            results.push_back(k % 7 < 3 ? std::array<int32_t, 4>{0, 0, 0, 0} : std::array<int32_t, 4>{-1, -1, -1, -1});
        Board.QueueMotionResults(channel, results);
    }

    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            for (int32_t channel : {0, 1}) (void)ReadChannelHealth(*Table, channel);
        }
    });
    for (int cycle = 0; cycle < Cycles / 10; ++cycle) {
        for (int32_t channel : {0, 1}) ASSERT_TRUE(StartRecording(*Table, channel));
        Board.WaitDelivered(0, Board.DeliveredPackets(0) + 20 + cycle % 50);
        for (int32_t channel : {0, 1}) StopRecording(*Table, channel);
    }
    done = true;
    reader.join();

    size_t files = 0;
    for (const auto& file : AllRecordingFiles()) {
        const auto bytes = ReadAll(file);
        ASSERT_TRUE(EndsWithEndMark(bytes)) << file;
        EXPECT_GT(bytes.size(), 48u + 4u) << file << " holds no picture";
        ++files;
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace talvane::test
