/*
 * Makes the shared test recordings by running the real recorder in a program folder, and runs the
 * player as a child process. Record and RecordBursts each configure a static TProgramFolder, start
 * a TProgramRun, wait for it to exit and collect the results. Recorded and RecordedWithBursts hold
 * those results in function-local statics, so each recording is made at most once per process, on
 * first call. ScratchFolder and RunPlayer both go through Recorded(), so calling either one makes
 * the first recording if it does not exist yet. This also holds for RecordBursts, which calls
 * PlayerWithDrive.
 */
#include "tests/e2e_player/PlayerRecordings.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/e2e/TProgramRun.h"

// The test's own environment, handed unchanged to the spawned player.
extern char** environ;

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

// Wall-clock milliseconds since the epoch, used for the run bounds stored in the results.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TRecorded Record() {
    // Static, so the pointer stored in recorded.Folder stays valid after this returns.
    static TProgramFolder folder;
    TRecorded recorded;
    recorded.Folder = &folder;
    if (!folder.Ready()) {
        recorded.Problem = folder.Problem();
        return recorded;
    }
    std::error_code error;
    // A hard link is tried first, with a copy as the fallback. On success copy_file clears
    // `error`, so only a failed copy reaches the check below.
    std::filesystem::create_hard_link(TALVANE_PLAYER_PATH, folder.ProgramDir() + "/BrennPlayer", error);
    if (error) std::filesystem::copy_file(TALVANE_PLAYER_PATH, folder.ProgramDir() + "/BrennPlayer", error);
    if (error) {
        recorded.Problem = "cannot install BrennPlayer: " + error.message();
        return recorded;
    }
    recorded.Drive = folder.Drive('D');

    TIniText config;
    config.Set("Config", "CheckDspStatus", 0);
    config.Set("Drives", "D", recorded.Drive);
    // Sections "0" to "3" are channels 1 to 4. Only section "3" records on motion, driven by the
    // board's "channel 3" schedule written below.
    for (int channel = 0; channel < 4; ++channel) {
        const std::string section = std::to_string(channel);
        // 704 x 288 at quantiser 2: about 300 KB/s, a 1 MB file every three
        // or four seconds.
        config.Set(section, "MaxFileSize", 1)
            .Set(section, "StreamFormat", 2)
            .Set(section, "QuantLevel", 2)
            .Set(section, "KeyFrameIntervals", RecordedKeyInterval)
            .Set(section, "IsMotion", channel == 3 ? 1 : 0)
            .Set(section, "BeginDrive", "D")
            .Set(section, "EndDrive", "D");
    }
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 4)
                           .Set("channel 3", "motion", "3-5,10-12"));

    // The bounds are widened by one second on each side, so recorded times fall between StartMs
    // and EndMs despite startup and shutdown lag.
    recorded.StartMs = NowMs() - 1000;
    TProgramRun run(folder, {"--headless", "--run-seconds=16", "--status-seconds=5"});
    if (!run.Started()) {
        recorded.Problem = "the recorder did not start";
        return recorded;
    }
    // A generous limit for a 16 s run; a run that does not end in time is reported through the
    // status check below.
    const auto status = run.WaitExit(120s);
    recorded.EndMs = NowMs() + 1000;
    if (!ExitedWithZero(status)) {
        recorded.Problem = "the recorder failed: " + DescribeStatus(status) + "\n" + run.Errors();
        return recorded;
    }
    recorded.Files = ListRecordings('D', recorded.Drive);
    return recorded;
}

TBurstRecorded RecordBursts() {
    static TProgramFolder folder;
    TBurstRecorded recorded;
    if (!folder.Ready()) {
        recorded.Problem = folder.Problem();
        return recorded;
    }
    recorded.Drive = folder.Drive('D');
    TIniText config;
    config.Set("Config", "CheckDspStatus", 0);
    config.Set("Drives", "D", recorded.Drive);
    // MaxFileSize 100 keeps each run in one file per channel. Section BurstMotionChannel - 1 (that
    // is, "1") is the only one on motion.
    for (int channel = 0; channel < 2; ++channel) {
        const std::string section = std::to_string(channel);
        config.Set(section, "MaxFileSize", 100)
            .Set(section, "KeyFrameIntervals", RecordedKeyInterval)
            .Set(section, "IsMotion", channel == BurstMotionChannel - 1 ? 1 : 0)
            .Set(section, "BeginDrive", "D")
            .Set(section, "EndDrive", "D");
    }
    folder.WriteConfig(config);
    // Seconds after the capture's start: the tail after the first burst
    // (about 3.3 s) and the second burst's history (6 s, from a key frame)
    // leave a hole between about 6.3 s and 11 s.
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 2)
                           .Set("board", "counters_file", folder.CountersFile())
                           .Set("channel " + std::to_string(BurstMotionChannel - 1), "motion", "2-3,17-18"));
    // Both runs use the same folder and drive. FirstRunEndMs is taken right after the first exit
    // and SecondRunStartMs just before the second start, so together they bound the 5 s pause.
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            std::this_thread::sleep_for(5s);
            recorded.SecondRunStartMs = NowMs();
        }
        TProgramRun program(folder, {"--headless", run == 0 ? "--run-seconds=22" : "--run-seconds=7",
                                     "--status-seconds=5"});
        if (!program.Started()) {
            recorded.Problem = "the recorder did not start";
            return recorded;
        }
        const auto status = program.WaitExit(120s);
        if (!ExitedWithZero(status)) {
            recorded.Problem = "the recorder failed: " + DescribeStatus(status) + "\n" + program.Errors();
            return recorded;
        }
        if (run == 0) recorded.FirstRunEndMs = NowMs();
        // The counters are re-read after each run. A channel missing from them keeps its
        // FirstFrameMs at 0.
        const auto counters = ReadCounters(folder.CountersFile());
        for (int channel = 0; channel < 2; ++channel)
            if (const auto it = counters.find(channel); it != counters.end())
                recorded.FirstFrameMs[run][channel] = it->second.FirstFrameMs;
    }
    recorded.PlayerDir = PlayerWithDrive("bursts", recorded.Drive);
    return recorded;
}

}  // namespace

const TBurstRecorded& RecordedWithBursts() {
    // A failed recording is kept with Problem set and is not retried by later calls.
    static const TBurstRecorded recorded = RecordBursts();
    return recorded;
}

const TRecorded& Recorded() {
    static const TRecorded recorded = Record();
    return recorded;
}

// Polls the decoder: when no frame is known yet and the decoder is not finished, it sleeps 2 ms
// and asks again. When a frame time is known, it takes exactly the frame due at that time. After
// 120 s it returns what it has collected, with no sign of the cutoff.
std::vector<player::TDecodedFrame> PlayToTheEnd(player::TChannelDecoder& decoder, int64_t fromMs) {
    decoder.Seek(fromMs);
    std::vector<player::TDecodedFrame> frames;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto next = decoder.NextFrameTime();
        if (!next) {
            if (decoder.Finished()) break;
            std::this_thread::sleep_for(2ms);
            continue;
        }
        auto frame = decoder.TakeDue(*next);
        if (frame) frames.push_back(std::move(*frame));
    }
    return frames;
}

// Each call empties the folder, so reusing a name discards whatever an earlier test wrote there.
std::string ScratchFolder(const std::string& name) {
    const std::string folder = Recorded().Folder->Root() + "/scratch/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string PlayerWithDrive(const std::string& name, const std::string& drive) {
    const std::string dir = ScratchFolder(name);
    std::error_code error;
    std::filesystem::create_hard_link(TALVANE_PLAYER_PATH, dir + "/BrennPlayer", error);
    if (error) std::filesystem::copy_file(TALVANE_PLAYER_PATH, dir + "/BrennPlayer", error);
    std::ofstream(dir + "/Config.ini") << "[Drives]\nD=" << drive << "\n";
    return dir;
}

TPlayerExit RunPlayer(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                      const std::string& programDir, const TWhileRunning& whileRunning) {
    TPlayerExit result;
    const TProgramFolder& folder = *Recorded().Folder;
    // With an empty programDir, the recording's BrennPlayer is used, and stderr goes to that
    // folder's root.
    const std::string program = (programDir.empty() ? folder.ProgramDir() : programDir) + "/BrennPlayer";
    const std::string errors = (programDir.empty() ? folder.Root() : programDir) + "/player-stderr.txt";
    std::vector<std::string> text{program};
    text.insert(text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings held by `text`, which must stay alive until posix_spawn has
    // run.
    for (std::string& item : text) argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null. Stderr is truncated into the errors file, so
    // readers see only this run's output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn fails, the result keeps Status -1 and empty Errors.
    if (spawned != 0) return result;

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Polls without blocking every 20 ms. Each round, whileRunning receives the stderr written
        // so far.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (whileRunning) whileRunning(pid, ReadTextFile(errors));
        // Past the deadline the player is killed and reaped. A killed process has no normal exit,
        // so Status stays -1 and Errors begins with "timed out".
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.Errors = "timed out\n";
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    result.Errors += ReadTextFile(errors);
    return result;
}

}  // namespace talvane::e2e
