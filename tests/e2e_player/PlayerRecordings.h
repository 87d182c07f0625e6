// One recording by the real program, made on first use and shared by every
// test of this binary (it takes about twenty seconds):
//   channels 1-3 continuous, MaxFileSize 1 MB at about 300 KB/s, so each
//   makes several files switched by size; channel 4 motion recording with
//   two bursts of scheduled motion.
// The program folder also holds BrennPlayer, run by RunPlayer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "player/decode/TChannelDecoder.h"
#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/Recordings.h"
#include "tests/e2e/TProgramFolder.h"

namespace talvane::e2e {

inline constexpr int RecordedFrameRate = 25;
inline constexpr int RecordedKeyInterval = 25;

struct TRecorded {
    std::string Problem;  // empty when the recording is there
    const TProgramFolder* Folder = nullptr;
    std::string Drive;    // host folder of drive D
    std::vector<TRecordingFile> Files;
    int64_t StartMs = 0;  // wall time around the run
    int64_t EndMs = 0;
};
const TRecorded& Recorded();

// Every frame `decoder` delivers after a seek to `fromMs`, until it has
// none left, taken one at a time as a slow clock would.
std::vector<player::TDecodedFrame> PlayToTheEnd(player::TChannelDecoder& decoder, int64_t fromMs);

// A second recording with holes, made on first use (about 40 s): two runs
// of the real program with a pause between them, on two channels with a
// large MaxFileSize (100 MB), so each run is one file per channel:
//   channel 1 continuous;
//   channel 2 on motion, two bursts of scheduled motion in the first run
//   (one file holding both, a hole of several seconds between them) and
//   one burst in the second run.
struct TBurstRecorded {
    std::string Problem;
    std::string Drive;
    std::string PlayerDir;  // a BrennPlayer whose drive D is Drive
    int64_t FirstRunEndMs = 0;   // wall times around the pause between the runs
    int64_t SecondRunStartMs = 0;
    // Per run and channel index: the wall time at which the board drew the
    // capture's first picture (its counters), the truth for frame times.
    int64_t FirstFrameMs[2][2] = {};
};
const TBurstRecorded& RecordedWithBursts();
inline constexpr int BurstContinuousChannel = 1;
inline constexpr int BurstMotionChannel = 2;

// A fresh folder below the program folder's root for a test's own files.
std::string ScratchFolder(const std::string& name);

struct TPlayerExit {
    int Status = -1;      // exit code, or -1 when it did not end normally
    std::string Errors;   // stderr
};
// Called now and then while the player runs, with its process and what it
// has written to stderr so far.
using TWhileRunning = std::function<void(pid_t pid, const std::string& errors)>;
// Runs <program folder>/BrennPlayer with `arguments` and waits for its end
// (killed after `timeout`). `programDir`: another folder holding a
// BrennPlayer (see PlayerWithDrive); empty: the recording's.
TPlayerExit RunPlayer(const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60), const std::string& programDir = "",
                      const TWhileRunning& whileRunning = {});

// A program folder of its own (below the scratch folders) with BrennPlayer
// and a Config.ini whose drive D is `drive`: for libraries a test makes.
std::string PlayerWithDrive(const std::string& name, const std::string& drive);

}  // namespace talvane::e2e
