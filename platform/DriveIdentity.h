// Telling a recording disk from the empty folder it is mounted on.
//
// A drive letter maps to a host folder. When that folder is the mount point
// of a disk that is not mounted, it still exists (an empty folder on the
// system disk), and files written there would fill the system disk and
// vanish from sight once the disk is mounted again. So a drive folder is a
// recording drive only while its disk is there, judged by an identity file
// and the file system the folder was found on:
//
//   - The first time the program uses a drive folder it writes an identity
//     file, ".talvane-drive" (one line: a random id), into it, and
//     remembers the folder, the id and the top folder of the file system
//     the folder is on (the disk's mount point; "/" for the system disk)
//     in a file beside the program ("DriveIdentity.txt").
//   - Afterwards a folder with an identity file is its disk.
//   - A remembered folder without one is judged by its file system now:
//     still the one it was adopted on (a folder that was deleted and made
//     again, like the default drives/D, or whose identity file was removed)
//     means the disk is there: it is adopted again. Another one means the
//     disk of its own is gone and the folder is what is left below it (an
//     empty mount point, or a folder made on the system disk in its place):
//     the disk is missing and nothing is written there.
//   - A folder that is itself a mount point right now (its own file system)
//     is the disk itself: a new or replaced disk there gets an identity
//     file at once. So does a new disk mounted where the old one was.
//
// Threads: any; one lock guards the remembered list.
#pragma once

#include <cstdint>
#include <string>

namespace talvane {

// The name of the identity file in a drive folder.
inline constexpr const char* DriveIdentityFileName = ".talvane-drive";

enum class TDiskState : uint8_t {
    Present,   // the folder holds its disk (adopted now if met for the first time)
    Missing,   // remembered on a disk of its own that is not there now
    Unusable,  // no such folder, or its identity file cannot be written
};

// The state of the disk of the drive folder `folder` (a host path), as above.
TDiskState DiskState(const std::string& folder);
inline bool DiskPresent(const std::string& folder) { return DiskState(folder) == TDiskState::Present; }

// Where the remembered folders are kept. Default: ProgramFolder() +
// "DriveIdentity.txt". Tests point it elsewhere; an empty path restores the
// default. Forgets what was read from the previous file.
void SetDriveIdentityMemory(const std::string& path);

}  // namespace talvane
