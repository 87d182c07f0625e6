// The one place where a recording channel's file state changes: recording
// into a file, or recording without one and why. Every change emits its
// event in the same step, so no path can change the state silently and a
// channel that stays without a file reports once, however many packets
// retry.
//
// The caller holds the channel's Lock (these make no board call).
#pragma once

#include <cstdint>

#include "app/channel_table/NoFile.h"
#include "app/channel_table/TChannelTable.h"

namespace talvane {

// Sets the channel's NoFile and WithoutFile to `why` (None: FileHandle,
// FilePath and RecordDrive already name the new file). Emits:
//   - into a lack of file, or a lack of file for another cause (or another
//     errno): NoDriveWithRoom (no room, or a refused write - one full disk,
//     told once whichever of the two comes next), NoRecordingDrive or
//     FileCreateFailed, with the reason in words;
//   - back into a file: DriveRoomAgain after a lack of room or a refused
//     write, RecordingResumed after any other cause, naming the new file.
// While without a file the channel retries at every start point
// (CheckFileSwitch).
void SetFileState(TChannel& state, int32_t channel, TNoFile why);

// Recording stops: the state is forgotten without an event (the stop has its own).
void ClearFileState(TChannel& state);

}  // namespace talvane
