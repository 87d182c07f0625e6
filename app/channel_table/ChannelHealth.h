// One channel's health at a moment, read from the channel table for
// reports (MQTT health messages). Any thread: it reads only atomics and
// the fields under the channel's Lock, which it takes briefly.
#pragma once

#include <cstdint>
#include <string>

#include "app/channel_table/TChannelTable.h"

namespace talvane {

enum class TChannelState : uint8_t { Idle, Recording, RecordingWithoutFile };
// "idle", "recording", "recording_without_file"
const char* ChannelStateName(TChannelState state);

struct TChannelHealth {
    int32_t Channel = 0;  // index 0..15
    TChannelState State = TChannelState::Idle;
    bool MotionMode = false;
    bool Motion = false;       // motion seen in the last analysed packet
    std::string File;          // current file, empty with none
    uint64_t FileBytes = 0;    // bytes counted into it
    uint64_t Packets = 0;      // intake totals since start-up
    uint64_t Bytes = 0;
    uint64_t Dropped = 0;      // packets the program lost since start-up
    char Drive = 0;            // drive of the current or last file, 0 = none yet
    int64_t DriveFreeMB = -1;  // -1 when unknown

    // The facts whose change is reported at once (not only every interval).
    bool SameFacts(const TChannelHealth& other) const {
        return State == other.State && MotionMode == other.MotionMode && File == other.File &&
               Drive == other.Drive;
    }
};

TChannelHealth ReadChannelHealth(TChannelTable& table, int32_t channel);

}  // namespace talvane
