// Stream intake: the routine the board library calls with each packet.
//
// StreamReadCallback is registered with MP4Sys_RegisterStreamReadCallback
// and the channel table as context. The library calls it on threads of its
// own, one packet per call. It reads the packet into a buffer of the calling
// thread, keeps header packets as the channel's stream header, writes
// I-frame capture files, runs the motion analysis, switches recording files,
// routes the packet to the pre-alarm buffer (motion mode) or the recording
// file, and copies it for the watchdog when CheckDspStatus is on.
//
// It never throws into the library: every error, the pre-alarm buffer's
// "Assertion failure" included, ends the handling of that one packet and the
// channel goes on with the next. It always returns 0.
//
// Decisions beyond the stored behaviour, each for a library that misbehaves
// or a state the design leaves open:
//   - a channel index outside 0..15 or a missing context: ignored;
//   - a reported length below 0 or above the 500,000-byte room: the packet
//     is dropped like a read result of -1 (its bytes cannot be trusted);
//   - a header packet longer than 200 bytes: its first 200 bytes become the
//     stream header (HeaderLength 200); the whole packet is still written;
//   - a channel that is not recording opens no file: its packets are
//     counted, analysed and copied, but no file switch is tested, so a
//     motion packet arriving while the channel is idle never creates a file
//     or starts a cleanup worker;
//   - after shutdown released a channel's pre-alarm buffer, motion-mode
//     packets are neither kept nor written.
#pragma once

#include <cstdint>

namespace talvane {

extern "C" int32_t StreamReadCallback(int32_t channel, void* context) noexcept;

}  // namespace talvane
