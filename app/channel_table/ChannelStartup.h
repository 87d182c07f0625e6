// Bringing the boards up at start-up and down at close (UI thread).
//
// The window's creation handler loads the configuration and lays itself
// out, then calls StartBoards; its close handler (after the user confirmed)
// calls ShutdownBoards. Both drive the window through TWindowPort.
#pragma once

#include "app/channel_table/TChannelTable.h"

namespace talvane {

// The message of a board set-up that failed.
inline constexpr const char* BoardInitFailedText = "无法初始化 DSPs。";

// True when a board library is loaded and binds every entry point the
// program calls. A library missing any of them is treated like boards that
// failed to initialise, rather than running with calls that silently fail.
bool BoardLibraryUsable(const TTmSdk& sdk);

// Initialises the boards ("无法初始化 DSPs。" when that fails; start-up goes
// on), counts the channels (at most 16 are opened), opens each one,
// registers StreamReadCallback with the table as context, then for each
// opened channel enables its record indicator, applies its settings and
// starts its preview.
//
// An unusable library shows the same message and opens no channel. A
// channel whose MP4Sys_ChannelOpen returns a negative handle keeps that
// handle but counts as not opened: its indicator stays disabled and it gets
// no settings, preview or recording (the channels after it are unaffected).
void StartBoards(TChannelTable& table);

// Takes everything down in order:
//   1. every channel that is capturing (recording, or recording without a
//      file) or has a file open: capture stopped, then the file finished
//      with its end mark and closed; Recording and the indicators stay;
//   2. the 16 pre-alarm buffers released (no callback can run for a channel
//      any more, and one that still came would find no buffer);
//   3. 100 ms; 4. every preview stopped (the window's StopAllPreviews);
//   5. every opened channel closed, in order; 6. 100 ms; 7. boards released.
// The window releases its own controls.
void ShutdownBoards(TChannelTable& table);

}  // namespace talvane
