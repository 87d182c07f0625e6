// The board packets of a recording file: a file holds the board's packets
// back to back, each one MPEG program stream pack, so the file is cut at
// every pack start. The first pack with a system header or stream map is the
// header packet; a video pack whose picture is coded intra is a key frame,
// every other video pack a P frame, an audio pack audio.
#pragma once

#include <string>
#include <vector>

#include "support/TFakeBoard.h"

namespace talvane::bench {

// Empty when the file cannot be read or holds no header packet.
std::vector<test::TFakePacket> ReadRecordingPackets(const std::string& path);

}  // namespace talvane::bench
