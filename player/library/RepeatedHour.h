// Which instant a file name means when its local time lies in the hour a
// fall-back repeats (02:00-02:59 twice, first in summer time, then in
// standard time). The name alone cannot say; the data can:
//  - the stream's clock: a file that goes on from another (its first frame
//    one frame after the other's last, or for motion files the same capture)
//    lies that much later, so a file whose instant is known fixes the
//    reading of its neighbours, and they theirs, along the chain;
//  - within such a chain, a name that goes back by about an hour while the
//    stream's clock goes on marks the change: the files before it ran in
//    the first pass of the hour, those from it in the second.
// A name without either stays at its first reading (summer time).
//
// Pure function on the spans of one channel and kind; any thread.
#pragma once

#include <vector>

#include "player/library/TRecordingIndex.h"

namespace talvane::player {

// Sets NameMs of every span whose name has two readings (NameFirstMs !=
// NameSecondMs) to one of them; other spans are left alone.
void ResolveRepeatedHour(const std::vector<TRecordingSpan*>& group);

}  // namespace talvane::player
