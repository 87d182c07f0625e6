// Recording files or the whole drive folder deleted by hand while every
// channel records into them. The open files are lost with their names, so
// each channel goes on in a new file from its next key frame. The folder the
// program made itself (the default D) is made again, by one channel however
// many find it gone at once, and said so once; a configured folder is a
// disk's mount point and is never made: the channels record without a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RecorderFixture.h"
#include "TEventLog.h"
#include "app/channel_table/Recording.h"
#include "platform/DriveMap.h"

namespace talvane::test {
namespace {

constexpr int32_t Channels = 4;
constexpr size_t HeaderBytes = 40;

struct TDeletedCase {
    const char* Name;
    bool OwnFolder;      // D is the program's own folder, not configured
    bool WholeFolder;    // the drive folder goes, else only the recording files
    bool NewFiles;       // every channel records on in a new file on D
    bool FolderMadeEvent;
};
void PrintTo(const TDeletedCase& c, std::ostream* os) { *os << c.Name; }

class DeletedWhileRecording : public RecorderTest, public testing::WithParamInterface<TDeletedCase> {};

TEST_P(DeletedWhileRecording, EveryChannelGoesOnInANewFileOrSaysWhyNot) {
    const TDeletedCase& c = GetParam();
    TDriveMap map = CurrentDriveMap();
    if (c.OwnFolder) map.SetOwnFolder('D', DriveFolder('D').string());
    SetDriveMap(map);
    EditConfig([](TConfig& config) {
        for (auto& dsp : config.Dsp) dsp.EndDrive = 'D';
    });
    OpenBoards(Channels);
    TEventLog log;
    for (int32_t channel = 0; channel < Channels; ++channel) {
        ASSERT_TRUE(StartRecording(*Table, channel));
        Board.Deliver(channel, HeaderPacket(HeaderBytes));
        Board.Deliver(channel, KeyPacket(100, 1));
    }
    ASSERT_EQ(RecordingFiles('D').size(), size_t{Channels});
    if (c.WholeFolder) {
        std::filesystem::remove_all(DriveFolder('D'));
    } else {
        for (const auto& file : RecordingFiles('D')) std::filesystem::remove(file);
    }
    (void)log.Taken();

    // Every channel's board thread at once: they meet at the missing folder.
    std::vector<std::thread> boards;
    for (int32_t channel = 0; channel < Channels; ++channel) {
        boards.emplace_back([this, channel] {
            Board.Deliver(channel, PFramePacket(50, 2));  // into the deleted file, lost with it
            Board.Deliver(channel, KeyPacket(100, 3));
            Board.Deliver(channel, PFramePacket(50, 4));
        });
    }
    for (auto& board : boards) board.join();

    EXPECT_EQ(std::filesystem::exists(DriveFolder('D')), !c.WholeFolder || c.NewFiles);
    size_t madeEvents = 0;
    for (const auto& event : log.Taken()) {
        if (event.Kind != TEventKind::DriveFolderMade) continue;
        ++madeEvents;
        EXPECT_EQ(event.Drive, 'D');
        EXPECT_EQ(event.File, DriveFolder('D').string());
    }
    EXPECT_EQ(madeEvents, c.FolderMadeEvent ? 1u : 0u);
    for (int32_t channel = 0; channel < Channels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        EXPECT_EQ(FileHandleOf(channel) != -1, c.NewFiles);
        if (c.NewFiles) {
            EXPECT_EQ(FileBytesOf(channel), HeaderBytes + 100 + 50);
        }
    }
    for (int32_t channel = 0; channel < Channels; ++channel) StopRecording(*Table, channel);

    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), c.NewFiles ? size_t{Channels} : 0u);
    for (const auto& file : files) {
        const auto bytes = ReadAll(file);
        EXPECT_EQ(bytes.size(), HeaderBytes + 100 + 50 + 4) << file << ": header, key frame, P frame, end mark";
        EXPECT_TRUE(EndsWithEndMark(bytes)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, DeletedWhileRecording,
    testing::Values(TDeletedCase{"TheOwnFolderIsMadeAgain", true, true, true, true},
                    TDeletedCase{"AConfiguredFolderIsNotMade", false, true, false, false},
                    TDeletedCase{"TheFilesOfAConfiguredFolder", false, false, true, false},
                    TDeletedCase{"TheFilesOfTheOwnFolder", true, false, true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::test
