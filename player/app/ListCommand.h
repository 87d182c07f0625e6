// `BrennPlayer --list --channel N --day yyyymmdd`: the day's stretches of
// pictures of one channel, one a line, as the timeline draws them:
//   <start> <end> <CC|AC> <file>
// with times "yyyy-mm-dd hh:nn:ss.mmm" (local) and the file's host path,
// separated by tabs. Runs without a window; the index is read as the
// window reads it.
#pragma once

#include <cstdio>
#include <string>

#include "player/app/CommandLine.h"
#include "player/library/TRecordingIndex.h"

namespace talvane::player {

// One line of the list (no newline).
std::string StretchLine(const TRecordingStretch& stretch);

// Prints the lines to `out`; the exit code (0, or 1 when nothing could be
// scanned; an empty day is no error: no lines).
int RunListCommand(const TCommandLine& line, std::FILE* out = stdout);

}  // namespace talvane::player
