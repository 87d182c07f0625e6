// Recordings survive what operators meet: a disk full for a moment, a disk
// not mounted, motion files cut small, a Config.ini that cannot be read,
// nohup, a closed output pipe, no display. Each runs the real program on
// the simulated boards and reads back every file it left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"
#include "tests/e2e/TTmpfsMount.h"

namespace talvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The largest count after "<label>:" in the status lines.
uint64_t MostCounted(const std::string& output, const std::string& label) {
    const std::regex pattern(label + ":([0-9]+)");
    uint64_t most = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), pattern), end; it != end; ++it)
        most = std::max<uint64_t>(most, std::stoull((*it)[1]));
    return most;
}

// Takes every free block of the file system holding `path` (as another
// program filling the disk would), until the disk refuses more.
void FillDisk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    off_t size = 0;
    for (off_t chunk : {off_t{64} << 20, off_t{1} << 20, off_t{4096}}) {
        while (::fallocate(fd, 0, size, chunk) == 0) size += chunk;
    }
    ::close(fd);
}

TEST(NothingLost, ADiskFullForTwoSecondsLeavesOnlyWholePacketsAndRecordingResumes) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string d = folder.Drive('D');
    TTmpfsMount disk(d, 1000);
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system for the test: " << disk.Problem();

    TIniText config;
    config.Set("Drives", "D", d);
    for (int channel = 0; channel < 4; ++channel) {
        // Key frames 4 s apart: the filling disk is met by frames in between.
        config.Set(std::to_string(channel), "KeyFrameIntervals", 100);
    }
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText().Set("board", "channels", 4));

    TProgramRun run(folder, {"--headless", "--status-seconds=1"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil([&] { return ListRecordings('D', d).size() >= 4; }, 30s)) << run.Errors();
    std::this_thread::sleep_for(3s);

    const std::string filler = d + "/filler.bin";
    FillDisk(filler);
    std::this_thread::sleep_for(2s);
    fs::remove(filler);
    // Room again: every channel opens a new file at its next key frame.
    ASSERT_TRUE(WaitUntil([&] {
        for (int channel = 0; channel < 4; ++channel)
            if (OfChannel(ListRecordings('D', d), channel).size() < 2) return false;
        return true;
    }, 60s)) << run.Output();
    std::this_thread::sleep_for(2s);
    run.Signal(SIGTERM);
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();

    EXPECT_GT(MostCounted(run.Output(), "写入失败"), 0u) << "the loss is counted\n" << run.Output();
    EXPECT_NE(run.Output().find("录像(无文件: "), std::string::npos) << "with the reason\n" << run.Output();
    // One event per channel for the whole outage, however many key frames retried.
    for (int channel = 1; channel <= 4; ++channel) {
        const std::string told = "事件 通道 " + std::to_string(channel) + ": 没有空间足够的磁盘";
        const std::string output = run.Output();
        const size_t first = output.find(told);
        EXPECT_NE(first, std::string::npos) << output;
        EXPECT_EQ(output.find(told, first + 1), std::string::npos) << "told twice\n" << output;
    }
    ExpectWholeFinishedFiles(ReadBackAll(ListRecordings('D', d)));
}

TEST(NothingLost, AnUnmountedDiskIsNeverWrittenAndTheNextDriveIsUsed) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string d = folder.Drive('D');
    const std::string e = folder.Drive('E');
    TIniText config;
    config.Set("Drives", "D", d).Set("Drives", "E", e);
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText().Set("board", "channels", 2));
    {
        TTmpfsMount disk(d, 1000);
        if (!disk.Mounted()) GTEST_SKIP() << "no small file system for the test: " << disk.Problem();
        TProgramRun run(folder, {"--headless", "--run-seconds=3"});
        const auto status = run.WaitExit(60s);
        ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
        EXPECT_EQ(ListRecordings('D', d).size(), 2u);
        EXPECT_TRUE(ListRecordings('E', e).empty());
    }
    // The disk is gone; its mount point is an empty folder on this disk.
    ASSERT_TRUE(fs::is_directory(d));
    TProgramRun run(folder, {"--headless", "--run-seconds=3"});
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    EXPECT_TRUE(ListTree(d).empty()) << "written under the mount point: " << ListTree(d).front();
    EXPECT_NE(run.Errors().find("磁盘不在, 跳过 D 盘 (" + d + ")"), std::string::npos)
        << "the skipped drive is told, with its folder:\n" << run.Errors();
    const auto onE = ReadBackAll(ListRecordings('E', e));
    EXPECT_EQ(onE.size(), 2u);
    ExpectWholeFinishedFiles(onE);
}

TEST(NothingLost, EveryMotionFileStartsAtAKeyFrameAfterItsHeader) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string d = folder.Drive('D');
    TIniText config;
    config.Set("Drives", "D", d);
    for (int channel = 0; channel < 2; ++channel) {
        const std::string section = std::to_string(channel);
        // Big frames and 1 MB files: a file switch every few seconds, in
        // every state of the pre-alarm buffer.
        config.Set(section, "IsMotion", 1).Set(section, "MaxFileSize", 1).Set(section, "QuantLevel", 2)
            .Set(section, "KeyFrameIntervals", 5);
    }
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 2)
                           .Set("board", "noise", 30)
                           .Set("channel 0", "motion", "always")
                           .Set("channel 1", "motion", "1-4,7-9,12-20"));

    TProgramRun run(folder, {"--headless", "--run-seconds=30"});
    const auto status = run.WaitExit(120s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();

    const auto files = ReadBackAll(ListRecordings('D', d));
    size_t movingFiles = 0;
    for (const TReadBack& file : files) {
        EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true)) << file.File.Relative;
        if (file.Layout.Frames.empty()) continue;  // header only: no alarm came
        if (file.File.Channel == 0) ++movingFiles;
        EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file)) << file.File.Relative;
        EXPECT_TRUE(DecodesCleanly(file)) << file.File.Relative;
    }
    EXPECT_GE(movingFiles, 3u) << "too few file switches to show anything";
}

struct TBadConfigCase {
    const char* Name;
    std::string Text;  // "%D%" stands for the mapped folder of drive D
};
void PrintTo(const TBadConfigCase& c, std::ostream* os) { *os << c.Name; }

class BadConfigTable : public testing::TestWithParam<TBadConfigCase> {};

TEST_P(BadConfigTable, SaysSoAndNeverRecordsIntoTheDefaultFolder) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string d = folder.Drive('D');
    std::string text = GetParam().Text;
    text.replace(text.find("%D%"), 3, d);
    WriteTextFile(folder.ProgramDir() + "/Config.ini", text);
    folder.WriteBoards(TIniText().Set("board", "channels", 2));

    TProgramRun run(folder, {"--headless", "--run-seconds=3"});
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    EXPECT_NE(run.Errors().find("无法完整读取"), std::string::npos) << run.Errors();
    EXPECT_NE(run.Errors().find("[Drives]"), std::string::npos) << run.Errors();
    EXPECT_FALSE(fs::exists(folder.ProgramDir() + "/drives")) << "the default folder was made";
    EXPECT_TRUE(ListTree(d).empty());
    EXPECT_TRUE(ListTree(folder.CurrentDir()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    NothingLost, BadConfigTable,
    testing::Values(TBadConfigCase{"OverTheSizeRead",
                                   "[Config]\nMaxFileSize=5\n[Drives]\nD=%D%\n" + std::string(2u << 20, ';') + "\n"},
                    TBadConfigCase{"DrivesHeaderWithoutItsBracket", "[Config]\nMaxFileSize=5\n[Drives\nD=%D%\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The recorder keeps recording through signals it must not die of, then
// ends cleanly on SIGTERM with every file finished.
struct TSignalCase {
    const char* Name;
    TRunOptions Options;
    int Signal;  // sent while recording; must not stop it
};
void PrintTo(const TSignalCase& c, std::ostream* os) { *os << c.Name; }

class SurvivesSignalTable : public testing::TestWithParam<TSignalCase> {};

TEST_P(SurvivesSignalTable, RecordingGoesOnAndEndsCleanly) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string d = folder.Drive('D');
    folder.WriteConfig(TIniText().Set("Drives", "D", d));
    folder.WriteBoards(TIniText().Set("board", "channels", 2));

    TProgramRun run(folder, {"--headless", "--status-seconds=1"}, GetParam().Options);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil([&] { return ListRecordings('D', d).size() >= 2; }, 30s)) << run.Errors();
    std::this_thread::sleep_for(2s);  // status lines written into the pipe
    if (GetParam().Signal) run.Signal(GetParam().Signal);
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(run.Running()) << DescribeStatus(run.WaitExit(0ms)) << "\n" << run.Errors();
    run.Signal(SIGTERM);
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    const auto files = ReadBackAll(ListRecordings('D', d));
    EXPECT_EQ(files.size(), 2u);
    ExpectWholeFinishedFiles(files);
}

INSTANTIATE_TEST_SUITE_P(
    NothingLost, SurvivesSignalTable,
    testing::Values(TSignalCase{"HangUpUnderNohup", TRunOptions{{SIGHUP}, false, {}, {}, {}}, SIGHUP},
                    TSignalCase{"OutputPipeClosed", TRunOptions{{}, true, {}, {}, {}}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NothingLost, WithoutADisplayNothingStartsUnlessAskedFor) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    TRunOptions options;
    options.Unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    TProgramRun run(folder, {}, options);
    const auto status = run.WaitExit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << DescribeStatus(status);
    EXPECT_NE(run.Errors().find("没有显示器"), std::string::npos) << run.Errors();
    EXPECT_NE(run.Errors().find("--headless"), std::string::npos) << run.Errors();
    EXPECT_TRUE(ListTree(folder.ProgramDir() + "/drives").empty());
}

// The window program asked to end by the system (shutdown, logout, kill):
// it closes without its question and exits with 0.
TEST(NothingLost, TheWindowProgramEndsCleanlyOnSigterm) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    folder.WriteBoards(TIniText().Set("board", "channels", 2));
    TRunOptions options;
    options.Set = {"QT_QPA_PLATFORM=offscreen"};
    TProgramRun run(folder, {}, options);
    ASSERT_TRUE(run.Started());
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(run.Running()) << run.Errors();
    run.Signal(SIGTERM);
    const auto status = run.WaitExit(30s);
    EXPECT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
}

}  // namespace
}  // namespace talvane::e2e
