// Recording by schedule: each opened channel with periods in its
// configuration (TDSPConfig::Schedule, config/Schedule.h) starts and stops
// recording by itself at the periods' borders. Checked about once a second
// by the UI thread (the window's 1-second timer, or the headless loop),
// against the record clock (RecordClockNow, which tests replace).
//
// At a border the channel takes its new period's mode:
//   - off: the recording stops (its file gets the end mark);
//   - continuous or motion, not recording: the recording starts in a new
//     file in that mode;
//   - continuous <-> motion while recording: the board's motion detection
//     follows at once, and the stream routine switches to a new file in the
//     new mode at the next key frame (RecordFiles.h), so no packet falls
//     between the two files.
// Only a change of the wanted mode is acted on (TScheduleFollower), so a
// start or stop by hand ("全部开启", "全部关闭", the record indicator) holds
// until the next border. The first check after start-up, or after a
// channel's schedule was set, takes the current period's mode. A channel
// whose schedule is removed keeps recording or not as it is, in its own
// setting's mode from its next start.
#pragma once

#include "app/channel_table/TChannelTable.h"

namespace talvane {

// One pass over the opened channels. True when any channel started or
// stopped (the window repaints). UI thread.
bool CheckSchedules(TChannelTable& table);

// Starts every opened channel that has no schedule and does not record, in
// channel order (the headless start; scheduled channels follow their
// periods). UI thread.
void StartUnscheduledChannels(TChannelTable& table);

}  // namespace talvane
