// A channel that cannot have a recording file: it records without one, says
// why once, and opens a file at the first key frame after the cause is
// gone - at start (no drive with room, no drive in its range, a drive that
// appears later, a missing disk, a folder that cannot be made) and at a
// switch (a file that cannot be created on a drive with room).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RecorderFixture.h"
#include "TEventLog.h"
#include "app/channel_table/ChannelHealth.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/Recording.h"
#include "config/Helpers.h"
#include "events/TEventBus.h"
#include "platform/DriveIdentity.h"
#include "platform/DriveMap.h"

namespace talvane::test {
namespace {

constexpr size_t HeaderBytes = 40;

class NoFileTest : public RecorderTest {
public:
    // For the cases' set-up functions.
    using RecorderTest::DriveFolder;
    using RecorderTest::EditConfig;
    std::string Day() const { return DateTextAt(1, FrozenClock()).substr(0, 8); }

protected:
    void SetUp() override {
        RecorderTest::SetUp();
        Log.emplace();
        OpenBoards(2);
        SetRecordClock(&FrozenClock);
    }
    void TearDown() override {
        Log.reset();
        RecorderTest::TearDown();
    }
    std::vector<TRecorderEvent> Taken() { return Log->Taken(); }
    static std::vector<std::string> Kinds(const std::vector<TRecorderEvent>& events) {
        return TEventLog::Kinds(events, /*withChannel=*/false);
    }
    TNoFile NoFileOf(int32_t channel) {
        std::lock_guard lock(Table->Channel[channel].Lock);
        return Table->Channel[channel].NoFile;
    }
    std::optional<TEventLog> Log;
};

// ---- at start ----------------------------------------------------------------

struct TStartCase {
    const char* Name;
    std::function<void(NoFileTest&)> Break;  // before the start
    TNoFileCause Cause;
    const char* CauseEvent;
    std::function<void(NoFileTest&)> Mend;  // while recording without a file
    const char* ResumeEvent;
    char ResumeDrive;
    bool ErrorBox;  // "无法打开文件：" shown at start
};
void PrintTo(const TStartCase& c, std::ostream* os) { *os << c.Name; }

class NoFileAtStart : public NoFileTest, public testing::WithParamInterface<TStartCase> {};

TEST_P(NoFileAtStart, RecordsWithoutAFileSaysWhyOnceAndWritesFromTheFirstKeyFrameAfter) {
    const TStartCase& c = GetParam();
    c.Break(*this);
    ASSERT_TRUE(StartRecording(*Table, 0));
    EXPECT_TRUE(Table->Channel[0].Recording);
    EXPECT_TRUE(Board.Capturing(0)) << "capture runs, so every key frame can retry";
    EXPECT_EQ(ReadChannelHealth(*Table, 0).State, TChannelState::RecordingWithoutFile);
    EXPECT_EQ(NoFileOf(0).Cause, c.Cause);
    EXPECT_FALSE(NoFileText(NoFileOf(0)).empty());
    EXPECT_EQ(Port.ErrorTexts().size(), c.ErrorBox ? 1u : 0u);

    Board.Deliver(0, HeaderPacket(HeaderBytes));
    for (uint32_t seed = 1; seed < 4; ++seed) Board.Deliver(0, KeyPacket(100, seed));  // each one retries
    EXPECT_EQ(FileHandleOf(0), -1);
    EXPECT_EQ(Table->Channel[0].Dropped.NoFile, 4u);

    c.Mend(*this);
    Board.Deliver(0, PFramePacket(50, 4));  // not a start point: no file begins with it
    EXPECT_EQ(FileHandleOf(0), -1);
    Board.Deliver(0, KeyPacket(100, 5));
    ASSERT_NE(FileHandleOf(0), -1);
    EXPECT_EQ(ReadChannelHealth(*Table, 0).State, TChannelState::Recording);
    Board.Deliver(0, PFramePacket(50, 6));
    StopRecording(*Table, 0);

    const auto files = RecordingFiles(c.ResumeDrive);
    ASSERT_EQ(files.size(), 1u);
    const auto bytes = ReadAll(files[0]);
    EXPECT_EQ(bytes.size(), HeaderBytes + 100 + 50 + 4) << "header, key frame, P frame, end mark";
    EXPECT_EQ(std::memcmp(bytes.data(), HeaderPacket(HeaderBytes).Bytes.data(), HeaderBytes), 0);

    const auto events = Taken();
    std::vector<std::string> kinds = Kinds(events);
    std::erase(kinds, "drive_missing");
    EXPECT_EQ(kinds, (std::vector<std::string>{"recording_started", c.CauseEvent, c.ResumeEvent,
                                               "recording_stopped"}));
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, NoFileAtStart,
    testing::Values(
        TStartCase{"NoDriveWithRoom",
                   [](NoFileTest&) { for (char letter : {'D', 'E', 'F'}) SetDriveFreeMBOverride(letter, 800); },
                   TNoFileCause::NoRoom, "no_drive_with_room",
                   [](NoFileTest&) { SetDriveFreeMBOverride('E', 801); }, "drive_room_again", 'E', false},
        TStartCase{"NoDriveInTheRange",
                   [](NoFileTest& t) {
                       t.EditConfig([](TConfig& config) {
                           config.Dsp[0].BeginDrive = 'Z';
                           config.Dsp[0].EndDrive = 'A';
                       });
                   },
                   TNoFileCause::NoDrive, "no_recording_drive",
                   [](NoFileTest& t) {
                       t.EditConfig([](TConfig& config) {
                           config.Dsp[0].BeginDrive = 'F';
                           config.Dsp[0].EndDrive = 'F';
                       });
                   },
                   "recording_resumed", 'F', false},
        TStartCase{"ADriveThatAppearsLater",
                   [](NoFileTest& t) {
                       t.EditConfig([](TConfig& config) {
                           config.Dsp[0].BeginDrive = 'E';
                           config.Dsp[0].EndDrive = 'E';
                       });
                       std::filesystem::remove_all(t.DriveFolder('E'));
                   },
                   TNoFileCause::NoDrive, "no_recording_drive",
                   [](NoFileTest& t) { std::filesystem::create_directories(t.DriveFolder('E')); },
                   "recording_resumed", 'E', false},
        TStartCase{"TheChannelFolderIsAFile",
                   [](NoFileTest& t) {
                       t.EditConfig([](TConfig& config) { config.Dsp[0].EndDrive = 'D'; });
                       std::filesystem::create_directories(t.DriveFolder('D') / "DVRDAT" / t.Day());
                       std::ofstream(t.DriveFolder('D') / "DVRDAT" / t.Day() / "1") << "in the way";
                   },
                   TNoFileCause::CreateFailed, "file_create_failed",
                   [](NoFileTest& t) { std::filesystem::remove(t.DriveFolder('D') / "DVRDAT" / t.Day() / "1"); },
                   "recording_resumed", 'D', true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(NoFileTest, AFolderThatCannotBeMadeIsToldWithTheFileAndTheReasonInWords) {
    EditConfig([](TConfig& config) { config.Dsp[0].EndDrive = 'D'; });
    std::filesystem::create_directories(DriveFolder('D') / "DVRDAT" / Day());
    std::ofstream(DriveFolder('D') / "DVRDAT" / Day() / "1") << "in the way";
    ASSERT_TRUE(StartRecording(*Table, 0));
    const auto events = Taken();
    ASSERT_EQ(events.size(), 2u);
    const TRecorderEvent& failed = events[1];
    EXPECT_EQ(failed.Kind, TEventKind::FileCreateFailed);
    EXPECT_EQ(failed.Channel, 0);
    EXPECT_EQ(failed.File.rfind("D:\\DVRDAT\\" + Day() + "\\1\\CC\\0-1-", 0), 0u) << failed.File;
    EXPECT_EQ(failed.Reason, std::strerror(ENOTDIR));
    EXPECT_EQ(Port.ErrorTexts(), std::vector<std::string>{"无法打开文件：" + failed.File});
    EXPECT_EQ(NoFileText(NoFileOf(0)), "无法创建文件 " + failed.File + ": " + std::strerror(ENOTDIR));
}

// A disk remembered on a file system of its own that is not there now: the
// letter is skipped, told once (event with letter and folder), and used
// again as soon as its disk is back.
TEST_F(NoFileTest, AMissingDiskIsSkippedToldOnceAndUsedWhenItIsBack) {
    EditConfig([](TConfig& config) {
        config.Dsp[0].BeginDrive = 'E';
        config.Dsp[0].EndDrive = 'E';
    });
    const std::string folder = DriveFolder('E').string();
    std::ofstream(Root / "DriveIdentity.txt") << "0123abcd " << folder << "\n=0123abcd /mnt/disk-that-is-gone\n";
    SetDriveIdentityMemory((Root / "DriveIdentity.txt").string());

    ASSERT_TRUE(StartRecording(*Table, 0));
    for (uint32_t seed = 1; seed < 4; ++seed) Board.Deliver(0, KeyPacket(100, seed));
    EXPECT_FALSE(std::filesystem::exists(DriveFolder('E') / DriveIdentityFileName))
        << "nothing is written where a missing disk belongs";
    auto events = Taken();
    ASSERT_EQ(Kinds(events), (std::vector<std::string>{"drive_missing", "recording_started", "no_recording_drive"}));
    EXPECT_EQ(events[0].Drive, 'E');
    EXPECT_EQ(events[0].File, folder);
    EXPECT_EQ(events[0].Channel, -1);

    std::ofstream(DriveFolder('E') / DriveIdentityFileName) << "0123abcd\n";  // the disk is back
    Board.Deliver(0, KeyPacket(100, 4));
    EXPECT_NE(FileHandleOf(0), -1);
    EXPECT_EQ(RecordingFiles('E').size(), 1u);
    EXPECT_EQ(Kinds(Taken()), std::vector<std::string>{"recording_resumed"});
}

// ---- at a switch ----------------------------------------------------------

// Makes every new file descriptor numbered `from` or more fail with EMFILE
// until destroyed (those open stay open).
class TNoMoreDescriptors {
public:
    explicit TNoMoreDescriptors(int from) {
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &Saved), 0);
        rlimit none = Saved;
        none.rlim_cur = static_cast<rlim_t>(from);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0) << std::strerror(errno);
    }
    ~TNoMoreDescriptors() { setrlimit(RLIMIT_NOFILE, &Saved); }
    TNoMoreDescriptors(const TNoMoreDescriptors&) = delete;
    TNoMoreDescriptors& operator=(const TNoMoreDescriptors&) = delete;

private:
    rlimit Saved{};
};

TEST_F(NoFileTest, AFileThatCannotBeCreatedAtASwitchIsRetriedAtTheNextKeyFrame) {
    EditConfig([](TConfig& config) { config.Dsp[0].EndDrive = 'E'; });
    ASSERT_TRUE(StartRecording(*Table, 0));  // on D
    Board.Deliver(0, HeaderPacket(HeaderBytes));
    Board.Deliver(0, KeyPacket(100, 1));
    (void)Taken();
    SetFreeMB('D', 700);  // a switch to E is due; E has room
    {
        // The file's own descriptor, freed by the switch, is the lowest free
        // one then: from it on none can be had.
        auto noMore = std::make_unique<TNoMoreDescriptors>(FileHandleOf(0));
        Board.Deliver(0, KeyPacket(100, 2));  // the switch finds no descriptor for the new file
        EXPECT_EQ(FileHandleOf(0), -1);
        Board.Deliver(0, KeyPacket(100, 3));  // tried again, still none: told once
        noMore.reset();
    }
    const TNoFile why = NoFileOf(0);
    EXPECT_EQ(why.Cause, TNoFileCause::CreateFailed);
    EXPECT_EQ(why.Error, EMFILE);
    Board.Deliver(0, PFramePacket(50, 4));
    EXPECT_EQ(FileHandleOf(0), -1);
    Board.Deliver(0, KeyPacket(100, 5));  // the next key frame after the outage
    ASSERT_NE(FileHandleOf(0), -1);
    EXPECT_EQ(FileBytesOf(0), HeaderBytes + 100);

    const auto events = Taken();
    ASSERT_EQ(Kinds(events), (std::vector<std::string>{"file_create_failed", "recording_resumed"}));
    EXPECT_EQ(events[0].Reason, std::strerror(EMFILE));
    EXPECT_EQ(events[1].Bytes, 0u) << "no byte count for a file that never existed";
    EXPECT_EQ(Table->Channel[0].Dropped.NoFile, 2u + 1u) << "the outage's packets only";
    EXPECT_EQ(RecordingFiles('D').size(), 1u);
    EXPECT_EQ(RecordingFiles('E').size(), 1u);
}

}  // namespace
}  // namespace talvane::test
