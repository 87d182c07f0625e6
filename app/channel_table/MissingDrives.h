// Telling once that a drive's disk is not there.
//
// A path build skips a letter whose disk is missing (platform/DriveIdentity.h)
// and reports it here: the first time the letter is found missing a
// DriveMissing event names the letter and its folder; it is told again only
// after the disk was seen back. Any thread.
#pragma once

#include <optional>

#include "platform/DriveIdentity.h"

namespace talvane {

// `missing`: the letter's disk was found missing (true) or there (false).
void NoteDriveMissing(char letter, bool missing);

// A path build that finds the program's own drive folder (the default D)
// gone makes it again (MakeOwnDriveFolder) and tells so with a
// DriveFolderMade event, once per making. Returns the disk state of the
// letter, asked again when the folder was made. Any thread.
std::optional<TDiskState> DiskStateMakingOwnFolder(char letter);

}  // namespace talvane
