// How far the index lets a file's name and the stream's clock disagree when
// it decides that one file goes on from another (LinkSpans) and which
// instant a name of a repeated hour means (ResolveRepeatedHour). Internal
// to player/library.
#pragma once

#include <cstdint>

namespace talvane::player {

// A continuous file goes on from the one before when its first frame comes
// at most this long after the other's last, by the stream's clock, and its
// name's time agrees with that: within the name's whole seconds and what a
// busy machine may delay a packet (a restarted capture's clock starts again
// near zero and never continues the last file's).
inline constexpr int64_t MaxFrameStepMs = 1000;
inline constexpr int64_t NameToleranceMs = 10000;
// A motion file goes on from the one before when the stream's clock runs
// on and puts its first frame no earlier than the pre-alarm history allows
// before its name, and not more than a day after it.
inline constexpr int64_t MotionHistoryMs = 60 * 1000;
inline constexpr int64_t MaxMotionWaitMs = 24LL * 3600 * 1000;
// A header pack whose clock puts the first frame further than this after
// the name is an older copy (a continuous file begins with its frame).
inline constexpr int64_t FreshHeaderMs = 5000;

}  // namespace talvane::player
