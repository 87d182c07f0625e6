// The video-loss alarm: each opened channel whose alarm is on
// (VideoLossAlarm) has its board asked for its video signal, about once a
// second, by the UI thread (the window's 1-second timer, or the headless
// loop). A change sets the channel's VideoLost and emits VideoLost or
// VideoBack; the pane then says "无视频信号".
//
// A board that cannot answer (a negative result) changes nothing: only a
// board saying "no signal" raises the alarm. A channel whose alarm is turned
// off while lost is quietly marked as having its signal again.
#pragma once

#include "app/channel_table/TChannelTable.h"

namespace talvane {

// One pass over channels 0 .. ChannelCount - 1. True when any channel's
// VideoLost changed (the panes need a repaint). UI thread.
bool CheckVideoSignals(TChannelTable& table);

}  // namespace talvane
