#include "app/channel_table/ChannelRecording.h"

#include "app/channel_table/RecorderEvents.h"
#include "capture/TTmSdk.h"
#include "platform/NativeFile.h"

namespace talvane {

void TakeAlarmBufferCounts(TChannel& state, int32_t channel) {
    TAlarmFile* buffer = state.AlarmBuffer.get();
    if (!buffer) return;
    const TAlarmFile::TWritten written = buffer->TakeWritten();
    state.FileBytes += written.Bytes;
    if (written.StartPoints > 0) state.FileHasPicture = true;
    if (const uint64_t cut = buffer->TakeCutPackets(); cut > 0) {
        state.Dropped.HistoryCut += cut;
        if (!state.HistoryCutTold) {
            state.HistoryCutTold = true;
            EmitChannelEvent(TEventKind::HistoryCut, channel, state.FilePath,
                             static_cast<uint64_t>(TAlarmFile::MaxRingBytes));
        }
    }
    if (const uint64_t lost = buffer->TakeLostPackets(); lost > 0)
        GiveUpRecordFile(state, channel, lost, 0);  // the buffer keeps no errno
}

namespace {

void RoutePacket(TChannel& state, int32_t channel, const TPacketIn& packet, bool alarm,
                 const TRecordSettings& settings, int64_t steadyMs) {
    const int64_t timeMs = state.PacketClock.Place(packet.Data, static_cast<size_t>(packet.Length), steadyMs);

    // 1. Motion found: the history kept goes to the file, and the packets
    //    from here on go straight to it for the post-alarm span (started
    //    again while motion goes on).
    if (alarm && state.MotionMode && state.AlarmBuffer) {
        state.AlarmBuffer->Flush(state.FileHandle);
        TakeAlarmBufferCounts(state, channel);
    }

    // 2. A continuous file counts every packet offered to it; a motion file
    //    counts what it got (step 4), so its size limit is its real size.
    if (!state.MotionMode) state.FileBytes += static_cast<uint64_t>(packet.Length);

    // 3. At a start point: a new file when one is due, the mode changed by
    //    a schedule, or the channel records without one.
    if (packet.Result >= 0 && state.Recording) CheckFileSwitch(state, channel, packet.Length, settings);

    // 4. The packet: in motion mode through the pre-alarm buffer (headers
    //    straight, every file needs them), else straight to the file.
    if (state.MotionMode && packet.Kind != TM_PACKET_HEADER) {
        if (state.AlarmBuffer) {
            state.AlarmBuffer->AddPacket(state.FileHandle, packet.Data, packet.Length, packet.Kind,
                                         packet.Result, timeMs);
            TakeAlarmBufferCounts(state, channel);
        }
        return;
    }
    const bool written = WritePacketToFile(state, channel, packet.Data, packet.Length);
    if (state.MotionMode && written) state.FileBytes += static_cast<uint64_t>(packet.Length);
    if (written && packet.Kind != TM_PACKET_HEADER) state.FileHasPicture = true;
}

}  // namespace

void RecordPacket(TChannel& state, int32_t channel, const TPacketIn& packet, bool alarm,
                  const TRecordSettings& settings, int64_t steadyMs) {
    RoutePacket(state, channel, packet, alarm, settings, steadyMs);
    // 5. Every few seconds the open file's new data is sent on its way to
    //    the disk, so a power cut loses seconds, not the kernel's backlog.
    if (state.FileHandle != -1 && steadyMs - state.WritebackAtMs >= WritebackIntervalMs) {
        state.WritebackAtMs = steadyMs;
        (void)StartNativeFileWriteback(state.FileHandle);
    }
}

}  // namespace talvane
