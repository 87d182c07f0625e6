// One player window per user: a second start of BrennPlayer hands over to
// the running one and ends, through a socket in the user's private folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/e2e_player/PlayerRecordings.h"

extern char** environ;

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

// Starts the player with XDG_RUNTIME_DIR set to `runtime`, offscreen.
pid_t StartPlayer(const std::string& program, const std::string& runtime, const std::string& errors) {
    std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=offscreen"};
    for (char** item = environ; *item; ++item) {
        const std::string text = *item;
        if (text.rfind("XDG_RUNTIME_DIR=", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0)
            environment.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code once it ended within `timeout`, else nothing.
std::optional<int> WaitEnd(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(PlayerInstance, ASecondStartBringsTheRunningPlayerForwardAndEnds) {
    const TRecorded& recorded = Recorded();
    ASSERT_EQ(recorded.Problem, "");
    const std::string folder = ScratchFolder("instance");
    const std::string runtime = folder + "/runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string program = recorded.Folder->ProgramDir() + "/BrennPlayer";

    const pid_t first = StartPlayer(program, runtime, folder + "/first.txt");
    ASSERT_GT(first, 0);
    // It serves once its socket is there.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(runtime + "/player.socket") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(std::filesystem::exists(runtime + "/player.socket"));

    const pid_t second = StartPlayer(program, runtime, folder + "/second.txt");
    ASSERT_GT(second, 0);
    const std::optional<int> secondEnd = WaitEnd(second, 20s);
    if (!secondEnd) {
        ::kill(second, SIGKILL);
        ::waitpid(second, nullptr, 0);
    }
    EXPECT_EQ(secondEnd, 0) << "a second window was opened";
    EXPECT_NE(ReadTextFile(folder + "/second.txt").find("调到前面"), std::string::npos);
    // The first one still runs.
    EXPECT_FALSE(WaitEnd(first, 200ms).has_value());
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);

    // A socket left behind by a player that was killed is no obstacle: the
    // next start serves.
    const pid_t third = StartPlayer(program, runtime, folder + "/third.txt");
    ASSERT_GT(third, 0);
    EXPECT_FALSE(WaitEnd(third, 2s).has_value()) << ReadTextFile(folder + "/third.txt");
    ::kill(third, SIGKILL);
    ::waitpid(third, nullptr, 0);
}

}  // namespace
}  // namespace talvane::e2e
