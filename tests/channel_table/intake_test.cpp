// StreamReadCallback: header packets, read results, lengths, file switches,
// I-frame captures, motion analysis and the watchdog copy.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "RecorderFixture.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/StreamIntake.h"
#include "config/Helpers.h"
#include "platform/Assertion.h"
#include "platform/DriveMap.h"

namespace talvane::test {
namespace {

// One megabyte as the size limit counts it: MaxFileSize 1 switches past 1,048,576 bytes.
constexpr uint64_t MiB = 1048576;


// Joins byte vectors in the given order to build expected file contents.
std::vector<uint8_t> Cat(std::initializer_list<const std::vector<uint8_t>*> parts) {
    std::vector<uint8_t> all;
    for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
}

// The four bytes the recorder appends when it finishes a file, the same ones EndsWithEndMark
// checks.
const std::vector<uint8_t> EndMarkBytes = {2, 0, 0, 0};

class IntakeTest : public RecorderTest {
protected:
    // Every intake test starts with two channels open and an empty call log.
    void SetUp() override {
        RecorderTest::SetUp();
        OpenBoards(2);
    }
    // Sets the running byte count directly, so a limit is reached without writing megabytes; the
    // file on disk stays small.
    void SetFileBytes(int32_t channel, uint64_t bytes) {
        std::lock_guard lock(Table->Channel[channel].Lock);
        Table->Channel[channel].FileBytes = bytes;
    }
};

TEST_F(IntakeTest, AHeaderOf40BytesIsKeptZeroFilledAndStartsTheNextFile) {
    EditConfig([](TConfig& c) { c.Dsp[0].MaxFileSize = 1; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    const TFakePacket header = HeaderPacket(40);
    Board.Deliver(0, header);

    // StreamHeader is a fixed 200-byte array: a 40-byte header fills its start and the rest stays
    // zero.
    std::array<uint8_t, 200> expected{};
    std::memcpy(expected.data(), header.Bytes.data(), 40);
    {
        std::lock_guard lock(Table->Channel[0].Lock);
        EXPECT_EQ(Table->Channel[0].StreamHeader, expected);
        EXPECT_EQ(Table->Channel[0].HeaderLength, 40);
    }

    // Pretends the file holds 1 MiB, so the next key frame passes the limit: 1,048,576 + 10 >
    // 1,048,576.
    SetFileBytes(0, MiB);
    const TFakePacket key = KeyPacket(10, 1);
    Board.Deliver(0, key);
    // The new file holds the header copy and the key frame: 40 + 10 bytes.
    EXPECT_EQ(FileBytesOf(0), 40u + 10u);
    StopRecording(*Table, 0);

    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 2u);
    // The first file ends right after the header; the counter set to 1 MiB added no bytes on disk.
    EXPECT_EQ(ReadAll(files[0]), Cat({&header.Bytes, &EndMarkBytes}));
    EXPECT_EQ(ReadAll(files[1]), Cat({&header.Bytes, &key.Bytes, &EndMarkBytes}));
}

TEST_F(IntakeTest, AHeaderOver200BytesKeepsItsFirst200AndIsWrittenWhole) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    const TFakePacket header = HeaderPacket(300);
    Board.Deliver(0, header);
    {
        std::lock_guard lock(Table->Channel[0].Lock);
        // Only the first 200 bytes are kept as the stream header, yet all 300 reach the file.
        EXPECT_EQ(Table->Channel[0].HeaderLength, 200);
        EXPECT_EQ(std::memcmp(Table->Channel[0].StreamHeader.data(), header.Bytes.data(), 200), 0);
    }
    EXPECT_EQ(FileBytesOf(0), 300u);
    StopRecording(*Table, 0);
    EXPECT_EQ(ReadAll(RecordingFiles('D').at(0)), Cat({&header.Bytes, &EndMarkBytes}));
}

// ------------------------------------------------------------ size limit

struct TLimitCase {
    const char* Name;
    // In megabytes, as in the config; a negative value means no limit.
    int32_t MaxFileSize;
    // The FileBytes value set just before the key frame arrives.
    uint64_t Before;
    size_t Length;
    // Whether the key frame opens a new file.
    bool Switches;
};

class SizeLimitTest : public IntakeTest, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(SizeLimitTest, SwitchesOnlyPastTheLimit) {
    const TLimitCase& row = GetParam();
    EditConfig([&](TConfig& c) { c.Dsp[0].MaxFileSize = row.MaxFileSize; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, HeaderPacket(40));
    // Set after the header, so the header's 40 bytes do not add to Before.
    SetFileBytes(0, row.Before);
    Board.Deliver(0, KeyPacket(row.Length, 3));

    EXPECT_EQ(RecordingFiles('D').size(), row.Switches ? 2u : 1u);
    // On a switch, the new file holds the header copy and the key frame; otherwise the key frame
    // adds to the old count.
    EXPECT_EQ(FileBytesOf(0), row.Switches ? 40 + row.Length : row.Before + row.Length);
}

// ExactlyTheLimit gives 1,048,476 + 100 = 1,048,576, which equals the limit and stays; OneByteOver
// passes it by one and switches. The 4096 and 10000 MB rows check that limits at and beyond 4 GiB
// are compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimitTest,
    ::testing::Values(TLimitCase{"ExactlyTheLimit", 1, MiB - 100, 100, false},
                      TLimitCase{"OneByteOver", 1, MiB - 100, 101, true},
                      TLimitCase{"FourGiBExactly", 4096, 4096 * MiB - 1000, 1000, false},
                      TLimitCase{"FourGiBOneOver", 4096, 4096 * MiB - 1000, 1001, true},
                      TLimitCase{"TenThousandMBExactly", 10000, 10000 * MiB - 5, 5, false},
                      TLimitCase{"NegativeSizeHasNoLimit", -1, 1ull << 40, 100, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------- files by time

// The record clock moves by whole seconds from a start the test knows.
class FileTimeTest : public IntakeTest {
protected:
    // Takes the real time as Start and freezes the record clock there, so SetClock moves it by
    // exact seconds.
    void SetUp() override {
        IntakeTest::SetUp();
        Start = std::time(nullptr);
        SetClock(0);
        SetRecordClock(&FrozenClock);
    }
    // Freezes the clock at local Start plus the offset; a negative offset sets the clock back.
    void SetClock(long offsetSeconds) {
        const std::time_t when = Start + offsetSeconds;
        std::tm local{};
        localtime_r(&when, &local);
        SetFrozenTime(local);
    }
    std::time_t Start = 0;
};

struct TTimeStep {
    long Seconds;             // record clock, from the start of recording
    bool KeyFrame;            // a start point (only these switch)
    size_t FilesAfter;        // recording files on D after the packet
};

struct TTimeCase {
    const char* Name;
    // Minutes per file; 0 turns the time switch off.
    int32_t PackageMinutes;
    std::vector<TTimeStep> Steps;
};

class FileTimeCaseTest : public FileTimeTest, public ::testing::WithParamInterface<TTimeCase> {};

TEST_P(FileTimeCaseTest, ANewFileStartsAtTheFirstKeyFrameAfterTheInterval) {
    const TTimeCase& row = GetParam();
    EditConfig([&](TConfig& c) { c.PackageMinutes = row.PackageMinutes; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, HeaderPacket(40));
    uint32_t seed = 10;
    for (const TTimeStep& step : row.Steps) {
        // Set before the packet, so the recorder reads this time when it handles that packet.
        SetClock(step.Seconds);
        // The seed only varies the content; every packet is 100 bytes.
        Board.Deliver(0, step.KeyFrame ? KeyPacket(100, ++seed) : PFramePacket(100, ++seed));
        EXPECT_EQ(RecordingFiles('D').size(), step.FilesAfter) << "at " << step.Seconds << " s";
    }
}

// TwoMinutes: the key frame at 119 s stays, and the P frame at 120 s cannot switch. The key frame
// at 121 s switches. That file began at 121 s, so 240 s is only 119 s in and stays, and 241 s
// switches.
INSTANTIATE_TEST_SUITE_P(
    Intervals, FileTimeCaseTest,
    ::testing::Values(
        TTimeCase{"TwoMinutes", 2, {{119, true, 1}, {120, false, 1}, {121, true, 2}, {240, true, 2}, {241, true, 3}}},
        TTimeCase{"OffByDefault", 0, {{3600, true, 1}, {86400, true, 1}}},
        // Set back an hour: neither a file at once nor one running an hour
        // longer; the interval counts again from the new time.
        TTimeCase{"ClockSetBack", 2, {{60, true, 1}, {-3600, true, 1}, {-3600 + 119, true, 1},
                                      {-3600 + 120, true, 2}}},
        // Set forward past the interval: the next key frame switches once.
        TTimeCase{"ClockSetForward", 2, {{3600, true, 2}, {3601, true, 2}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FileTimeTest, WithoutTheSizeLimitOnlyTimeAndRoomSwitch) {
    EditConfig([](TConfig& c) {
        c.Dsp[0].MaxFileSize = 1;
        // With LimitFileSize off, a count of 5 MiB passes the 1 MB limit without a switch.
        c.Dsp[0].LimitFileSize = false;
        c.PackageMinutes = 2;
    });
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, HeaderPacket(40));
    SetFileBytes(0, 5 * MiB);
    Board.Deliver(0, KeyPacket(10, 1));
    EXPECT_EQ(RecordingFiles('D').size(), 1u);
    // 120 s after the file began, the interval is due and the key frame switches.
    SetClock(120);
    Board.Deliver(0, KeyPacket(10, 2));
    EXPECT_EQ(RecordingFiles('D').size(), 2u);
    EXPECT_EQ(FileBytesOf(0), 40u + 10u);
}

TEST_F(FileTimeTest, SizeAndTimeTogetherSwitchOnWhicheverComesFirst) {
    EditConfig([](TConfig& c) {
        c.Dsp[0].MaxFileSize = 1;
        c.PackageMinutes = 2;
    });
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, HeaderPacket(40));
    // The count sits at exactly 1 MiB, so the 10-byte key frame at 10 s passes the limit.
    SetFileBytes(0, MiB);
    SetClock(10);
    Board.Deliver(0, KeyPacket(10, 1));  // size first
    EXPECT_EQ(RecordingFiles('D').size(), 2u);
    SetClock(10 + 120);
    Board.Deliver(0, KeyPacket(10, 2));  // then two minutes of the new file
    // The second file began at 10 s, so 130 s is its 120th second.
    EXPECT_EQ(RecordingFiles('D').size(), 3u);
}

// ------------------------------------------------------------ drive space

struct TDriveCase {
    const char* Name;
    std::optional<int64_t> RecordDriveFreeMB;  // nothing: the query fails
    bool Switches;
};

class DriveLowTest : public IntakeTest, public ::testing::WithParamInterface<TDriveCase> {};

TEST_P(DriveLowTest, SwitchesWhenTheRecordDriveHas800MBOrLess) {
    ASSERT_TRUE(StartRecording(*Table, 0));  // on D
    if (GetParam().RecordDriveFreeMB) {
        SetFreeMB('D', *GetParam().RecordDriveFreeMB);
    } else {
        // nullopt makes the space query fail, and a failed query counts as no room.
        SetDriveSpaceOverride('D', std::nullopt);
    }
    Board.Deliver(0, KeyPacket(10, 1));
    // A switch opens a new file on E; D's first file stays where it is.
    EXPECT_EQ(RecordingFiles('E').size(), GetParam().Switches ? 1u : 0u);
    EXPECT_EQ(RecordingFiles('D').size(), 1u);
    std::lock_guard lock(Table->Channel[0].Lock);
    EXPECT_EQ(Table->Channel[0].RecordDrive, GetParam().Switches ? 'E' : 'D');
}

INSTANTIATE_TEST_SUITE_P(
    Space, DriveLowTest,
    ::testing::Values(TDriveCase{"Exactly800", 800, true}, TDriveCase{"Above800", 801, false},
                      TDriveCase{"QueryFails", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// ----------------------------------------------------------- read results

TEST_F(IntakeTest, ResultMinus2WithAHeaderKeepsTheHeaderAndWritesButMakesNoSwitchTest) {
    EditConfig([](TConfig& c) { c.Dsp[0].MaxFileSize = 1; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    // The count is past the 1 MB limit, yet a header packet with result -2 opens no new file and
    // is appended: 2 MiB + 40.
    SetFileBytes(0, 2 * MiB);
    TFakePacket header = HeaderPacket(40);
    header.Result = -2;
    Board.Deliver(0, header);

    EXPECT_EQ(HeaderLengthOf(0), 40);
    EXPECT_EQ(FileBytesOf(0), 2 * MiB + 40);
    StopRecording(*Table, 0);
    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadAll(files[0]), Cat({&header.Bytes, &EndMarkBytes}));
}

struct TDropCase {
    const char* Name;
    // The read result the fake board returns with the packet.
    int32_t Result;
    // A length the read reports in place of the real one; nothing means the real length.
    std::optional<int32_t> ReportedLength;
    size_t Length;
    // Whether the packet is counted and written.
    bool Kept;
};

class ReadResultTest : public IntakeTest, public ::testing::WithParamInterface<TDropCase> {};

TEST_P(ReadResultTest, CountsAndWritesOnlyWhatCanBeTrusted) {
    const TDropCase& row = GetParam();
    EditConfig([](TConfig& c) { c.CheckDspStatus = true; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    TFakePacket packet = MakePacket(TM_PACKET_P_FRAME, row.Result, row.Length, 11);
    packet.ReportedLength = row.ReportedLength;
    Board.Deliver(0, packet);

    EXPECT_EQ(FileBytesOf(0), row.Kept ? row.Length : 0u);
    {
        std::lock_guard lock(Table->Channel[0].Lock);
        // With CheckDspStatus on, LatestData holds the start of the last kept packet; a dropped
        // packet leaves it zero.
        const uint8_t* latest = Table->Channel[0].LatestData();
        EXPECT_EQ(latest[0], row.Kept && row.Length > 0 ? packet.Bytes[0] : 0);
    }
    StopRecording(*Table, 0);
    const auto bytes = ReadAll(RecordingFiles('D').at(0));
    EXPECT_EQ(bytes.size(), (row.Kept ? row.Length : 0) + 4);
}

// Only -1 drops a packet for its result alone. A reported length below zero or above the room
// drops it whatever the result: WholeRoom keeps 500,000 bytes, and 500,001 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Results, ReadResultTest,
    ::testing::Values(TDropCase{"NothingRead", -1, std::nullopt, 100, false},
                      TDropCase{"OtherNegativeIsKept", -7, std::nullopt, 100, true},
                      TDropCase{"WholeRoom", -2, std::nullopt, 500000, true},
                      TDropCase{"EmptyPacket", -2, std::nullopt, 0, true},
                      TDropCase{"NegativeLength", -2, -5, 100, false},
                      TDropCase{"LengthOverTheRoom", -2, 500001, 100, false},
                      TDropCase{"HugeLength", 0, INT32_MAX, 100, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// --------------------------------------------------------- watchdog copy

TEST_F(IntakeTest, LatestDataGetsEachPacketAtItsStartOnlyWithCheckDspStatus) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    // CheckDspStatus is still off, so no copy is made and the watch area stays zero.
    Board.Deliver(0, PFramePacket(100, 1));
    {
        std::lock_guard lock(Table->Channel[0].Lock);
        const std::vector<uint8_t> zero(WatchAreaBytes, 0);
        EXPECT_EQ(std::memcmp(Table->Channel[0].LatestData(), zero.data(), WatchAreaBytes), 0);
    }

    // Changed between packets; the very next packet already sees the new setting.
    EditConfig([](TConfig& c) { c.CheckDspStatus = true; });
    const TFakePacket longer = PFramePacket(100, 2), shorter = PFramePacket(30, 3);
    Board.Deliver(0, longer);
    Board.Deliver(0, shorter);
    std::lock_guard lock(Table->Channel[0].Lock);
    const uint8_t* latest = Table->Channel[0].LatestData();
    // The shorter packet overwrites only its 30 bytes. Bytes 30 to 99 still hold the longer
    // packet's, and byte 100 was never written.
    EXPECT_EQ(std::memcmp(latest, shorter.Bytes.data(), 30), 0);
    EXPECT_EQ(std::memcmp(latest + 30, longer.Bytes.data() + 30, 70), 0);
    EXPECT_EQ(latest[100], 0);
}

// ------------------------------------------------------------- I-frames

TEST_F(IntakeTest, AnIFrameGoesAfterTheHeaderIntoItsOwnFileAndIntoTheRecording) {
    EditConfig([](TConfig& c) { c.CaptureFrameDir = "E:\\Captures\\Frames"; });
    // A frozen clock puts both captures in the same second, so the second name gets _2.
    SetRecordClock(&FrozenClock);
    ASSERT_TRUE(StartRecording(*Table, 1));
    const TFakePacket header = HeaderPacket(40);
    const TFakePacket first = MakePacket(TM_PACKET_IFRAME, TM_READ_START_POINT, 1000, 5);
    const TFakePacket second = MakePacket(TM_PACKET_IFRAME, TM_READ_START_POINT, 900, 6);
    Board.Deliver(1, header);
    Board.Deliver(1, first);
    Board.Deliver(1, second);  // the same second: a second file, the first kept
    StopRecording(*Table, 1);

    // The same stamp text the capture names use, built from the frozen time.
    const std::string stamp = DateTextAt(1, FrozenClock());
    const auto folder = DriveFolder('E') / "Captures" / "Frames";
    // Each capture file is the header followed by one I-frame, with no end mark.
    EXPECT_EQ(ReadAll(folder / ("CaptureIframe_1_" + stamp + ".MPG")),
              Cat({&header.Bytes, &first.Bytes}));
    EXPECT_EQ(ReadAll(folder / ("CaptureIframe_1_" + stamp + "_2.MPG")),
              Cat({&header.Bytes, &second.Bytes}));
    EXPECT_EQ(ReadAll(RecordingFiles('D').at(0)),
              Cat({&header.Bytes, &first.Bytes, &second.Bytes, &EndMarkBytes}));
}

TEST_F(IntakeTest, AnIFrameWhoseFileCannotBeCreatedIsStillRecorded) {
    // Q is not mapped, so the capture file cannot be created.
    EditConfig([](TConfig& c) { c.CaptureFrameDir = "Q:\\Nowhere"; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    const TFakePacket frame = MakePacket(TM_PACKET_IFRAME, TM_READ_START_POINT, 500, 5);
    Board.Deliver(0, frame);
    StopRecording(*Table, 0);
    EXPECT_EQ(ReadAll(RecordingFiles('D').at(0)), Cat({&frame.Bytes, &EndMarkBytes}));
    // The failed capture shows the user no error.
    EXPECT_TRUE(Port.ErrorTexts().empty());
}

// --------------------------------------------------------------- motion

struct TMotionCase {
    const char* Name;
    std::array<int32_t, 4> Results;
    bool Motion;
};

class MotionTest : public IntakeTest, public ::testing::WithParamInterface<TMotionCase> {};

TEST_P(MotionTest, TheSumDecidesTheFlagAndAFoundMotionFlushesTheHistory) {
    EditConfig([](TConfig& c) {
        c.Dsp[0].IsMotion = true;
        // The sensitivity passed on to the analyser, checked in its logged arguments below.
        c.Dsp[0].Alarm_Sensetive = 7;
    });
    ASSERT_TRUE(StartRecording(*Table, 0));
    const TFakePacket header = HeaderPacket(40);
    const TFakePacket arming = PFramePacket(50, 1);  // no key frame before it: never kept
    const TFakePacket key = KeyPacket(60, 2), p1 = PFramePacket(70, 3), p2 = PFramePacket(80, 4);
    TFakePacket motion = MakePacket(TM_PACKET_MOTION, TM_READ_CONTINUING, 32, 5);
    for (const auto* packet : {&header, &arming, &key, &p1, &p2}) Board.Deliver(0, *packet);

    // One result set for the one motion packet.
    Board.QueueMotionResults(0, {GetParam().Results});
    const int repaintsBefore = Port.Repaints;
    // Starts from the opposite flag, so the test sees the packet set it in both directions.
    Table->Channel[0].MotionFlag = !GetParam().Motion;
    Board.Deliver(0, motion);
    EXPECT_EQ(Table->Channel[0].MotionFlag, GetParam().Motion);
    // Exactly one repaint per motion packet, whatever the result.
    EXPECT_EQ(Port.Repaints - repaintsBefore, 1);

    const auto analyses = Board.CallsNamed("MotionAnalyzer");
    ASSERT_EQ(analyses.size(), 1u);
    EXPECT_EQ(analyses[0].Args, (std::vector<int64_t>{TFakeBoard::HandleOf(0), 7}));

    StopRecording(*Table, 0);
    if (GetParam().Motion) {
        // History from the key frame on, then the motion packet in the
        // post-alarm span.
        EXPECT_EQ(ReadAll(RecordingFiles('D').at(0)), Cat({&header.Bytes, &key.Bytes, &p1.Bytes, &p2.Bytes,
                                                           &motion.Bytes, &EndMarkBytes}));
    } else {
        // No picture reached the file: it is not left behind.
        EXPECT_TRUE(RecordingFiles('D').empty());
    }
}

// SumPast32Bits: 2 * INT32_MAX only counts as 0 or more when the sum is taken wider than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Sums, MotionTest,
    ::testing::Values(TMotionCase{"SumZero", {0, 0, 0, 0}, true},
                      TMotionCase{"SumMinusOne", {-1, 0, 0, 0}, false},
                      TMotionCase{"AllMinusOne", {-1, -1, -1, -1}, false},
                      TMotionCase{"MixedPositive", {-1, -1, -1, 5}, true},
                      TMotionCase{"SumPast32Bits", {INT32_MAX, INT32_MAX, 0, 0}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Motion that only raises the alarm: the flag and its event, nothing written.
TEST_F(IntakeTest, WithoutAlarmRecordingMotionWritesNothing) {
    EditConfig([](TConfig& c) {
        c.Dsp[0].IsMotion = true;
        c.Dsp[0].AlarmRecord = false;
    });
    ASSERT_TRUE(StartRecording(*Table, 0));
    const TFakePacket header = HeaderPacket(40);
    // The header, a P frame, a key frame and another P frame fill the history before the motion.
    for (const TFakePacket& packet : {header, PFramePacket(50, 1), KeyPacket(60, 2), PFramePacket(70, 3)}) Board.Deliver(0, packet);
    Board.QueueMotionResults(0, {{0, 0, 0, 0}});
    Board.Deliver(0, MakePacket(TM_PACKET_MOTION, TM_READ_CONTINUING, 32, 5));
    EXPECT_TRUE(Table->Channel[0].MotionFlag);
    // Even with the flag up, this P frame is not written, because AlarmRecord is off.
    Board.Deliver(0, PFramePacket(80, 6));
    StopRecording(*Table, 0);
    // Nothing but the header was written: no file is left behind.
    EXPECT_TRUE(RecordingFiles('D').empty());
}

// Pre-record: the history written at motion reaches back the set seconds
// (5 without pre-record) and the second motion takes to be found, from the
// key frame at or before that (so at most one key interval more).
struct TPreRecordCase {
    const char* Name;
    bool PreRecord;
    int32_t Seconds;
    size_t FewestFrames;  // written before the motion packet
    size_t MostFrames;
};

class PreRecordTest : public IntakeTest, public ::testing::WithParamInterface<TPreRecordCase> {};

TEST_P(PreRecordTest, TheHistoryCoversTheSetSeconds) {
    const TPreRecordCase& row = GetParam();
    EditConfig([&](TConfig& c) {
        c.Dsp[0].IsMotion = true;
        // 25 frames a second, the rate the loop below delivers.
        c.Dsp[0].FrameRate = 25;
        c.Dsp[0].PreRecord = row.PreRecord;
        c.Dsp[0].PreRecordSeconds = row.Seconds;
    });
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, HeaderPacket(40));
    // 60 s at 25 frames a second, a key frame every second, each packet
    // with its time (delivered much faster than that).
    for (uint32_t frame = 0; frame < 60 * 25; ++frame)
        Board.Deliver(0, WithPackClock(frame % 25 == 0 ? KeyPacket(400, frame) : PFramePacket(100, frame),
                                       uint64_t{frame} * 3600));
    // The motion comes after all 60 seconds of history.
    Board.QueueMotionResults(0, {{0, 0, 0, 0}});
    Board.Deliver(0, MakePacket(TM_PACKET_MOTION, TM_READ_CONTINUING, 32, 99999));
    StopRecording(*Table, 0);
    // History older than the window is not written, so the file size shows how far back the window
    // reached.
    const uint64_t written = std::filesystem::file_size(RecordingFiles('D').at(0));
    // header 40, end mark 4, motion 32; each second is one key of 400 and 24 P of 100.
    const uint64_t frameBytes = written - 40 - 4 - 32;
    // Each second is 2800 bytes. For example, 16,800 frame bytes give 6 seconds, or 150 frames,
    // inside Off's range of 150 to 175.
    const uint64_t seconds = frameBytes / (400 + 24 * 100);
    EXPECT_EQ(frameBytes % (400 + 24 * 100), 0u) << "whole seconds from a key frame";
    EXPECT_GE(seconds * 25, row.FewestFrames);
    EXPECT_LE(seconds * 25, row.MostFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, PreRecordTest,
    ::testing::Values(TPreRecordCase{"Off", false, 30, 6 * 25, 7 * 25},
                      TPreRecordCase{"ThirtySeconds", true, 30, 31 * 25, 32 * 25},
                      TPreRecordCase{"FiveSeconds", true, 5, 6 * 25, 7 * 25}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(IntakeTest, AnAnalyserThatLeavesItsResultsUntouchedMeansNoMotion) {
    // A copy of the board's functions whose analyser returns without writing any results.
    TTmSdkFunctions functions = Board.Functions();
    functions.MotionAnalyzer = [](TMChannelHandle, const void*, int32_t, int32_t*) { return 0; };
    TTmSdk silent(functions);
    // A second table on that SDK, with one channel that borrows the main table's first handle.
    TChannelTable table(silent, Port);
    table.ChannelCount = 1;
    table.ChannelHandle[0] = Table->ChannelHandle[0];
    // Starts from motion, so a dropped flag shows that untouched results count as no motion.
    table.Channel[0].MotionFlag = true;
    // Routes the board's callback to the second table; the last line points it back at Table so
    // TearDown finds the usual target.
    Board.RegisterStreamReadCallback(&StreamReadCallback, &table);
    Board.Deliver(0, MakePacket(TM_PACKET_MOTION, TM_READ_CONTINUING, 32, 5));
    EXPECT_FALSE(table.Channel[0].MotionFlag);
    Board.RegisterStreamReadCallback(&StreamReadCallback, Table.get());
}

// ------------------------------------------------------- robustness

TEST_F(IntakeTest, AnAssertionFailureLosesOnlyItsOwnPacket) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    // The next read throws the assertion failure; the packet that read would carry is lost.
    Board.ThrowOnNextRead(
        0, std::make_exception_ptr(TAssertionFailure("Unit/AlarmFile", 1, "UsedBytes >= 0")));
    Board.Deliver(0, PFramePacket(100, 1));
    const TFakePacket next = PFramePacket(50, 2);
    Board.Deliver(0, next);
    StopRecording(*Table, 0);
    // Only the second packet reaches the file.
    EXPECT_EQ(ReadAll(RecordingFiles('D').at(0)), Cat({&next.Bytes, &EndMarkBytes}));
}

TEST_F(IntakeTest, ACallForAChannelOutsideTheTableOrWithoutContextIsIgnored) {
    // Each index below zero or beyond the table returns 0 without touching a channel.
    for (int32_t channel : {-1, 16, 1000, INT32_MIN}) {
        EXPECT_EQ(StreamReadCallback(channel, Table.get()), 0) << channel;
    }
    EXPECT_EQ(StreamReadCallback(0, nullptr), 0);
    Board.CallCallback(0);  // no packet pending: the read gives -1
    EXPECT_EQ(FileBytesOf(0), 0u);
}

TEST_F(IntakeTest, AChannelThatIsNotRecordingOpensNoFile) {
    EditConfig([](TConfig& c) { c.Dsp[0].MaxFileSize = 1; });
    // The count is past the limit, but the channel is not recording, so the key frame opens
    // nothing.
    SetFileBytes(0, 2 * MiB);
    Board.Deliver(0, KeyPacket(100, 1));
    Board.Deliver(0, HeaderPacket(40));
    EXPECT_TRUE(AllRecordingFiles().empty());
    EXPECT_EQ(FileHandleOf(0), -1);
    // The header is still kept while the channel is not recording.
    EXPECT_EQ(HeaderLengthOf(0), 40);
}

// ------------------------------------------- recording without a file

TEST_F(IntakeTest, ALowDriveLeavesTheChannelWithoutAFileUntilADriveHasRoomAgain) {
    EditConfig([](TConfig& c) { c.Dsp[0].EndDrive = 'D'; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    const TFakePacket header = HeaderPacket(40), k1 = KeyPacket(100, 1);
    Board.Deliver(0, header);
    Board.Deliver(0, k1);

    SetFreeMB('D', 700);
    Board.Deliver(0, KeyPacket(100, 2));  // switch due, no drive: no file
    EXPECT_EQ(FileHandleOf(0), -1);
    // The channel still counts as recording although it has no file.
    EXPECT_TRUE(Table->Channel[0].Recording);
    Board.Deliver(0, PFramePacket(100, 3));  // counted, written nowhere
    Board.Deliver(0, KeyPacket(100, 4));     // retried, still no room
    EXPECT_EQ(FileHandleOf(0), -1);
    // Only the first file exists on D; the retries made none.
    EXPECT_EQ(RecordingFiles('D').size(), 1u);

    SetFreeMB('D', 900);
    const TFakePacket resumed = KeyPacket(100, 5);
    Board.Deliver(0, resumed);
    EXPECT_NE(FileHandleOf(0), -1);
    // The new file holds the header copy and the resumed key frame: 40 + 100.
    EXPECT_EQ(FileBytesOf(0), 140u);
    StopRecording(*Table, 0);

    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadAll(files[0]), Cat({&header.Bytes, &k1.Bytes, &EndMarkBytes}));
    EXPECT_EQ(ReadAll(files[1]), Cat({&header.Bytes, &resumed.Bytes, &EndMarkBytes}));
    // Having no drive with room is not shown to the user as an error.
    EXPECT_TRUE(Port.ErrorTexts().empty());
}

}  // namespace
}  // namespace talvane::test
