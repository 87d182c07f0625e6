// One picture of a recording, decoded on its own: what a thumbnail shows.
//
// Any thread but the UI thread (it reads and decodes the file); no state.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "player/decode/TChannelDecoder.h"
#include "player/library/TRecordingIndex.h"

namespace talvane::player {

// The picture of the first key frame at or after `fromMs` in the span's
// file (the one before it when none follows), decoded alone: a key frame
// needs no other picture. Nothing when the file holds no key frame, cannot
// be decoded, or on a stop request.
std::optional<TDecodedFrame> FirstPictureFrom(const TRecordingSpan& span, int64_t fromMs, std::stop_token stop = {});

}  // namespace talvane::player
