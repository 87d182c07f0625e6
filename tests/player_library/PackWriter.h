// Small program streams written by hand for the player's tests, benchmarks
// and fuzz seeds: the recorder's pack layout (pack header, then a system
// header and stream map, or PES packets), with chosen time stamps, and the
// damaged and crafted variants the index and the export must survive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvane::player::testing {

using TBytes = std::vector<uint8_t>;

// A header pack (system header and a stream map declaring MPEG-4 video).
void PutHeaderPack(TBytes& out, uint64_t scr);
// A pack holding one video frame: a PES with a time stamp whose data starts
// with a VOP start code of an intra (key) or predicted picture, padded to
// `frameBytes`.
void PutFramePack(TBytes& out, uint64_t scr, uint64_t pts, bool key, size_t frameBytes = 200);

// A recording of `frames` frames at 25 fps from `firstPts`, a key frame every
// `keyInterval`, starting with a header pack whose clock is `firstPts`, and
// ending with the end mark when `finished`.
TBytes Recording(uint64_t firstPts, int frames, int keyInterval = 25, bool finished = true);
inline constexpr uint64_t FrameTicks = 90000 / 25;

// A hostile file of about `bytes`: a header pack and one key frame, then one
// pack of padding packets, each of whose payloads is another pack header,
// cut off inside its last packet. Every nested pack header starts a walk
// over all the padding packets after it.
TBytes NestedPackStarts(size_t bytes);

// A hostile file of about `bytes`: a pack header every 23 bytes, each
// followed by a video packet that claims 33 KB, so every one of them is a
// whole pack that ends inside the next ones' bytes: a resync after damage
// meets a candidate every 23 bytes.
TBytes OverlappingLongFrames(size_t bytes);

void WriteFile(const std::string& path, const TBytes& bytes);

}  // namespace talvane::player::testing
