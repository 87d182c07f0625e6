// The player's window mode: the Qt application and the main window.
#pragma once

#include "player/app/CommandLine.h"

namespace talvane::player {

int RunWindow(int argc, char** argv, const TCommandLine& line);

}  // namespace talvane::player
