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
    // Without a file is a state of its own, set with its cause; a recording
    // channel whose file was finished by a stop or the shutdown (the flag
    // stays on until the program ends) records nothing and says so.
    health.State = !recording      ? TChannelState::Idle
                   : c.WithoutFile ? TChannelState::RecordingWithoutFile
                   : handle == -1  ? TChannelState::Idle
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
