#include "app/channel_table/Recording.h"

#include <mutex>

#include "app/channel_table/ChannelSettings.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/RecorderEvents.h"
#include "config/Config.h"
#include "platform/NativeFile.h"

namespace talvane {
namespace {

// The pre-alarm limits for every recording: fewer than 150 frame units of
// history, then 100 units straight to the file.
constexpr int32_t PreAlarmLimitUnits = 150;
constexpr int32_t PostAlarmSpanUnits = 100;

}  // namespace

bool StartRecording(TChannelTable& table, int32_t channel) {
    if (!table.IsOpened(channel)) return false;
    TChannel& state = table.Channel[channel];
    // A second start would lose track of the open file.
    if (state.Recording) return true;

    // The UI thread is GlobalConfig's only writer: it reads without the lock.
    const TRecordSettings settings = RecordSettingsOf(GlobalConfig, channel);
    std::string path;
    {
        std::lock_guard lock(state.Lock);
        path = BuildRecordPath(state, channel, settings);
    }
    if (path.size() < 3) return false;

    std::string createdPath;
    const int handle = CreateNativeFile(path, &createdPath);
    if (handle == -1) {
        table.Port.ShowError(CannotOpenFileText + path);
        return false;
    }
    {
        std::lock_guard lock(state.Lock);
        state.FileHandle = handle;
        state.FilePath = createdPath;
        state.AwaitingDrive = false;
        state.WithoutFile = false;
    }

    ApplyChannelSettings(table, channel);
    bool outOfMemory = false;
    {
        std::lock_guard lock(state.Lock);
        state.FileBytes = 0;
        if (state.AlarmBuffer) {
            // A modal box runs a nested event loop: never under the lock.
            state.AlarmBuffer->Reset(TAlarmFile::TTellUser::Later);
            state.AlarmBuffer->SetLimits(PreAlarmLimitUnits, PostAlarmSpanUnits);
            outOfMemory = !state.AlarmBuffer->HasStorage();
        }
    }
    if (outOfMemory) TAlarmFile::ShowOutOfMemory();
    table.Sdk.MP4Sys_StartVideoCapture(table.ChannelHandle[channel]);
    state.Capturing = true;
    state.Recording = true;
    table.Port.SetRecordIndicator(channel, 1);
    EmitChannelEvent(TEventKind::RecordingStarted, channel, createdPath);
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
        state.AwaitingDrive = false;
    }
    state.Recording = false;
    state.WithoutFile = false;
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
