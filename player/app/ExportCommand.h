// The export without a window: scans the library, exports one range,
// reports progress on stderr, and ends on SIGINT/SIGTERM with the partial
// file removed. Returns the process exit code: 0 only when the file is
// complete.
#pragma once

#include "player/app/CommandLine.h"

namespace talvane::player {

// The exit codes of an export (2 is a wrong command line, see main).
inline constexpr int ExitDone = 0;        // the whole range is in the file
inline constexpr int ExitFailed = 1;      // no file: nothing to export, cannot read or write
inline constexpr int ExitIncomplete = 3;  // file written, damaged parts of the range left out (listed on stderr)
inline constexpr int ExitStopped = 130;   // Ctrl-C / SIGTERM / SIGHUP: no file

int RunExportCommand(const TCommandLine& line);

}  // namespace talvane::player
