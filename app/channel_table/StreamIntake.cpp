#include "app/channel_table/StreamIntake.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "app/channel_table/ChannelRecording.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/RecorderEvents.h"
#include "app/channel_table/TChannelTable.h"
#include "config/Config.h"

namespace talvane {
namespace {

constexpr int32_t HeaderPacket = TM_PACKET_HEADER;
constexpr int32_t IFramePacket = TM_PACKET_IFRAME;
constexpr int32_t MotionPacket = TM_PACKET_MOTION;

// What one packet's handling reads from GlobalConfig, copied under the
// shared lock so the settings dialog can replace values meanwhile.
struct TIntakeSettings {
    TRecordSettings Record;
    int32_t Alarm_Sensetive = 12;
    bool AlarmRecord = true;  // off: motion raises the alarm and writes nothing
    bool CheckDspStatus = false;
    std::string CaptureFrameDir;  // only for I-frame packets
};

TIntakeSettings IntakeSettingsOf(int32_t channel, TRecordModeRule rule, bool withCaptureFrameDir) {
    std::shared_lock lock(ConfigWriteLock());
    TIntakeSettings settings;
    settings.Record = RecordSettingsOf(GlobalConfig, channel, rule);
    settings.Alarm_Sensetive = GlobalConfig.Dsp[channel].Alarm_Sensetive;
    settings.AlarmRecord = GlobalConfig.Dsp[channel].AlarmRecord;
    settings.CheckDspStatus = GlobalConfig.CheckDspStatus;
    if (withCaptureFrameDir) settings.CaptureFrameDir = GlobalConfig.CaptureFrameDir;
    return settings;
}

// One read buffer per library thread, allocated on its first packet: the
// library may call for several channels at once on different threads.
uint8_t* ThreadPacketBuffer() {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) {
        // Zero-filled once, so a length that overstates what the library
        // wrote never puts uninitialised memory into a file.
        buffer = std::make_unique_for_overwrite<uint8_t[]>(PacketRoomBytes);
        std::memset(buffer.get(), 0, PacketRoomBytes);
    }
    return buffer.get();
}

void StoreStreamHeader(TChannel& state, const uint8_t* packet, int32_t length) {
    const int32_t kept = length < StreamHeaderBytes ? length : StreamHeaderBytes;
    state.StreamHeader.fill(0);
    std::memcpy(state.StreamHeader.data(), packet, static_cast<size_t>(kept));
    state.HeaderLength = kept;
}

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void HandlePacket(TChannelTable& table, int32_t channel) {
    TChannel& state = table.Channel[channel];
    const TMChannelHandle h = table.ChannelHandle[channel];
    uint8_t* const packet = ThreadPacketBuffer();

    int32_t length = PacketRoomBytes;
    int32_t kind = 0;
    const int32_t result = table.Sdk.MP4Sys_ReadStreamData(h, packet, &length, &kind);
    if (result == TM_READ_NOTHING) return;
    if (length < 0 || length > PacketRoomBytes) {
        ++state.Dropped.BadLengths;
        return;
    }
    state.Intake.Add(length);
    if (TPacketTap* tap = table.Tap.load(std::memory_order_acquire)) tap->TapPacket(channel, packet, length, kind);

    const TIntakeSettings settings = IntakeSettingsOf(channel, state.ModeRule, kind == IFramePacket);

    // The analysis is a board call: made before the channel's lock is taken.
    bool motionFound = false;
    if (kind == MotionPacket) {
        int32_t results[4] = {-1, -1, -1, -1};
        table.Sdk.MP4Sys_MotionAnalyzer(h, packet, settings.Alarm_Sensetive, results);
        const int64_t sum = int64_t{results[0]} + results[1] + results[2] + results[3];
        motionFound = sum >= 0;
        NoteMotionFlag(state, channel, motionFound);
        table.Port.RequestRepaint();
    }

    std::lock_guard lock(state.Lock);
    if (kind == HeaderPacket) StoreStreamHeader(state, packet, length);
    if (kind == IFramePacket) {
        (void)WriteIFrameCapture(settings.CaptureFrameDir, channel, state.StreamHeader.data(),
                                 state.HeaderLength, packet, length);  // no message on failure
    }
    RecordPacket(state, channel, {packet, length, kind, result}, motionFound && settings.AlarmRecord,
                 settings.Record, SteadyMilliseconds());

    if (settings.CheckDspStatus) std::memcpy(state.LatestData(), packet, static_cast<size_t>(length));
}

}  // namespace

extern "C" int32_t StreamReadCallback(int32_t channel, void* context) noexcept {
    if (!context || channel < 0 || channel >= MaxChannels) return 0;
    auto& table = *static_cast<TChannelTable*>(context);
    try {
        HandlePacket(table, channel);
    } catch (...) {
        // Nothing may unwind into the library; this packet is lost, the
        // channel goes on with the next one.
        ++table.Channel[channel].Dropped.Exceptions;
    }
    return 0;
}

}  // namespace talvane
