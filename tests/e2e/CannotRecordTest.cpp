// A channel that cannot record says why and keeps trying, in the real
// program: recordings cleared by deleting the default drive folder (between
// runs and while recording), a disk that is mounted only after start, a
// disk that is gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "A natural way to clear old test recordings": the default folder goes,
// and the next run records into it again.
TEST(CannotRecord, TheDefaultFolderDeletedBetweenRunsIsMadeAgainAndRecordedOn) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    folder.WriteBoards(TIniText().Set("board", "channels", 2));
    const std::string d = folder.ProgramDir() + "/drives/D";
    for (int run = 1; run <= 2; ++run) {
        TProgramRun program(folder, {"--headless", "--run-seconds=3"});
        const auto status = program.WaitExit(60s);
        ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << program.Errors();
        const auto files = ReadBackAll(ListRecordings('D', d));
        EXPECT_EQ(files.size(), 2u) << "run " << run << "\n" << program.Output();
        ExpectWholeFinishedFiles(files);
        fs::remove_all(folder.ProgramDir() + "/drives");
    }
}

// Frames ffprobe reads from the video of a file, -1 when it cannot open it.
int FramesByFfprobe(const std::string& path) {
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 64> line{};
    const bool read = std::fgets(line.data(), line.size(), pipe) != nullptr;
    const int status = ::pclose(pipe);
    if (!read || status != 0) return -1;
    return std::atoi(line.data());
}

size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// The drive folder deleted by hand while the channels record into it. The
// default folder beside the program is the program's own: it is made again
// and recorded on in new files, and said so once. A configured folder is a
// disk's mount point: a missing one is a disk that is gone, never made on
// the system disk; the channels record without a file and say why.
struct TDeletedWhileRecording {
    const char* Name;
    bool Configured;  // [Drives] maps D to a folder of the user's
};

TEST(CannotRecord, TheDriveFolderDeletedWhileRecording) {
    constexpr int Channels = 2;
    const std::string madeAgain = "录像文件夹已不在, 已重新创建";
    for (const TDeletedWhileRecording& row : {TDeletedWhileRecording{"default folder", false},
                                              TDeletedWhileRecording{"configured folder", true}}) {
        SCOPED_TRACE(row.Name);
        TProgramFolder folder;
        ASSERT_TRUE(folder.Ready()) << folder.Problem();
        folder.WriteBoards(TIniText().Set("board", "channels", Channels));
        std::string d = folder.ProgramDir() + "/drives/D";
        if (row.Configured) {
            d = folder.Root() + "/disk-d";
            fs::create_directories(d);
            folder.WriteConfig(TIniText().Set("Drives", "D", d));
        }
        TProgramRun run(folder, {"--headless", "--status-seconds=1"});
        auto everyChannelRecords = [&] {
            const auto files = ListRecordings('D', d);
            for (int channel = 0; channel < Channels; ++channel)
                if (OfChannel(files, channel).empty()) return false;
            return true;
        };
        ASSERT_TRUE(WaitUntil(everyChannelRecords, 30s)) << run.Output() << run.Errors();
        std::this_thread::sleep_for(1s);
        fs::remove_all(d);

        if (row.Configured) {
            ASSERT_TRUE(WaitUntil([&] { return run.Output().find("没有可用的录像磁盘") != std::string::npos; }, 30s))
                << run.Output() << run.Errors();
            // Several key frames tried again meanwhile.
            std::this_thread::sleep_for(3s);
            EXPECT_FALSE(fs::exists(d)) << "a configured drive folder was created";
        } else {
            ASSERT_TRUE(WaitUntil(everyChannelRecords, 30s)) << run.Output() << run.Errors();
            std::this_thread::sleep_for(3s);
            for (const auto& file : ListRecordings('D', d))
                EXPECT_GT(FramesByFfprobe(file.HostPath), 0) << file.HostPath;
        }
        run.Signal(SIGTERM);
        const auto status = run.WaitExit(60s);
        ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
        EXPECT_EQ(Count(run.Output(), madeAgain), row.Configured ? 0u : 1u) << run.Output();
        if (row.Configured) {
            EXPECT_FALSE(fs::exists(d));
            continue;
        }
        const auto files = ReadBackAll(ListRecordings('D', d));
        for (int channel = 0; channel < Channels; ++channel) {
            size_t ofChannel = 0;
            for (const auto& file : files) ofChannel += file.File.Channel == channel ? 1 : 0;
            EXPECT_GE(ofChannel, 1u) << "channel " << channel;
        }
        ExpectWholeFinishedFiles(files);
    }
}

// A disk mounted three seconds after start: the channel records without a
// file meanwhile, saying why, and writes as soon as the disk is there.
TEST(CannotRecord, ADriveThatAppearsAfterStartIsRecordedOn) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string late = folder.Root() + "/late-disk";
    folder.WriteConfig(TIniText()
                           .Set("Drives", "E", late)
                           .Set("0", "BeginDrive", "E")
                           .Set("0", "EndDrive", "E"));
    folder.WriteBoards(TIniText().Set("board", "channels", 1));
    TProgramRun run(folder, {"--headless", "--run-seconds=9", "--status-seconds=1"});
    ASSERT_TRUE(WaitUntil([&] { return run.Output().find("录像(无文件: 磁盘范围 E-E 内没有可用的磁盘)") !=
                                       std::string::npos; },
                          30s))
        << run.Output() << run.Errors();
    EXPECT_NE(run.Output().find("没有可用的录像磁盘"), std::string::npos) << run.Output();
    fs::create_directories(late);
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    const auto files = ReadBackAll(ListRecordings('E', late));
    ASSERT_EQ(files.size(), 1u) << run.Output();
    ExpectWholeFinishedFiles(files);
    EXPECT_NE(run.Output().find("恢复写入文件"), std::string::npos) << run.Output();
}

}  // namespace
}  // namespace talvane::e2e
