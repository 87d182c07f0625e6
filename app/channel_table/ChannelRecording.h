// What a recording channel does with each packet, in one place: the alarm,
// the file switch, the way a packet takes (straight to the file, or
// through the pre-alarm buffer in motion mode), what the file got, and the
// events all of this raises. Read RecordPacket top to bottom.
//
// Called by the stream routine (board thread) with the channel's Lock held;
// makes no board call.
#pragma once

#include <cstdint>

#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/TChannelTable.h"

namespace talvane {

// How often an open recording's new data is pushed towards the disk.
constexpr int64_t WritebackIntervalMs = 2000;

struct TPacketIn {
    const uint8_t* Data = nullptr;
    int32_t Length = 0;
    int32_t Kind = 0;
    int32_t Result = 0;  // the read result: >= 0 for a start point
};

// `alarm`: the packet is a motion packet that found motion and motion
// records (AlarmRecord). `steadyMs`: when it was read (the steady clock).
void RecordPacket(TChannel& state, int32_t channel, const TPacketIn& packet, bool alarm,
                  const TRecordSettings& settings, int64_t steadyMs);

// What the pre-alarm buffer wrote, lost or could not keep since it was
// last asked: counted into the file (FileBytes, FileHasPicture), a refused
// write ends the file (GiveUpRecordFile), history cut at the buffer's
// memory bound is counted and told once per recording.
void TakeAlarmBufferCounts(TChannel& state, int32_t channel);

}  // namespace talvane
