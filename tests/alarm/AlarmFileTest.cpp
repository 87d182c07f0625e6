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
        Buffer.SetLimits(150, 100);
    }
    void TearDown() override { close(File); }

    void Add(int index, int size = 100, int32_t kind = 1, int32_t result = NotStartPoint) {
        if (index >= static_cast<int>(Sent.size())) Sent.resize(index + 1);
        Sent[index] = PacketBytes(index, size);
        Buffer.AddPacket(File, reinterpret_cast<const uint8_t*>(Sent[index].data()), size, kind,
                         result);
    }

    // Reset leaves the buffer Re-armed; one packet that is no start point is
    // kept and arms it (packet 0). An alarm with no start point in the ring
    // then drops it unwritten: Armed, with an empty ring and an empty file.
    void Arm(int32_t preLimit = 150, int32_t postSpan = 100) {
        Buffer.Reset();
        Buffer.SetLimits(preLimit, postSpan);
        Add(0);
        Buffer.Flush(File);
        ASSERT_TRUE(Buffer.IsBuffering());
        ASSERT_EQ(Buffer.PostUnitCount(), -1);
        ASSERT_EQ(Buffer.BufferedUnitCount(), 0);
        ASSERT_EQ(Written(), "");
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

TEST_F(AlarmFileTest, NewBufferIsReArmedAndEmpty) {
    TAlarmFile fresh;
    EXPECT_TRUE(fresh.HasStorage());
    EXPECT_EQ(fresh.CapacityBytes(), 524288);
    EXPECT_TRUE(fresh.IsBuffering());
    EXPECT_EQ(fresh.PostUnitCount(), 0);
    EXPECT_EQ(fresh.UsedByteCount(), 0);
    EXPECT_EQ(fresh.BufferedUnitCount(), 0);
    EXPECT_EQ(fresh.PreLimitUnits(), 0);
    EXPECT_EQ(fresh.PostSpanUnits(), 0);
}

TEST_F(AlarmFileTest, AfterResetStartPointsAreDroppedThenEverythingIsKept) {
    Add(1, 100, 1, StartPoint);  // dropped
    Add(2, 100, 1, StartPoint);  // dropped too
    Add(3, 100, 2);              // kept, arms: its key frame was dropped
    Add(4, 100, 2);              // kept
    Add(5, 100, 1, StartPoint);  // kept
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(Buffer.BufferedUnitCount(), 3);
    EXPECT_EQ(Buffer.UsedByteCount(), 3 * 116);
    // An alarm writes from the first start point kept, never the frame
    // that lost its key frame.
    Buffer.Flush(File);
    EXPECT_EQ(Written(), Packets({5}));
}

TEST_F(AlarmFileTest, ResetEmptiesTheRingAndKeepsTheLimits) {
    Arm(150, 100);
    for (int i = 1; i <= 10; ++i) Add(i);
    Buffer.Reset();
    EXPECT_EQ(Buffer.UsedByteCount(), 0);
    EXPECT_EQ(Buffer.BufferedUnitCount(), 0);
    EXPECT_EQ(Buffer.PostUnitCount(), 0);
    EXPECT_TRUE(Buffer.IsBuffering());
    EXPECT_EQ(Buffer.PreLimitUnits(), 150);
    EXPECT_EQ(Buffer.PostSpanUnits(), 100);
}

// --- The state table ------------------------------------------------------

enum class TState { Armed, PostAlarm, Waiting, ReArmed };

struct TStateCase {
    const char* Name;
    TState From;
    int32_t PostSpan;
    int32_t Kind;
    int32_t Result;
    bool Written;
    int32_t UnitsKept;
    bool BufferingAfter;
    int32_t PostCountAfter;
};

// Test output names the row, not its bytes.
void PrintTo(const TStateCase& c, std::ostream* os) { *os << c.Name; }

class StateTable : public AlarmFileTest, public testing::WithParamInterface<TStateCase> {
protected:
    void Enter(TState state, int32_t postSpan) {
        Buffer.Reset();
        Buffer.SetLimits(150, postSpan);
        if (state == TState::ReArmed) return;
        Add(90);  // arms
        if (state == TState::Armed) return;
        Add(91, 100, 1, StartPoint);
        Buffer.Flush(File);  // writes 91: Post-alarm with PostCount = postSpan
        ASSERT_EQ(Buffer.PostUnitCount(), postSpan);
        if (state == TState::PostAlarm) return;
        while (Buffer.PostUnitCount() > 0) Add(92);
    }
};

TEST_P(StateTable, OnePacket) {
    const auto& c = GetParam();
    Enter(c.From, c.PostSpan);
    const size_t before = Written().size();
    const int32_t unitsBefore = Buffer.BufferedUnitCount();
    Add(1, 333, c.Kind, c.Result);
    EXPECT_EQ(Written().size() - before, c.Written ? 333u : 0u);
    if (c.Written) {
        EXPECT_EQ(Written().substr(before), Sent[1]);
    }
    EXPECT_EQ(Buffer.BufferedUnitCount() - unitsBefore, c.UnitsKept);
    EXPECT_EQ(Buffer.IsBuffering(), c.BufferingAfter);
    EXPECT_EQ(Buffer.PostUnitCount(), c.PostCountAfter);
}

INSTANTIATE_TEST_SUITE_P(
    AlarmFile, StateTable,
    testing::Values(
        TStateCase{"ArmedKeepsOther", TState::Armed, 100, 2, NotStartPoint, false, 1, true, -1},
        TStateCase{"ArmedKeepsStartPoint", TState::Armed, 100, 1, StartPoint, false, 1, true, -1},
        TStateCase{"ArmedKeepsKind4AsThreeUnits", TState::Armed, 100, 4, NotStartPoint, false, 3,
                   true, -1},
        TStateCase{"PostAlarmWritesOther", TState::PostAlarm, 100, 2, NotStartPoint, true, 0, false,
                   99},
        TStateCase{"PostAlarmWritesStartPoint", TState::PostAlarm, 100, 1, StartPoint, true, 0,
                   false, 99},
        TStateCase{"PostAlarmKind4UsesThree", TState::PostAlarm, 100, 4, NotStartPoint, true, 0,
                   false, 97},
        TStateCase{"PostAlarmRunsOutIntoWaiting", TState::PostAlarm, 2, 4, StartPoint, true, 0,
                   false, -1},
        TStateCase{"WaitingWritesOther", TState::Waiting, 1, 8, NotStartPoint, true, 0, false, -1},
        TStateCase{"WaitingStartPointReArms", TState::Waiting, 1, 1, StartPoint, false, 0, true, 0},
        TStateCase{"WaitingPositiveResultIsAStartPoint", TState::Waiting, 1, 1, 7, false, 0, true,
                   0},
        TStateCase{"ReArmedStartPointDropped", TState::ReArmed, 100, 1, StartPoint, false, 0, true,
                   0},
        // Kept, not written: it follows the start point just dropped, so a
        // file would get a frame whose key frame it lacks.
        TStateCase{"ReArmedOtherIsKeptAndArms", TState::ReArmed, 100, 2, NotStartPoint, false, 1,
                   true, -1},
        TStateCase{"ReArmedKind4IsKeptAndArms", TState::ReArmed, 100, 4, NotStartPoint, false, 3,
                   true, -3}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Flush ----------------------------------------------------------------

TEST_F(AlarmFileTest, FlushOfAnEmptyRingChangesNothing) {
    Buffer.Flush(File);  // Re-armed
    EXPECT_TRUE(Buffer.IsBuffering());
    EXPECT_EQ(Buffer.PostUnitCount(), 0);
    Arm();
    const std::string before = Written();
    Buffer.Flush(File);  // Armed, nothing kept yet
    EXPECT_EQ(Written(), before);
    EXPECT_TRUE(Buffer.IsBuffering());
    EXPECT_EQ(Buffer.PostUnitCount(), -1);
}

struct THistoryCase {
    const char* Name;
    std::vector<int> StartPoints;  // packet numbers 1..300
    int FirstWritten;              // 0: nothing qualifies
};

// Test output names the row, not its bytes.
void PrintTo(const THistoryCase& c, std::ostream* os) { *os << c.Name; }

class HistoryTable : public AlarmFileTest, public testing::WithParamInterface<THistoryCase> {};

TEST_P(HistoryTable, ThreeHundredPacketsOfOneUnit) {
    const auto& c = GetParam();
    Arm();
    for (int i = 1; i <= 300; ++i) {
        const bool start =
            std::find(c.StartPoints.begin(), c.StartPoints.end(), i) != c.StartPoints.end();
        Add(i, 100 + i, 1 + (i % 2), start ? StartPoint : NotStartPoint);
    }
    ASSERT_EQ(Buffer.BufferedUnitCount(), 300);
    Buffer.Flush(File);

    EXPECT_EQ(Buffer.UsedByteCount(), 0);  // a flush always empties the ring
    EXPECT_EQ(Buffer.BufferedUnitCount(), 0);
    if (c.FirstWritten == 0) {
        EXPECT_EQ(Written(), "");
        EXPECT_TRUE(Buffer.IsBuffering());  // still armed
        EXPECT_EQ(Buffer.PostUnitCount(), -1);
    } else {
        EXPECT_EQ(Written(), PacketRange(c.FirstWritten, 300));
        EXPECT_FALSE(Buffer.IsBuffering());  // post-alarm
        EXPECT_EQ(Buffer.PostUnitCount(), 100);
    }
}

std::vector<int> EveryTwentyFifth() {
    std::vector<int> points;
    for (int i = 1; i <= 300; i += 25) points.push_back(i);
    return points;
}

INSTANTIATE_TEST_SUITE_P(
    AlarmFile, HistoryTable,
    testing::Values(
        // 176..300 are 125 packets; from 151 on there would be 150, not fewer.
        THistoryCase{"StartEveryTwentyFifth", EveryTwentyFifth(), 176},
        THistoryCase{"StartAt151DoesNotQualify", {1, 151}, 0},
        THistoryCase{"StartAt152Qualifies", {1, 152}, 152},
        THistoryCase{"OnlyTheNewestIsAStart", {300}, 300},
        THistoryCase{"NoStartAmongTheNewest149", {1, 100, 150}, 0},
        THistoryCase{"OldestQualifyingStartWins", {160, 200, 250}, 160}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AlarmFileTest, HistoryCountsKind4AsThreeUnits) {
    Arm();
    for (int i = 1; i <= 60; ++i) Add(i, 50, 4, StartPoint);  // 180 units
    ASSERT_EQ(Buffer.BufferedUnitCount(), 180);
    Buffer.Flush(File);
    // From packet 12 on: 49 packets, 147 units; from 11 on it would be 150.
    EXPECT_EQ(Written(), PacketRange(12, 60));
}

TEST_F(AlarmFileTest, AfterAnAlarmTheNextHundredUnitsGoStraightToTheFile) {
    Arm();
    Add(1, 100, 1, StartPoint);
    Buffer.Flush(File);
    // 34 packets of kind 4: after 33 one unit is left, so the 34th still goes.
    for (int i = 2; i <= 35; ++i) Add(i, 64, 4, StartPoint);
    Add(36, 64, 1, StartPoint);  // Waiting: a start point re-arms and is dropped
    Add(37, 64, 1, StartPoint);  // Re-armed: dropped as well
    Add(38, 64, 2);              // kept, arms
    Add(39, 64, 2);              // kept
    EXPECT_EQ(Written(), Packets({1}) + PacketRange(2, 35));
    EXPECT_EQ(Buffer.BufferedUnitCount(), 2);
}

TEST_F(AlarmFileTest, ASecondAlarmDoesNotLengthenThePostAlarmSpan) {
    Arm();
    Add(1, 100, 1, StartPoint);
    Buffer.Flush(File);
    Add(2);
    ASSERT_EQ(Buffer.PostUnitCount(), 99);
    Buffer.Flush(File);
    EXPECT_EQ(Buffer.PostUnitCount(), 99);
    EXPECT_EQ(Written(), Packets({1, 2}));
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
    Arm();
    Add(1, 10, GetParam().Kind);
    EXPECT_EQ(Buffer.BufferedUnitCount(), GetParam().Units);
    EXPECT_EQ(TAlarmFile::FrameUnits(GetParam().Kind), GetParam().Units);
}

INSTANTIATE_TEST_SUITE_P(AlarmFile, KindUnits,
                         testing::Values(TKindCase{"KeyFrame", 1, 1}, TKindCase{"PFrame", 2, 1},
                                         TKindCase{"BBPGroup", 4, 3}, TKindCase{"Audio", 8, 1},
                                         TKindCase{"IFrameCapture", 512, 1},
                                         TKindCase{"Motion", 4096, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- Room and the ring's end -------------------------------------------------

TEST_F(AlarmFileTest, BigPacketMakesRoomByDroppingTheOldestWholeEntries) {
    Arm(100000, 100);  // every start point qualifies: the flush shows what is left
    for (int i = 1; i <= 500; ++i) Add(i, 1000, 1, StartPoint);  // 500 x 1,016 bytes
    ASSERT_EQ(Buffer.UsedByteCount(), 508000);                   // 16,288 free
    Add(501, 100000, 1, StartPoint);
    // 83 entries free 84,328 more bytes, 100,616 in all; 82 would not do.
    EXPECT_EQ(Buffer.UsedByteCount(), (500 - 83) * 1016 + 100016);
    EXPECT_EQ(Buffer.BufferedUnitCount(), 500 - 83 + 1);
    Buffer.Flush(File);
    EXPECT_EQ(Written(), PacketRange(84, 501));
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

// The oldest entry gives way, the last one goes round the ring's end, and
// the file still receives every byte in the order it arrived.
TEST_P(WrapTable, WrittenInArrivalOrder) {
    const auto& c = GetParam();
    Buffer.Reset();
    Buffer.SetLimits(100000, 100);
    // Packet 0 arms the buffer and is the ring's first entry, at offset 0.
    Add(0, c.FirstSize, 2);
    for (int i = 1; i < c.FirstCount; ++i) Add(i, c.FirstSize, 1, StartPoint);
    Add(c.FirstCount, c.LastSize, 2, StartPoint);
    EXPECT_EQ(Buffer.WritePosition(), c.WritePosAfter);
    EXPECT_EQ(Buffer.BufferedUnitCount(), c.FirstCount);
    Buffer.Flush(File);
    EXPECT_EQ(Written(), PacketRange(1, c.FirstCount));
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

TEST_F(AlarmFileTest, LargestPacketThatFitsTakesTheWholeRing) {
    Arm(100000, 100);
    Add(1, 1000, 1, StartPoint);
    Add(2, TAlarmFile::RingBytes - 17, 1, StartPoint);  // need 524,287 < capacity
    EXPECT_EQ(Buffer.BufferedUnitCount(), 1);
    Buffer.Flush(File);
    EXPECT_EQ(Written(), Packets({2}));
}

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
    Arm();
    Add(1, 100, 1, StartPoint);
    static const std::vector<uint8_t> big(TAlarmFile::RingBytes);
    try {
        Buffer.AddPacket(File, GetParam().NullData ? nullptr : big.data(), GetParam().Length, 1,
                         StartPoint);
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
    testing::Values(TCheckCase{"PacketNeedsTheWholeRing", TAlarmFile::RingBytes - 16, false},
                    TCheckCase{"PacketLargerThanTheRing", TAlarmFile::RingBytes + 1, false},
                    TCheckCase{"NegativeLength", -1, false},
                    TCheckCase{"NoData", 10, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A larger ring keeps a longer history, wraps like the small one, and is
// bounded both ways.
TEST_F(AlarmFileTest, AResizedRingKeepsMoreAndWrapsAlike) {
    ASSERT_TRUE(Buffer.Resize(2 << 20));
    EXPECT_EQ(Buffer.CapacityBytes(), 2 << 20);
    Buffer.SetLimits(100000, 100);
    Add(0);  // arms
    // 3 MB through a 2 MB ring: the oldest go, the newest stay whole.
    for (int i = 1; i <= 30; ++i) Add(i, 100000, 1, StartPoint);
    Buffer.Flush(File);
    // 20 entries of 100,016 bytes fit in 2 MB: the newest 20, whole.
    const std::string written = Written();
    EXPECT_EQ(written.size(), 20u * 100000u);
    EXPECT_TRUE(written == PacketRange(11, 30));

    EXPECT_TRUE(Buffer.Resize(1));
    EXPECT_EQ(Buffer.CapacityBytes(), TAlarmFile::RingBytes);
    EXPECT_EQ(Buffer.UsedByteCount(), 0);
    EXPECT_TRUE(Buffer.Resize(INT32_MAX));
    EXPECT_EQ(Buffer.CapacityBytes(), TAlarmFile::MaxRingBytes);
}

TEST_F(AlarmFileTest, NoFileWritesNothingAndCountsOn) {
    Buffer.AddPacket(-1, reinterpret_cast<const uint8_t*>("abc"), 3, 2, NotStartPoint);
    EXPECT_EQ(Buffer.PostUnitCount(), -1);  // armed all the same
    Buffer.AddPacket(-1, reinterpret_cast<const uint8_t*>("abc"), 3, 1, StartPoint);
    Buffer.Flush(-1);
    EXPECT_EQ(Buffer.PostUnitCount(), 100);
    EXPECT_EQ(Written(), "");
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

    starved.SetLimits(150, 100);
    const std::string packet = PacketBytes(1, 500);
    for (const int32_t result : {StartPoint, NotStartPoint, NotStartPoint, StartPoint}) {
        EXPECT_EQ(starved.AddPacket(File, reinterpret_cast<const uint8_t*>(packet.data()), 500, 1,
                                    result),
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

TEST_F(NoStorage, ResetWithStorageShowsNothing) {
    TAlarmFile fed;
    fed.Reset();
    EXPECT_TRUE(Shown.empty());
}

// --- The ring against a plain list ------------------------------------------

// The same rules over a list of whole packets: no ring, no wrap, no headers
// in bytes. Fed the same long random stream, the ring must write the same
// bytes and reach the same states.
struct TListModel {
    struct TEntry {
        std::string Bytes;
        int32_t Kind;
        int32_t Result;
    };
    std::deque<TEntry> Entries;
    int64_t Used = 0;
    int32_t Units = 0;
    int32_t Post = 0;
    bool Buffering = true;
    int32_t PreLimit = 150;
    int32_t PostSpan = 100;
    std::string Out;

    void Add(const std::string& bytes, int32_t kind, int32_t result) {
        // Re-armed: a packet after the dropped start point arms and is kept.
        if (Buffering && Post == 0 && result < 0) Post = -TAlarmFile::FrameUnits(kind);
        if (Post < 0 && Buffering) {
            while (TAlarmFile::RingBytes - Used < static_cast<int64_t>(bytes.size()) + 16) {
                Used -= static_cast<int64_t>(Entries.front().Bytes.size()) + 16;
                Units -= TAlarmFile::FrameUnits(Entries.front().Kind);
                Entries.pop_front();
            }
            Entries.push_back({bytes, kind, result});
            Used += static_cast<int64_t>(bytes.size()) + 16;
            Units += TAlarmFile::FrameUnits(kind);
        } else if (result >= 0 && Post <= 0) {
            Buffering = true;
            Post = 0;
        } else {
            Out += bytes;
            Post -= TAlarmFile::FrameUnits(kind);
        }
    }
    void Flush() {
        bool started = false;
        for (const auto& entry : Entries) {
            if ((Units < PreLimit && entry.Result >= 0) || started) {
                Out += entry.Bytes;
                started = true;
            }
            Units -= TAlarmFile::FrameUnits(entry.Kind);
        }
        Entries.clear();
        Used = 0;
        if (started) {
            Post = PostSpan;
            Buffering = false;
        }
    }
};

TEST_F(AlarmFileTest, RingAgreesWithAPlainListOverALongRandomStream) {
    std::mt19937 random(20040506);
    TListModel model;
    std::uniform_int_distribution<int> percent(0, 99);
    const int32_t kinds[] = {1, 2, 2, 2, 4, 8};
    for (int step = 0; step < 6000; ++step) {
        if (percent(random) < 3) {
            Buffer.Flush(File);
            model.Flush();
        } else {
            const int roll = percent(random);
            const int size = roll < 2   ? std::uniform_int_distribution<int>(100000, 400000)(random)
                             : roll < 4 ? 0
                                        : std::uniform_int_distribution<int>(1, 6000)(random);
            const int32_t kind = kinds[std::uniform_int_distribution<int>(0, 5)(random)];
            const int32_t result = percent(random) < 10 ? StartPoint : NotStartPoint;
            const std::string bytes = PacketBytes(step, size);
            Buffer.AddPacket(File, reinterpret_cast<const uint8_t*>(bytes.data()), size, kind,
                             result);
            model.Add(bytes, kind, result);
        }
        ASSERT_EQ(Buffer.UsedByteCount(), model.Used) << "step " << step;
        ASSERT_EQ(Buffer.BufferedUnitCount(), model.Units) << "step " << step;
        ASSERT_EQ(Buffer.PostUnitCount(), model.Post) << "step " << step;
        ASSERT_EQ(Buffer.IsBuffering(), model.Buffering) << "step " << step;
    }
    const std::string written = Written();
    ASSERT_EQ(written.size(), model.Out.size());
    EXPECT_TRUE(written == model.Out);
}

}  // namespace
}  // namespace talvane
