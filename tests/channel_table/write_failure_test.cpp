// What the recorder does when the disk refuses a write: the file ends at
// its last whole packet (with its end mark where room is left), the loss is
// counted, the channel records without a file and says so, and a new file
// starts once room is back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

#include <csignal>
#include <mutex>

#include "RecorderFixture.h"
#include "Unit/AlarmFile.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/StreamIntake.h"
#include "events/TEventBus.h"
#include "platform/MessageBox.h"

namespace talvane::test {
namespace {

// The kernel refuses writes past `bytes` from a file's start while alive
// (a stand-in for a disk that is full just there).
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &Old);
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
    }

private:
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
};

class WriteFailureTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        OpenBoards(1);
    }
    // Header, key frame, P frame: a started stream.
    void DeliverStart() {
        Board.Deliver(0, Header);
        Board.Deliver(0, Key);
        Board.Deliver(0, P);
    }
    TChannel& Channel() { return Table->Channel[0]; }

    const TFakePacket Header = MakePacket(TM_PACKET_HEADER, TM_READ_START_POINT, 40, 1);
    const TFakePacket Key = MakePacket(TM_PACKET_KEY_FRAME, TM_READ_START_POINT, 3000, 2);
    const TFakePacket P = MakePacket(TM_PACKET_P_FRAME, TM_READ_CONTINUING, 1500, 3);
};

std::vector<uint8_t> Concat(std::initializer_list<const TFakePacket*> packets, bool endMark) {
    std::vector<uint8_t> bytes;
    for (const TFakePacket* packet : packets) bytes.insert(bytes.end(), packet->Bytes.begin(), packet->Bytes.end());
    if (endMark) bytes.insert(bytes.end(), {2, 0, 0, 0});
    return bytes;
}

TEST_F(WriteFailureTest, ARefusedWriteEndsTheFileAtItsLastWholePacketAndRecordingResumesInANewFile) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    DeliverStart();
    {
        // Room for part of the next packet only, then for nothing more.
        TFileSizeLimit full(40 + 3000 + 1500 + 700);
        Board.Deliver(0, P);
        EXPECT_EQ(Channel().Dropped.FailedWrites, 1u);
        EXPECT_TRUE(Channel().WithoutFile);
        EXPECT_EQ(FileHandleOf(0), -1);
        Board.Deliver(0, P);  // no start point: no retry, counted as lost
        EXPECT_EQ(Channel().Dropped.NoFile, 1u);
    }
    Board.Deliver(0, Key);  // room again: the next start point opens a file
    Board.Deliver(0, P);
    EXPECT_FALSE(Channel().WithoutFile);
    StopRecording(*Table, 0);

    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadAll(files[0]), Concat({&Header, &Key, &P}, true)) << "cut back to the last whole packet";
    EXPECT_EQ(ReadAll(files[1]), Concat({&Header, &Key, &P}, true));
    EXPECT_FALSE(Channel().WithoutFile);
}

TEST_F(WriteFailureTest, AHistoryFlushTheDiskRefusesKeepsOnlyWholePackets) {
    EditConfig([](TConfig& c) { c.Dsp[0].IsMotion = true; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, Header);
    Board.Deliver(0, Key);  // dropped: re-arms
    for (int i = 0; i < 3; ++i) {
        Board.Deliver(0, Key);
        Board.Deliver(0, P);
    }
    Board.QueueMotionResults(0, {{0, 0, 0, 0}});
    {
        // Room for the header and the first key frame and a bit.
        TFileSizeLimit full(40 + 3000 + 100);
        Board.Deliver(0, MakePacket(TM_PACKET_MOTION, TM_READ_CONTINUING, 64, 9));
        EXPECT_GE(Channel().Dropped.FailedWrites, 1u);
        EXPECT_TRUE(Channel().WithoutFile);
    }
    StopRecording(*Table, 0);
    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadAll(files[0]), Concat({&Header, &Key}, true));
}

// The out-of-memory box runs a nested event loop: it must come after the
// channel's lock is released, or the stream routine and every repaint that
// needs the lock would wait on a box.
TEST_F(WriteFailureTest, TheOutOfMemoryBoxIsShownWithoutTheChannelLockHeld) {
    {
        std::lock_guard lock(Channel().Lock);
        Channel().AlarmBuffer = std::make_unique<TAlarmFile>([](size_t) { return std::unique_ptr<uint8_t[]>(); });
    }
    int shown = 0;
    bool lockFree = false;
    const auto old = SetMessageBoxHandler([&](const TMessage& message) {
        ++shown;
        EXPECT_EQ(message.Text, "错误：内存不足。");
        std::unique_lock lock(Channel().Lock, std::try_to_lock);
        lockFree = lock.owns_lock();
        return TMessageAnswer::Ok;
    });
    EXPECT_TRUE(StartRecording(*Table, 0));
    SetMessageBoxHandler(old);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(lockFree);
}

// Listeners learn of a refused write as of a switch that found no drive:
// once, however many packets follow, and again when a file takes packets.
TEST_F(WriteFailureTest, ARefusedWriteIsReportedOnceAndTheNewFileWhenRoomIsBack) {
    auto listener = RecorderEvents().Subscribe(64);
    ASSERT_TRUE(StartRecording(*Table, 0));
    DeliverStart();
    {
        TFileSizeLimit full(40 + 3000 + 1500 + 700);
        Board.Deliver(0, P);
        Board.Deliver(0, P);
        Board.Deliver(0, Key);  // a start point retries: the disk is still full
    }
    Board.Deliver(0, Key);
    std::vector<TRecorderEvent> events;
    while (auto event = listener->Queue().TryPop()) events.push_back(std::move(*event));
    std::vector<TEventKind> kinds;
    for (const auto& event : events) kinds.push_back(event.Kind);
    // Coming back is no switch: the new file is named by the room event.
    ASSERT_EQ(kinds, (std::vector<TEventKind>{TEventKind::RecordingStarted, TEventKind::NoDriveWithRoom,
                                              TEventKind::DriveRoomAgain}));
    EXPECT_EQ(events[1].Reason, std::strerror(EFBIG)) << "the refusal in words";
    std::lock_guard lock(Channel().Lock);
    EXPECT_EQ(events[2].File, Channel().FilePath);
}

}  // namespace
}  // namespace talvane::test
