// The export without a window: scans the library, exports one range,
// reports progress on stderr, and ends on SIGINT/SIGTERM with the partial
// file removed. Returns the process exit code: 0 only when the file is
// complete.
#pragma once

#include "player/app/CommandLine.h"

namespace talvane::player {

int RunExportCommand(const TCommandLine& line);

}  // namespace talvane::player
