// A channel that cannot record says why and keeps trying, in the real
// program: recordings cleared by deleting the default drive folder, a disk
// that is mounted only after start, a disk that is gone.
#include <gtest/gtest.h>

#include <chrono>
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
