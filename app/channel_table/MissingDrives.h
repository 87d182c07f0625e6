// Telling once that a drive's disk is not there.
//
// A path build skips a letter whose disk is missing (platform/DriveIdentity.h)
// and reports it here: the first time the letter is found missing a
// DriveMissing event names the letter and its folder; it is told again only
// after the disk was seen back. Any thread.
#pragma once

namespace talvane {

// `missing`: the letter's disk was found missing (true) or there (false).
void NoteDriveMissing(char letter, bool missing);

}  // namespace talvane
