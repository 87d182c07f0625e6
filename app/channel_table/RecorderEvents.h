// The recorder's side of the event interface (events): the few calls
// recording code makes when something worth reporting happens. Each one
// builds an event value and emits it on RecorderEvents(); none waits for a
// listener, so they may be called on board threads and with a channel's
// Lock held.
#pragma once

#include <cstdint>
#include <string>

#include "app/channel_table/TChannelTable.h"
#include "events/TRecorderEvent.h"

namespace talvane {

// An event of one channel (index 0..15), or of the program with -1.
void EmitChannelEvent(TEventKind kind, int32_t channel, std::string file = {}, uint64_t bytes = 0);

// Sets the channel's MotionFlag; when the flag changes while the channel
// records on motion, emits MotionBegan or MotionEnded. Board thread.
void NoteMotionFlag(TChannel& state, int32_t channel, bool motion);

// The channel's file as it was before a file switch, taken with Lock held.
struct TFileBefore {
    std::string File;
    uint64_t Bytes = 0;  // bytes counted into it, without the packet that caused the switch
};
TFileBefore FileBeforeSwitch(const TChannel& state, int32_t packetLength);
// After a switch from a file (Lock held): FileSwitched when a new file was opened.
void NoteFileSwitch(const TFileBefore& before, const TChannel& after, int32_t channel);

// The channel's current file and its counted bytes; takes Lock.
TFileBefore CurrentFile(TChannel& state);

}  // namespace talvane
