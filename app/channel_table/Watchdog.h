// The channel watchdog pass, run by the window's 30-second ChkDSPTimer
// (enabled by ApplyChannelSettings when CheckDspStatus is on). UI thread.
//
// For every recording channel in index order it compares the SHA-1 of the
// channel's SnapshotData with that of its LatestData (the stream routine
// copies each packet there). Unchanged: StallCount + 1. Changed: StallCount
// 0 and LatestData copied over SnapshotData. At 5 unchanged passes the
// channel is reset: recording stopped (file finished), preview stopped,
// channel closed, its DSP reset, re-opened, settings applied (StallCount 0,
// both areas zero), preview and recording started again with a new file.
// A channel that is not recording is not looked at; its count stays.
//
// When the re-open fails (a negative handle) the channel is left not
// opened and idle: no settings, preview or recording are sent to a handle
// the library refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/channel_table/TChannelTable.h"

namespace talvane {

// Unchanged passes that make the watchdog reset a channel.
constexpr int32_t StallResetCount = 5;

using TDigest = std::array<uint8_t, 20>;
// SHA-1 of `length` bytes (OpenSSL).
TDigest AreaDigest(const uint8_t* data, size_t length);

// One watchdog pass over channels 0 .. ChannelCount - 1.
void ChkDSPTimerTimer(TChannelTable& table);

// The reset of one channel (the eight steps above).
void ResetChannel(TChannelTable& table, int32_t channel);

}  // namespace talvane
