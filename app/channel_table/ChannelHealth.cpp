#include "app/channel_table/ChannelHealth.h"

#include <mutex>

#include "config/Helpers.h"

namespace talvane {

const char* ChannelStateName(TChannelState state) {
    switch (state) {
        case TChannelState::Idle: return "idle";
        case TChannelState::Recording: return "recording";
        case TChannelState::RecordingWithoutFile: return "recording_without_file";
    }
    return "idle";
}

TChannelHealth ReadChannelHealth(TChannelTable& table, int32_t channel) {
    TChannel& c = table.Channel[channel];
    TChannelHealth health;
    health.Channel = channel;
    int handle;
    {
        std::lock_guard guard(c.Lock);
        handle = c.FileHandle;
        health.File = c.FilePath;
        health.FileBytes = c.FileBytes;
        health.Drive = c.RecordDrive;
    }
    const bool recording = c.Recording;
    health.State = !recording                          ? TChannelState::Idle
                   : (handle == -1 || c.WithoutFile)   ? TChannelState::RecordingWithoutFile
                                                       : TChannelState::Recording;
    health.MotionMode = c.MotionMode;
    health.Motion = c.MotionFlag;
    health.Packets = c.Intake.Packets.load(std::memory_order_relaxed);
    health.Bytes = c.Intake.Bytes.load(std::memory_order_relaxed);
    health.Dropped = c.Dropped.Total();
    // Outside the lock: a file-system query.
    if (health.Drive) health.DriveFreeMB = DriveFreeMB(health.Drive);
    return health;
}

}  // namespace talvane
