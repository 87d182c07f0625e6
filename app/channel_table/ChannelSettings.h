// Pushing one channel's configuration to its board.
//
// ApplyChannelSettings runs on the UI thread: at start-up for every opened
// channel, from StartRecording just before capture starts, and from the
// watchdog after a reset. It reads GlobalConfig without the lock (the UI
// thread is its only writer) and ignores every board result.
#pragma once

#include <cstdint>
#include <vector>

#include "app/channel_table/TChannelTable.h"

namespace talvane {

// The board values the configuration maps to.
int32_t StreamTypeValue(int32_t streamType);        // 1 -> 2, 2 -> 3, else 1
int32_t PictureFormatValue(int32_t streamFormat);   // 1, 2, 3 kept, else 0
uint32_t VideoStandardValue(int32_t videoFormat);   // 0 0x80000000, 1 1, 2 2, 3 4, else 2
// The B quantiser: q + 5 up to 15, q + 3 above.
int32_t BQuantValue(int32_t quantLevel);

// The two OSD lines of a channel, each ending with its 0 word.
std::vector<uint16_t> OsdLine1(int32_t channel);
std::vector<uint16_t> OsdLine2();

// Resets the watchdog state of the channel (StallCount 0, both data areas
// zero), sets the watchdog timer from CheckDspStatus and sends the picture,
// OSD, encoder, motion and bit-rate settings to the board. The motion mode
// is the channel's setting, or its schedule's (TChannel::ModeRule).
void ApplyChannelSettings(TChannelTable& table, int32_t channel);

// Starts (with the channel's four rectangles) or stops the board's motion
// detection. UI thread; no lock held.
void SetMotionDetection(TChannelTable& table, int32_t channel, bool on);

// Programs the channel's two on-screen text lines: the 1-based channel
// number, and the running date and time.
void SetupChannelOsd(TChannelTable& table, int32_t channel);

}  // namespace talvane
