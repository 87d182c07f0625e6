#include "app/channel_table/VideoSignal.h"

#include "app/channel_table/RecorderEvents.h"
#include "config/Config.h"

namespace talvane {

bool CheckVideoSignals(TChannelTable& table) {
    bool changed = false;
    for (int32_t channel = 0; channel < table.ChannelCount; ++channel) {
        TChannel& state = table.Channel[channel];
        // The UI thread is GlobalConfig's only writer: it reads without the lock.
        const bool watched = GlobalConfig.Dsp[channel].VideoLossAlarm && table.IsOpened(channel);
        bool lost = false;
        if (watched) {
            const int32_t signal = table.Sdk.MP4Sys_GetVideoSignal(table.ChannelHandle[channel]);
            if (signal < 0) continue;  // no answer: keep what was known
            lost = signal == 0;
        }
        if (lost == state.VideoLost) continue;
        state.VideoLost = lost;
        changed = true;
        if (watched) EmitChannelEvent(lost ? TEventKind::VideoLost : TEventKind::VideoBack, channel);
    }
    return changed;
}

}  // namespace talvane
