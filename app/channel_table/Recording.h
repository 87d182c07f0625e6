// Starting and stopping the recording of channels (UI thread).
//
// StartRecording opens the file (or sets why there is none) before capture starts; StopRecording stops
// capture (the library then runs no more callbacks for the channel) before
// it finishes the file, so the file's end mark is always its last 4 bytes.
#pragma once

#include <cstdint>

#include "app/channel_table/TChannelTable.h"

namespace talvane {

// The message shown, followed directly by the path, when a recording file
// cannot be created at start.
inline constexpr const char* CannotOpenFileText = "无法打开文件：";

// Starts recording one channel: a new file on the first drive of its range
// with room, its settings applied, the pre-alarm buffer reset and capture
// started. When no file can be had (no drive with room, no drive at all, a
// file that cannot be created: then "无法打开文件：" + path is shown too) the
// channel records without a file, says why (FileState.h) and opens one at
// the first key frame that can have one. A channel that is not opened, or
// already recording, is left as it is. True when the channel records
// afterwards.
bool StartRecording(TChannelTable& table, int32_t channel);

// Stops capture, finishes the file (end mark), Recording off. The pre-alarm
// buffer is not flushed and MotionFlag is left as it is.
void StopRecording(TChannelTable& table, int32_t channel);

// The click on a channel's record indicator.
void ToggleRecording(TChannelTable& table, int32_t channel);
// "全部开启": starts every opened channel not recording, in channel order.
void CmdVCapOpenClick(TChannelTable& table);
// "全部关闭": stops every recording channel, in channel order.
void CmdVCapCloseClick(TChannelTable& table);

}  // namespace talvane
