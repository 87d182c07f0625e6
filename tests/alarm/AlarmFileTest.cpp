#include "Unit/AlarmFile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/Assertion.h"
#include "platform/MessageBox.h"

namespace talvane {
namespace {

constexpr int32_t StartPoint = 0;     // read result of header and key-frame packets
constexpr int32_t NotStartPoint = -2;  // every other packet

// The bytes of packet number `index`: its number, then a pattern, so any
// packet out of place or cut short shows in the file.
std::string PacketBytes(int index, int size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(index * 131 + i * 7 + (i >> 8));
    std::memcpy(bytes.data(), &index, std::min<size_t>(sizeof(index), bytes.size()));
    return bytes;
}

// A buffer writing into a real temporary file, and the packets it was fed.
class AlarmFileTest : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/talvane-alarm-XXXXXX";
        File = mkstemp(name);
        ASSERT_GE(File, 0);
        unlink(name);
        Buffer.Reset();
        Buffer.SetLimits(5000, 100);
    }
    void TearDown() override { close(File); }

    // Packet `index` of `size` bytes at `timeMs` (default: 40 ms a packet).
    void Add(int index, int size = 100, int32_t kind = 1, int32_t result = NotStartPoint, int64_t timeMs = -1) {
        if (index >= static_cast<int>(Sent.size())) Sent.resize(index + 1);
        Sent[index] = PacketBytes(index, size);
        Buffer.AddPacket(File, reinterpret_cast<const uint8_t*>(Sent[index].data()), size, kind, result,
                         timeMs >= 0 ? timeMs : int64_t{index} * 40);
    }

    std::string Written() const {
        std::string bytes;
        char chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t n = pread(File, chunk, sizeof(chunk), at);
            if (n <= 0) break;
            bytes.append(chunk, static_cast<size_t>(n));
            at += n;
        }
        return bytes;
    }

    std::string Packets(std::initializer_list<int> indices) const {
        std::string bytes;
        for (const int index : indices) bytes += Sent.at(index);
        return bytes;
    }
    std::string PacketRange(int first, int last) const {
        std::string bytes;
        for (int index = first; index <= last; ++index) bytes += Sent.at(index);
        return bytes;
    }

    int File = -1;
    TAlarmFile Buffer;
    std::vector<std::string> Sent;
};

TEST_F(AlarmFileTest, NewBufferIsArmedAndEmpty) {
    TAlarmFile fresh;
    EXPECT_TRUE(fresh.HasStorage());
    EXPECT_EQ(fresh.CapacityBytes(), 524288);
    EXPECT_TRUE(fresh.IsBuffering());
    EXPECT_FALSE(fresh.ContinuesFile());
    EXPECT_EQ(fresh.UsedByteCount(), 0);
    EXPECT_EQ(fresh.BufferedUnitCount(), 0);
    EXPECT_EQ(fresh.PreRecordMilliseconds(), 0);
    EXPECT_EQ(fresh.PostSpanUnits(), 0);
}

TEST_F(AlarmFileTest, NothingIsKeptBeforeTheFirstStartPoint) {
    Add(1, 100, 2);              // follows a key frame nobody has: never decodable
    Add(2, 100, 2);
    Add(3, 100, 1, StartPoint);  // kept, and all after it
    Add(4, 100, 2);
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(Buffer.BufferedUnitCount(), 2);
    EXPECT_EQ(Buffer.UsedByteCount(), 2 * 116);
    Buffer.Flush(File);
    EXPECT_EQ(Written(), Packets({3, 4}));
}

TEST_F(AlarmFileTest, ResetEmptiesTheRingAndKeepsTheLimits) {
    Buffer.SetLimits(7000, 90);
    Add(1, 100, 1, StartPoint);
    for (int i = 2; i <= 10; ++i) Add(i);
    Buffer.Reset();
    EXPECT_EQ(Buffer.UsedByteCount(), 0);
    EXPECT_EQ(Buffer.BufferedUnitCount(), 0);
    EXPECT_TRUE(Buffer.IsBuffering());
    EXPECT_FALSE(Buffer.ContinuesFile());
    EXPECT_EQ(Buffer.PreRecordMilliseconds(), 7000);
    EXPECT_EQ(Buffer.PostSpanUnits(), 90);
}

// --- Every moment of motion reaches the file ---------------------------------

// A camera at 25 fps: a frame packet every 40 ms (a key frame, read result
// 0, every KeyEvery frames; else a P frame) and after every 5th frame a
// motion packet, as the boards send them. While a burst of motion lasts,
// each motion packet raises the alarm before it is added, as the recorder
// does. The oracle: from the first alarm of a burst back by the history,
// on to the post-alarm span after its last alarm, every packet is in the
// file; every stretch of the file begins at a key frame and reaches back
// no more than one key-frame interval before what was asked.
struct TBurst {
    double From;  // seconds
    double To;
};

struct TMotionCase {
    const char* Name;
    int KeyEvery;    // frames
    int HistoryMs;   // history kept before an alarm
    std::vector<TBurst> Bursts;
    double Seconds;  // of stream
};

void PrintTo(const TMotionCase& c, std::ostream* os) { *os << c.Name; }

struct TScriptPacket {
    int64_t TimeMs;
    bool Start;
    bool Alarm;
};

class MotionTable : public AlarmFileTest, public testing::WithParamInterface<TMotionCase> {
protected:
    // The packet numbers in the file, in file order; fails on bytes that are
    // not whole packets as sent.
    std::vector<int> PacketsInFile() const {
        const std::string bytes = Written();
        std::vector<int> indices;
        size_t at = 0;
        while (at < bytes.size()) {
            int index = -1;
            if (bytes.size() - at < sizeof index) break;
            std::memcpy(&index, bytes.data() + at, sizeof index);
            if (index < 0 || index >= static_cast<int>(Sent.size()) ||
                bytes.compare(at, Sent[index].size(), Sent[index]) != 0) {
                ADD_FAILURE() << "bytes at " << at << " are no packet as sent";
                break;
            }
            indices.push_back(index);
            at += Sent[index].size();
        }
        return indices;
    }
};

TEST_P(MotionTable, EveryMomentOfMotionIsInTheFile) {
    const TMotionCase& c = GetParam();
    constexpr int PostSpan = 100;
    Buffer.SetLimits(c.HistoryMs, PostSpan);
    std::vector<TScriptPacket> script;
    const int frames = static_cast<int>(c.Seconds * 25);
    auto inBurst = [&](int64_t ms) {
        for (const TBurst& burst : c.Bursts)
            if (ms >= burst.From * 1000 && ms <= burst.To * 1000) return true;
        return false;
    };
    for (int frame = 0; frame < frames; ++frame) {
        const int64_t ms = int64_t{frame} * 40;
        const bool key = frame % c.KeyEvery == 0;
        script.push_back({ms, key, false});
        Add(static_cast<int>(script.size()) - 1, 1500 + frame % 7 * 100, key ? 1 : 2,
            key ? StartPoint : NotStartPoint, ms);
        if (frame % 5 == 4) {
            const bool alarm = inBurst(ms);
            if (alarm) Buffer.Flush(File);
            script.push_back({ms, false, alarm});
            Add(static_cast<int>(script.size()) - 1, 60, 4096, NotStartPoint, ms);
        }
    }

    // What must be there: per alarm, the history before it and the span after.
    std::vector<bool> needed(script.size(), false);
    std::vector<int> firstAsked(script.size(), -1);  // the earliest packet asked for with it
    for (size_t i = 0; i < script.size(); ++i) {
        if (!script[i].Alarm) continue;
        size_t from = i;
        while (from > 0 && script[from - 1].TimeMs >= script[i].TimeMs - c.HistoryMs) --from;
        for (size_t k = from; k < std::min(script.size(), i + PostSpan); ++k) {
            needed[k] = true;
            if (firstAsked[k] == -1) firstAsked[k] = static_cast<int>(from);
        }
    }
    const std::vector<int> inFile = PacketsInFile();
    std::vector<bool> written(script.size(), false);
    for (size_t n = 0; n < inFile.size(); ++n) {
        written[inFile[n]] = true;
        ASSERT_TRUE(n == 0 || inFile[n] > inFile[n - 1]) << "packet " << inFile[n] << " out of order";
        const bool startsStretch = n == 0 || inFile[n] != inFile[n - 1] + 1;
        if (!startsStretch) continue;
        EXPECT_TRUE(script[inFile[n]].Start)
            << "a stretch begins at " << script[inFile[n]].TimeMs << " ms without its key frame";
    }
    int missing = 0;
    int64_t firstMissingMs = -1;
    for (size_t i = 0; i < script.size(); ++i) {
        if (needed[i] && !written[i]) {
            if (missing++ == 0) firstMissingMs = script[i].TimeMs;
        }
    }
    EXPECT_EQ(missing, 0) << "packets of motion not in the file, the first at " << firstMissingMs << " ms";
    // No more history than one key-frame interval before what was asked.
    for (size_t n = 0; n < inFile.size(); ++n) {
        if (n > 0 && inFile[n] == inFile[n - 1] + 1) continue;
        size_t k = static_cast<size_t>(inFile[n]);
        while (k < script.size() && !needed[k]) ++k;
        ASSERT_LT(k, script.size()) << "a stretch with nothing asked for in it";
        EXPECT_LE(script[firstAsked[k]].TimeMs - script[inFile[n]].TimeMs, int64_t{c.KeyEvery} * 40)
            << "the stretch at " << script[inFile[n]].TimeMs << " ms reaches back too far";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AlarmFile, MotionTable,
    testing::Values(
        TMotionCase{"KeyEvery25", 25, 6000, {{3, 5}, {20, 22}}, 30},
        TMotionCase{"KeyEvery100", 100, 6000, {{3, 5}, {20, 22}}, 30},
        TMotionCase{"KeyEvery200", 200, 6000, {{3, 5}, {20, 22}}, 30},
        TMotionCase{"KeyEvery200LaterFirstBurst", 200, 6000, {{8, 10}, {20, 22}}, 30},
        TMotionCase{"KeyEvery250", 250, 6000, {{3, 5}, {20, 22}}, 30},
        TMotionCase{"BurstAtCaptureStart", 200, 6000, {{0, 2}}, 15},
        TMotionCase{"ShortBurst", 200, 6000, {{10, 11}}, 20},
        TMotionCase{"LongBurst", 200, 6000, {{5, 65}}, 75},
        TMotionCase{"BurstsOneSecondApart", 200, 6000, {{10, 12}, {13, 15}}, 25},
        TMotionCase{"BurstsFiveSecondsApart", 200, 6000, {{10, 12}, {17, 19}}, 30},
        TMotionCase{"BurstsFifteenSecondsApart", 200, 6000, {{10, 12}, {27, 29}}, 40},
        TMotionCase{"LongHistory", 250, 31000, {{40, 42}}, 50},
        TMotionCase{"ManyBursts", 25, 6000, {{2, 3}, {6, 6.5}, {9, 15}, {22, 23}, {24, 24.2}}, 30}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The post-alarm span -----------------------------------------------------

TEST_F(AlarmFileTest, AfterAnAlarmTheNextHundredUnitsGoStraightToTheFile) {
    Add(1, 100, 1, StartPoint);
    Buffer.Flush(File);
    EXPECT_FALSE(Buffer.IsBuffering());
    EXPECT_EQ(Buffer.PostUnitCount(), 100);
    // 34 packets of kind 4: after 33 one unit is left, so the 34th still goes.
    for (int i = 2; i <= 35; ++i) Add(i, 64, 4);
    EXPECT_TRUE(Buffer.IsBuffering());
    // Kept again, joined to the file: an alarm now writes on without a gap.
    Add(36, 64, 2);
    Add(37, 64, 2);
    EXPECT_EQ(Written(), Packets({1}) + PacketRange(2, 35));
    EXPECT_TRUE(Buffer.ContinuesFile());
    EXPECT_EQ(Buffer.BufferedUnitCount(), 2);
    Buffer.Flush(File);
    EXPECT_EQ(Written(), Packets({1}) + PacketRange(2, 37));
}

TEST_F(AlarmFileTest, AnAlarmDuringThePostAlarmSpanStartsItAgain) {
    Add(1, 100, 1, StartPoint);
    Buffer.Flush(File);
    for (int i = 2; i <= 60; ++i) Add(i);
    ASSERT_EQ(Buffer.PostUnitCount(), 41);
    Buffer.Flush(File);
    EXPECT_EQ(Buffer.PostUnitCount(), 100);
    for (int i = 61; i <= 160; ++i) Add(i);
    EXPECT_EQ(Written(), PacketRange(1, 160));
}

TEST_F(AlarmFileTest, AnAlarmBeforeAnyKeyFrameWritesFromTheFirstOne) {
    Add(1, 100, 2);  // nothing to decode it from
    Buffer.Flush(File);
    Add(2, 100, 2);
    Add(3, 100, 1, StartPoint);
    Add(4, 100, 2);
    EXPECT_EQ(Written(), Packets({3, 4}));
}

// History older than it needs to be goes; history it needs stays, and it
// always begins at a key frame.
TEST_F(AlarmFileTest, TheRingKeepsTheNewestKeyFrameBeforeTheHistory) {
    Buffer.SetLimits(1000, 100);
    // Key frames at 0, 800 and 1600 ms; packets every 40 ms up to 2000 ms.
    for (int i = 0; i <= 50; ++i) Add(i, 100, i % 20 == 0 ? 1 : 2, i % 20 == 0 ? StartPoint : NotStartPoint);
    // 2000 - 1000 = 1000 ms: the key frame at 800 ms is the newest before it.
    EXPECT_EQ(Buffer.BufferedUnitCount(), 51 - 20);
    Buffer.Flush(File);
    EXPECT_EQ(Written(), PacketRange(20, 50));
}

// --- Files end at a start point -------------------------------------------------

TEST_F(AlarmFileTest, HistoryThatContinuesAFileEndsItAndTheNextFileBeginsAtAKeyFrame) {
    char name[] = "/tmp/talvane-alarm-XXXXXX";
    const int next = mkstemp(name);
    ASSERT_GE(next, 0);
    unlink(name);
    Add(1, 100, 1, StartPoint);
    Buffer.Flush(File);
    for (int i = 2; i <= 101; ++i) Add(i);  // the span, then kept joined to the file
    Add(102);
    Add(103);
    ASSERT_TRUE(Buffer.IsBuffering());
    ASSERT_TRUE(Buffer.ContinuesFile());
    Buffer.EndFile(File);  // the recorder switches files at the next key frame
    EXPECT_EQ(Written(), PacketRange(1, 103));
    EXPECT_FALSE(Buffer.ContinuesFile());
    EXPECT_EQ(Buffer.UsedByteCount(), 0);

    // The new file's history starts at the key frame that opened it.
    Add(104, 100, 1, StartPoint);
    Add(105);
    Buffer.Flush(next);
    std::string inNext(2 * 100, '\0');
    ASSERT_EQ(pread(next, inNext.data(), inNext.size(), 0), 200);
    EXPECT_EQ(inNext, Packets({104, 105}));
    close(next);
}

TEST_F(AlarmFileTest, HistoryThatBeginsAtAKeyFrameWaitsForTheNextFile) {
    Add(1, 100, 1, StartPoint);
    Add(2);
    Buffer.EndFile(File);
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(Buffer.BufferedUnitCount(), 2);
}

struct TKindCase {
    const char* Name;
    int32_t Kind;
    int32_t Units;
};

// Test output names the row, not its bytes.
void PrintTo(const TKindCase& c, std::ostream* os) { *os << c.Name; }

class KindUnits : public AlarmFileTest, public testing::WithParamInterface<TKindCase> {};

TEST_P(KindUnits, AddsTheKindsFrameUnits) {
    Add(0, 10, 1, StartPoint);
    Add(1, 10, GetParam().Kind);
    EXPECT_EQ(Buffer.BufferedUnitCount(), 1 + GetParam().Units);
    EXPECT_EQ(TAlarmFile::FrameUnits(GetParam().Kind), GetParam().Units);
}

INSTANTIATE_TEST_SUITE_P(AlarmFile, KindUnits,
                         testing::Values(TKindCase{"KeyFrame", 1, 1}, TKindCase{"PFrame", 2, 1},
                                         TKindCase{"BBPGroup", 4, 3}, TKindCase{"Audio", 8, 1},
                                         TKindCase{"IFrameCapture", 512, 1},
                                         TKindCase{"Motion", 4096, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- Memory --------------------------------------------------------------------

// History the alarm needs is never dropped for want of room: the ring grows.
TEST_F(AlarmFileTest, TheRingGrowsToHoldTheHistoryItNeeds) {
    Buffer.SetLimits(6000, 100);
    // 8 s between key frames at 25 kB a frame: 5 MB of history.
    for (int i = 0; i < 250; ++i) Add(i, 25000, i % 200 == 0 ? 1 : 2, i % 200 == 0 ? StartPoint : NotStartPoint);
    EXPECT_GT(Buffer.CapacityBytes(), 5'000'000);
    EXPECT_EQ(Buffer.TakeCutPackets(), 0u);
    Buffer.Flush(File);
    EXPECT_TRUE(Written() == PacketRange(0, 249));
}

// At its bound the ring keeps the newest history that begins at a key
// frame and counts what it could not keep.
TEST_F(AlarmFileTest, AtItsBoundTheRingKeepsTheNewestFromAKeyFrameAndCountsTheRest) {
    Buffer.SetLimits(60000, 100);
    // 30 s of 200 kB frames (150 MB), a key frame every second.
    for (int i = 0; i < 750; ++i) Add(i, 200000, i % 25 == 0 ? 1 : 2, i % 25 == 0 ? StartPoint : NotStartPoint);
    EXPECT_EQ(Buffer.CapacityBytes(), TAlarmFile::MaxRingBytes);
    const uint64_t cut = Buffer.TakeCutPackets();
    EXPECT_GT(cut, 0u);
    EXPECT_EQ(cut % 25, 0u) << "whole key-frame intervals go";
    Buffer.Flush(File);
    const std::vector<int> first = {static_cast<int>(cut)};
    EXPECT_TRUE(Written() == PacketRange(static_cast<int>(cut), 749));
    EXPECT_LE(Written().size(), static_cast<size_t>(TAlarmFile::MaxRingBytes));
}

struct TWrapCase {
    const char* Name;
    int FirstSize;
    int FirstCount;
    int LastSize;
    int32_t WritePosAfter;
};

// Test output names the row, not its bytes.
void PrintTo(const TWrapCase& c, std::ostream* os) { *os << c.Name; }

class WrapTable : public AlarmFileTest, public testing::WithParamInterface<TWrapCase> {};

// A payload or an entry header that goes round the ring's end is written to
// the file in the order it arrived. The history is kept short, so the ring
// lets its oldest entries go rather than grow.
TEST_P(WrapTable, WrittenInArrivalOrder) {
    const auto& c = GetParam();
    Buffer.SetLimits(0, 100);
    // Packet 0 is the ring's first entry, at offset 0; every packet is a
    // start point, so each one lets the one before it go.
    for (int i = 0; i < c.FirstCount; ++i) Add(i, c.FirstSize, 1, StartPoint);
    Add(c.FirstCount, c.LastSize, 2, StartPoint);
    EXPECT_EQ(Buffer.WritePosition(), c.WritePosAfter);
    EXPECT_EQ(Buffer.CapacityBytes(), TAlarmFile::RingBytes);
    Buffer.Flush(File);
    EXPECT_EQ(Written(), Packets({c.FirstCount}));
}

INSTANTIATE_TEST_SUITE_P(
    AlarmFile, WrapTable,
    testing::Values(
        // Header at 500,080; payload 24,192 bytes at the end, 75,808 at the start.
        TWrapCase{"PayloadAcrossTheEnd", 100000, 5, 100000, 75808},
        // Four entries end at 524,280: the next header has 8 bytes each side.
        TWrapCase{"HeaderAcrossTheEnd", 131054, 4, 1000, 1008},
        // Four entries fill the ring exactly: the next starts at offset 0.
        TWrapCase{"RingFilledToTheByte", 131056, 4, 1000, 1016}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Failures -----------------------------------------------------------------

struct TCheckCase {
    const char* Name;
    int32_t Length;
    bool NullData;
};

// Test output names the row, not its bytes.
void PrintTo(const TCheckCase& c, std::ostream* os) { *os << c.Name; }

class FailedChecks : public AlarmFileTest, public testing::WithParamInterface<TCheckCase> {};

TEST_P(FailedChecks, ThrowNamingTheUnitAndLeaveTheRingUsable) {
    Add(1, 100, 1, StartPoint);
    try {
        Buffer.AddPacket(File, GetParam().NullData ? nullptr : reinterpret_cast<const uint8_t*>(""),
                         GetParam().Length, 1, StartPoint, 80);
        FAIL() << "no check failed";
    } catch (const TAssertionFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("Assertion failure"), std::string::npos);
        EXPECT_NE(std::string(failure.what()).find("Unit/AlarmFile"), std::string::npos);
    }
    EXPECT_EQ(Buffer.BufferedUnitCount(), 1);
    EXPECT_EQ(Buffer.UsedByteCount(), 116);
    Buffer.Flush(File);
    EXPECT_EQ(Written(), Packets({1}));
}

INSTANTIATE_TEST_SUITE_P(
    AlarmFile, FailedChecks,
    testing::Values(TCheckCase{"PacketLargerThanTheBound", TAlarmFile::MaxRingBytes, false},
                    TCheckCase{"NegativeLength", -1, false},
                    TCheckCase{"NoData", 10, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A ring sized at the start of a recording, bounded both ways.
TEST_F(AlarmFileTest, AResizedRingIsEmptyAndBounded) {
    Add(1, 100, 1, StartPoint);
    ASSERT_TRUE(Buffer.Resize(2 << 20));
    EXPECT_EQ(Buffer.CapacityBytes(), 2 << 20);
    EXPECT_EQ(Buffer.UsedByteCount(), 0);
    EXPECT_TRUE(Buffer.Resize(1));
    EXPECT_EQ(Buffer.CapacityBytes(), TAlarmFile::RingBytes);
    EXPECT_TRUE(Buffer.Resize(INT32_MAX));
    EXPECT_EQ(Buffer.CapacityBytes(), TAlarmFile::MaxRingBytes);
}

TEST_F(AlarmFileTest, NoFileWritesNothingAndCountsOn) {
    Buffer.AddPacket(-1, reinterpret_cast<const uint8_t*>("abc"), 3, 1, StartPoint, 0);
    Buffer.Flush(-1);
    Buffer.AddPacket(-1, reinterpret_cast<const uint8_t*>("abc"), 3, 2, NotStartPoint, 40);
    EXPECT_EQ(Buffer.PostUnitCount(), 99);
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(Buffer.TakeWritten().Bytes, 0u);
}

TEST_F(AlarmFileTest, WhatReachedTheFileIsCounted) {
    Add(1, 100, 1, StartPoint);
    Add(2, 50);
    Buffer.Flush(File);
    Add(3, 70);
    Add(4, 30, 1, StartPoint);
    const TAlarmFile::TWritten written = Buffer.TakeWritten();
    EXPECT_EQ(written.Bytes, 250u);
    EXPECT_EQ(written.StartPoints, 2u);
    EXPECT_EQ(Buffer.TakeWritten().Bytes, 0u);
}

class NoStorage : public AlarmFileTest {
protected:
    void SetUp() override {
        AlarmFileTest::SetUp();
        Previous = SetMessageBoxHandler([this](const TMessage& message) {
            Shown.push_back(message);
            return TMessageAnswer::Ok;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler(Previous);
        AlarmFileTest::TearDown();
    }
    static std::unique_ptr<uint8_t[]> Fail(size_t) { return nullptr; }

    TMessageBoxHandler Previous;
    std::vector<TMessage> Shown;
};

TEST_F(NoStorage, ResetTellsTheUserAndNothingIsKeptOrWritten) {
    TAlarmFile starved(&NoStorage::Fail);
    EXPECT_FALSE(starved.HasStorage());
    EXPECT_TRUE(Shown.empty());  // nothing at construction

    EXPECT_EQ(starved.Reset(), 0);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Text, "错误：内存不足。");
    EXPECT_EQ(Shown[0].Caption, "错误");
    EXPECT_EQ(Shown[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(Shown[0].Buttons, TMessageButtons::Ok);

    starved.SetLimits(5000, 100);
    const std::string packet = PacketBytes(1, 500);
    int64_t ms = 0;
    for (const int32_t result : {StartPoint, NotStartPoint, NotStartPoint, StartPoint}) {
        EXPECT_EQ(starved.AddPacket(File, reinterpret_cast<const uint8_t*>(packet.data()), 500, 1, result,
                                    ms += 40),
                  0);
    }
    EXPECT_EQ(starved.Flush(File), 0);
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(starved.UsedByteCount(), 0);
    EXPECT_EQ(Shown.size(), 1u);  // only Reset speaks
}

TEST_F(NoStorage, AResizeThatCannotHaveItsMemoryKeepsTheOldRingAndSaysNothing) {
    static bool refuse = false;
    TAlarmFile buffer([](size_t bytes) { return refuse ? nullptr : TAlarmFile::DefaultAllocator(bytes); });
    refuse = true;
    EXPECT_FALSE(buffer.Resize(4 << 20));
    EXPECT_TRUE(buffer.HasStorage());
    EXPECT_EQ(buffer.CapacityBytes(), TAlarmFile::RingBytes);
    EXPECT_TRUE(Shown.empty());
    refuse = false;
    EXPECT_TRUE(buffer.Resize(4 << 20));
    EXPECT_EQ(buffer.CapacityBytes(), 4 << 20);
}

// A ring that cannot grow keeps the newest history it can hold from a key
// frame, and counts the rest.
TEST_F(NoStorage, ARingThatCannotGrowKeepsWhatFits) {
    static bool refuse = false;
    TAlarmFile buffer([](size_t bytes) { return refuse ? nullptr : TAlarmFile::DefaultAllocator(bytes); });
    buffer.Reset();
    buffer.SetLimits(60000, 100);
    refuse = true;
    const std::string packet = PacketBytes(1, 100000);
    for (int i = 0; i < 20; ++i)
        buffer.AddPacket(File, reinterpret_cast<const uint8_t*>(packet.data()), 100000, i % 2 ? 2 : 1,
                         i % 2 ? NotStartPoint : StartPoint, i * 40);
    refuse = false;
    EXPECT_EQ(buffer.CapacityBytes(), TAlarmFile::RingBytes);
    EXPECT_EQ(buffer.TakeCutPackets(), 16u);
    buffer.Flush(File);
    EXPECT_EQ(Written().size(), 4u * 100000u);
}

TEST_F(NoStorage, ResetWithStorageShowsNothing) {
    TAlarmFile fed;
    fed.Reset();
    EXPECT_TRUE(Shown.empty());
}

// --- The ring against a plain list ------------------------------------------

// The same rules over a list of whole packets: no ring, no wrap, no headers
// in bytes, no bound. Fed the same long random stream, the ring must write
// the same bytes and reach the same states.
struct TListModel {
    struct TEntry {
        std::string Bytes;
        int32_t Kind;
        int32_t Result;
        int64_t TimeMs;
    };
    std::deque<TEntry> Entries;
    int64_t Used = 0;
    int32_t Units = 0;
    int32_t Post = 0;
    bool Buffering = true;
    bool Continues = false;
    int32_t HistoryMs = 5000;
    int32_t PostSpan = 100;
    int64_t NewestMs = 0;
    std::string Out;

    void Add(const std::string& bytes, int32_t kind, int32_t result, int64_t timeMs) {
        NewestMs = std::max(NewestMs, timeMs);
        if (!Buffering) {
            if (Continues || result >= 0) {
                Out += bytes;
                Continues = true;
            }
            Post -= TAlarmFile::FrameUnits(kind);
            if (Post <= 0) {
                Buffering = true;
                Post = 0;
            }
            return;
        }
        if (Entries.empty() && result < 0 && !Continues) return;
        Entries.push_back({bytes, kind, result, NewestMs});
        Used += static_cast<int64_t>(bytes.size()) + 16;
        Units += TAlarmFile::FrameUnits(kind);
        size_t keepFrom = Entries.size();
        for (size_t i = 0; i < Entries.size() && Entries[i].TimeMs <= NewestMs - HistoryMs; ++i)
            if (Entries[i].Result >= 0) keepFrom = i;
        if (keepFrom == Entries.size()) return;
        for (size_t i = 0; i < keepFrom; ++i) {
            Used -= static_cast<int64_t>(Entries.front().Bytes.size()) + 16;
            Units -= TAlarmFile::FrameUnits(Entries.front().Kind);
            Entries.pop_front();
            Continues = false;
        }
    }
    void WriteAll() {
        bool writing = Continues;
        for (const auto& entry : Entries) {
            writing = writing || entry.Result >= 0;
            if (writing) Out += entry.Bytes;
        }
        Entries.clear();
        Used = 0;
        Units = 0;
        Continues = writing;
    }
    void Flush() {
        if (Buffering) WriteAll();
        Buffering = false;
        Post = PostSpan;
    }
    void EndFile() {
        if (Buffering && Continues && !Entries.empty()) WriteAll();
        Continues = false;
    }
};

TEST_F(AlarmFileTest, RingAgreesWithAPlainListOverALongRandomStream) {
    std::mt19937 random(20040506);
    TListModel model;
    std::uniform_int_distribution<int> percent(0, 99);
    const int32_t kinds[] = {1, 2, 2, 2, 4, 8};
    int64_t ms = 0;
    for (int step = 0; step < 6000; ++step) {
        const int roll = percent(random);
        if (roll < 3) {
            Buffer.Flush(File);
            model.Flush();
        } else if (roll < 4) {
            Buffer.EndFile(File);
            model.EndFile();
        } else {
            const int size = roll < 6   ? std::uniform_int_distribution<int>(100000, 400000)(random)
                             : roll < 8 ? 0
                                        : std::uniform_int_distribution<int>(1, 6000)(random);
            const int32_t kind = kinds[std::uniform_int_distribution<int>(0, 5)(random)];
            const int32_t result = percent(random) < 4 ? StartPoint : NotStartPoint;
            ms += std::uniform_int_distribution<int>(0, 80)(random);
            const std::string bytes = PacketBytes(step, size);
            Buffer.AddPacket(File, reinterpret_cast<const uint8_t*>(bytes.data()), size, kind, result, ms);
            model.Add(bytes, kind, result, ms);
        }
        ASSERT_EQ(Buffer.UsedByteCount(), model.Used) << "step " << step;
        ASSERT_EQ(Buffer.BufferedUnitCount(), model.Units) << "step " << step;
        ASSERT_EQ(Buffer.PostUnitCount(), model.Post) << "step " << step;
        ASSERT_EQ(Buffer.IsBuffering(), model.Buffering) << "step " << step;
        ASSERT_EQ(Buffer.ContinuesFile(), model.Continues) << "step " << step;
    }
    EXPECT_EQ(Buffer.TakeCutPackets(), 0u);
    const std::string written = Written();
    ASSERT_EQ(written.size(), model.Out.size());
    EXPECT_TRUE(written == model.Out);
}

}  // namespace
}  // namespace talvane
