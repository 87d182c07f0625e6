// The folder of the program file, ending in '/'. Config.ini, libtmSDK.so and
// the default drive folder live there.
#pragma once

#include <string>

namespace talvane {

// The folder of the running executable (from /proc/self/exe), with a
// trailing '/'. Computed once; safe from any thread.
const std::string& ProgramFolder();

// Tests and tools point the program at another folder. Call before any
// other thread reads ProgramFolder().
void SetProgramFolder(const std::string& folder);

}  // namespace talvane
