#include "app/channel_table/Recording.h"

#include <mutex>

#include "app/channel_table/ChannelSettings.h"
#include "app/channel_table/FileState.h"
#include "app/channel_table/PreRecord.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/RecorderEvents.h"
#include "config/Config.h"
#include "platform/NativeFile.h"

namespace talvane {
namespace {

// After an alarm, 100 frame units go straight to the file (about 3.3 s at
// 25 fps), counted again from each alarm while motion goes on (the history
// before it: PreRecord.h).
constexpr int32_t PostAlarmSpanUnits = 100;

}  // namespace

bool StartRecording(TChannelTable& table, int32_t channel) {
    if (!table.IsOpened(channel)) return false;
    TChannel& state = table.Channel[channel];
    // A second start would lose track of the open file.
    if (state.Recording) return true;

    // The UI thread is GlobalConfig's only writer: it reads without the lock.
    const TRecordSettings settings = RecordSettingsOf(GlobalConfig, channel, state.ModeRule);
    TNoFile why;
    {
        std::lock_guard lock(state.Lock);
        why = CreateNextRecordFile(state, channel, settings);
    }

    ApplyChannelSettings(table, channel);
    bool outOfMemory = false;
    std::string file;
    {
        std::lock_guard lock(state.Lock);
        state.FileBytes = 0;
        state.HistoryCutTold = false;
        file = state.FilePath;
        if (state.AlarmBuffer) {
            // A modal box runs a nested event loop: never under the lock.
            const TPreAlarmSize pre = PreAlarmSizeOf(GlobalConfig.Dsp[channel]);
            // Kept as it was when a larger ring cannot be had: the history is
            // then shorter, recording goes on.
            (void)state.AlarmBuffer->Resize(pre.RingBytes);
            state.AlarmBuffer->SetLimits(pre.HistoryMs, PostAlarmSpanUnits);
            outOfMemory = !state.AlarmBuffer->HasStorage();
        }
        // A channel that cannot have a file yet records without one and says
        // why; every key frame tries again, so it starts writing as soon as
        // a drive appears or gets room, or the file can be created.
        EmitChannelEvent(TEventKind::RecordingStarted, channel, file);
        SetFileState(state, channel, why);
    }
    table.Sdk.MP4Sys_StartVideoCapture(table.ChannelHandle[channel]);
    state.Capturing = true;
    state.Recording = true;
    table.Port.SetRecordIndicator(channel, 1);
    // Boxes last, with the channel's state whole: each runs a nested loop.
    if (why.Cause == TNoFileCause::CreateFailed) table.Port.ShowError(CannotOpenFileText + why.Path);
    if (outOfMemory) TAlarmFile::ShowOutOfMemory();
    return true;
}

void StopRecording(TChannelTable& table, int32_t channel) {
    if (!table.IsReported(channel)) return;
    TChannel& state = table.Channel[channel];
    // No lock here: the stop waits for the delivery thread, which may be
    // waiting for the channel's lock.
    table.Sdk.MP4Sys_StopVideoCapture(table.ChannelHandle[channel]);
    state.Capturing = false;
    const bool wasRecording = state.Recording;
    const TFileBefore finished = CurrentFile(state);
    {
        std::lock_guard lock(state.Lock);
        FinishRecordFile(state);
        ClearFileState(state);
    }
    state.Recording = false;
    table.Port.SetRecordIndicator(channel, 0);
    if (wasRecording)
        EmitChannelEvent(TEventKind::RecordingStopped, channel, finished.File, finished.Bytes);
}

void ToggleRecording(TChannelTable& table, int32_t channel) {
    if (table.ChannelCount == 0) return;
    if (table.IsReported(channel) && table.Channel[channel].Recording) {
        StopRecording(table, channel);
    } else {
        StartRecording(table, channel);
    }
    table.Port.RequestRepaint();
}

void CmdVCapOpenClick(TChannelTable& table) {
    if (table.ChannelCount == 0) return;
    for (int32_t channel = 0; channel < table.ChannelCount; ++channel) {
        if (!table.Channel[channel].Recording) StartRecording(table, channel);
    }
    table.Port.RequestRepaint();
}

void CmdVCapCloseClick(TChannelTable& table) {
    if (table.ChannelCount == 0) return;
    for (int32_t channel = 0; channel < table.ChannelCount; ++channel) {
        if (table.Channel[channel].Recording) StopRecording(table, channel);
    }
    table.Port.RequestRepaint();
}

}  // namespace talvane
