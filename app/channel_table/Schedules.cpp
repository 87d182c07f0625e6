#include "app/channel_table/Schedules.h"

#include "app/channel_table/ChannelSettings.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/Recording.h"
#include "config/Config.h"

namespace talvane {
namespace {

TRecordModeRule RuleOf(TScheduleMode mode) {
    return mode == TScheduleMode::Motion ? TRecordModeRule::Motion : TRecordModeRule::Continuous;
}

// True when the channel started or stopped.
bool TakeMode(TChannelTable& table, int32_t channel, TScheduleMode mode) {
    TChannel& state = table.Channel[channel];
    const TDSPConfig& dsp = GlobalConfig.Dsp[channel];
    if (mode == TScheduleMode::Off) {
        state.ModeRule = TRecordModeRule::Settings;
        if (!state.Recording) return false;
        StopRecording(table, channel);
        return true;
    }
    const bool motionBefore = RecordsByMotion(dsp, state.ModeRule);
    state.ModeRule = RuleOf(mode);
    if (!state.Recording) return StartRecording(table, channel);
    // The stream routine switches the file and the mode at the next key
    // frame; the board's motion data has to be there for it.
    const bool motion = mode == TScheduleMode::Motion;
    if (motion != motionBefore) SetMotionDetection(table, channel, motion);
    return false;
}

}  // namespace

bool CheckSchedules(TChannelTable& table) {
    bool changed = false;
    const std::tm now = RecordClockNow();
    for (int32_t channel = 0; channel < table.ChannelCount && channel < MaxChannels; ++channel) {
        if (!table.IsOpened(channel)) continue;
        TChannel& state = table.Channel[channel];
        // The UI thread is GlobalConfig's only writer: it reads without the lock.
        const TSchedule& schedule = GlobalConfig.Dsp[channel].Schedule;
        if (schedule.empty()) {
            state.Schedule.Reset();
            state.ModeRule = TRecordModeRule::Settings;
            continue;
        }
        if (const auto mode = state.Schedule.Check(schedule, now)) changed |= TakeMode(table, channel, *mode);
    }
    if (changed) table.Port.RequestRepaint();
    return changed;
}

void StartUnscheduledChannels(TChannelTable& table) {
    for (int32_t channel = 0; channel < table.ChannelCount && channel < MaxChannels; ++channel) {
        if (GlobalConfig.Dsp[channel].Schedule.empty() && !table.Channel[channel].Recording)
            StartRecording(table, channel);
    }
    table.Port.RequestRepaint();
}

}  // namespace talvane
