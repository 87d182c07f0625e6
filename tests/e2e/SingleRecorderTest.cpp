// One recorder per program folder, in the real program: a second start on
// the folder of a running recorder ends at once, saying so, and touches
// nothing; a recorder in another folder runs beside it; the users command
// is not held back; and a recorder killed without a chance to clean up
// never blocks the next start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int Channels = 2;

bool EveryChannelRecords(const std::string& d) {
    const auto files = ListRecordings('D', d);
    for (int channel = 0; channel < Channels; ++channel)
        if (OfChannel(files, channel).empty()) return false;
    return true;
}

// Every entry of the installation with its size and modification time,
// except what the running recorder keeps writing (its recordings) and the
// tests' own output files. Not the status change time: the program and the
// board library are links to the built files, which other tests link too.
std::map<std::string, std::string> Snapshot(const TProgramFolder& folder) {
    std::map<std::string, std::string> entries;
    const std::string recordings = folder.ProgramDir() + "/drives/D/DVRDAT";
    for (const std::string& path : ListTree(folder.Root())) {
        if (path.rfind(recordings, 0) == 0) continue;
        if (path.ends_with("stdout.txt") || path.ends_with("stderr.txt")) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        entries[path] = std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec);
    }
    return entries;
}

// A run that must end by itself with status 0 and record on every channel.
void ExpectRecordsAndEnds(TProgramRun& run, const std::string& d) {
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    EXPECT_TRUE(EveryChannelRecords(d)) << run.Output();
    EXPECT_EQ(run.Errors().find("已在运行"), std::string::npos) << run.Errors();
}

// How a second recorder is started on the folder of a running one.
struct TSecondStart {
    const char* Name;
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment;
};

TEST(SingleRecorder, OneRecorderPerProgramFolder) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    folder.WriteBoards(TIniText().Set("board", "channels", Channels));
    const std::string d = folder.ProgramDir() + "/drives/D";
    TRunOptions firstOptions;
    firstOptions.OutputPrefix = "first-";
    TProgramRun first(folder, {"--headless"}, firstOptions);
    ASSERT_TRUE(WaitUntil([&] { return EveryChannelRecords(d); }, 30s)) << first.Output() << first.Errors();

    for (const TSecondStart& row : {TSecondStart{"headless", {"--headless", "--run-seconds=5"}, {}},
                                    TSecondStart{"window", {}, {"QT_QPA_PLATFORM=offscreen"}}}) {
        SCOPED_TRACE(row.Name);
        const auto before = Snapshot(folder);
        TRunOptions options;
        options.Set = row.Environment;
        options.OutputPrefix = std::string(row.Name) + "-";
        TProgramRun second(folder, row.Arguments, options);
        const auto status = second.WaitExit(30s);
        ASSERT_TRUE(status.has_value()) << "a second recorder ran on the same folder\n" << second.Output();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << DescribeStatus(status);
        EXPECT_NE(second.Errors().find("Talvane 已在运行（" + folder.ProgramDir() + "）"), std::string::npos)
            << second.Errors();
        EXPECT_EQ(second.Output(), "");
        EXPECT_EQ(Snapshot(folder), before) << "the second recorder changed the installation";
    }
    ASSERT_TRUE(first.Running()) << first.Errors();

    {
        SCOPED_TRACE("users command beside the recorder");
        TRunOptions options;
        options.OutputPrefix = "users-";
        TProgramRun users(folder, {"--user", "list"}, options);
        const auto status = users.WaitExit(30s);
        EXPECT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << users.Errors();
        EXPECT_EQ(users.Errors().find("已在运行"), std::string::npos) << users.Errors();
    }
    {
        SCOPED_TRACE("another folder");
        TProgramFolder other;
        ASSERT_TRUE(other.Ready()) << other.Problem();
        other.WriteBoards(TIniText().Set("board", "channels", Channels));
        TProgramRun run(other, {"--headless", "--run-seconds=4"});
        ExpectRecordsAndEnds(run, other.ProgramDir() + "/drives/D");
    }
    {
        SCOPED_TRACE("after the first was killed");
        first.Kill();
        ASSERT_TRUE(fs::exists(folder.ProgramDir() + "/Talvane.lock"));
        fs::remove_all(d);
        TRunOptions options;
        options.OutputPrefix = "after-";
        TProgramRun next(folder, {"--headless", "--run-seconds=4"}, options);
        ExpectRecordsAndEnds(next, d);
    }
}

}  // namespace
}  // namespace talvane::e2e
