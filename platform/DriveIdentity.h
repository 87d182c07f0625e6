// Telling a recording disk from the empty folder it is mounted on.
//
// A drive letter maps to a host folder. When that folder is the mount point
// of a disk that is not mounted, it still exists (an empty folder on the
// system disk), and files written there would fill the system disk and
// vanish from sight once the disk is mounted again. So a drive folder is a
// recording drive only while its disk is there, judged by an identity file:
//
//   - The first time the program uses a drive folder it writes an identity
//     file, ".talvane-drive" (one line: a random id), into it, and
//     remembers folder and id in a file beside the program
//     ("DriveIdentity.txt").
//   - Afterwards the folder counts only while the identity file is in it.
//     A remembered folder without it is the empty mount point of a missing
//     disk: it is not used, and nothing is written into it.
//   - A folder that is itself a mount point right now (its own file system)
//     is the disk itself: a new or replaced disk there gets an identity
//     file at once.
//   - To hand a folder that is not a mount point to a new disk by hand,
//     delete its line from DriveIdentity.txt, or copy the old disk's
//     identity file onto it.
//
// Threads: any; one lock guards the remembered list.
#pragma once

#include <string>

namespace talvane {

// The name of the identity file in a drive folder.
inline constexpr const char* DriveIdentityFileName = ".talvane-drive";

// Whether the disk of the drive folder `folder` (a host path) is there, as
// above; adopts a folder met for the first time. False for a folder that
// does not exist or whose identity file cannot be written.
bool DiskPresent(const std::string& folder);

// Where the remembered folders are kept. Default: ProgramFolder() +
// "DriveIdentity.txt". Tests point it elsewhere; an empty path restores the
// default. Forgets what was read from the previous file.
void SetDriveIdentityMemory(const std::string& path);

}  // namespace talvane
