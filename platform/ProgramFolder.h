// The folder of the program file, ending in '/'. Config.ini, libtmSDK.so and
// the default drive folder live there.
#pragma once

#include <string>

namespace talvane {

// The folder of the running executable (from /proc/self/exe), with a
// trailing '/'. Computed once; safe from any thread.
const std::string& ProgramFolder();

// The folder drive D maps to when Config.ini maps no drive:
// ProgramFolder() + "drives/D". The program makes it itself.
std::string DefaultDriveFolder();

// Tests and tools point the program at another folder. Call before any
// other thread reads ProgramFolder().
void SetProgramFolder(const std::string& folder);

}  // namespace talvane
