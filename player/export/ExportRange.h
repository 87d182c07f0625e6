// Export of a time range of one channel to one .MPG file, without
// re-encoding: the packs of the recording files are copied whole, so every
// frame's bytes are the recorded ones.
//
// The export starts with the channel's header pack and then the key frame
// at or before `FromMs` (so the file decodes from its first frame), and ends
// with the first frame at or after `ToMs` (or the last recorded one before
// it), running on across the files of the range; a header pack that repeats
// the first one at a file start is left out. The file ends with the end
// mark, like a finished recording.
//
// The file's time stamps increase strictly from its first frame to its
// last. A range over a gap (two recording runs, whose clocks each start
// again, or the hole between two motion bursts) would jump back or far
// ahead there; the packs after such a jump have their clock reference, PTS
// and DTS moved so that the first frame after it follows the last frame
// before it by one frame step. The gap is left out: the file plays straight
// through, and its duration is that of the pictures it holds. Nothing else
// in a pack changes.
//
// Damaged bytes inside a file (no packs) are skipped: the copy goes on at
// the next whole pack after them, as playback does, and the time between
// the last frame before the damage and the first one after it is reported
// as missing (status Incomplete, the file is still written). A torn or
// broken tail that loses frames the index counted is reported the same way;
// a tail torn inside a frame the index never counted (a crash while a frame
// was written) loses nothing.
//
// The file is written under a temporary name in the target's folder and
// linked to its name only when complete, which fails rather than replaces
// when the name exists: an existing file is never overwritten, and on a
// failure or a stop request no partial file is left.
//
// Thread: any one thread; progress is called on it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "player/library/TRecordingIndex.h"

namespace talvane::player {

enum class TExportStatus {
    Done,
    Incomplete,     // written, but damaged parts of the range are missing (TExportResult::Missing)
    BadRange,       // from after to
    NoRecording,    // no frame of the channel in the range
    TargetExists,
    CannotWrite,
    ReadFailed,
    Stopped,
};

struct TExportRequest {
    int Channel = 0;  // 1..16
    int64_t FromMs = 0;
    int64_t ToMs = 0;
    std::string TargetPath;  // host path
};

// A stretch of the range the export could not copy: wall times of the last
// frame written before it and of the first one after it (or of the last
// frame the index knows in that file, when nothing came after).
struct TMissingTime {
    int64_t FromMs = 0;
    int64_t ToMs = 0;
    std::string HostPath;  // the damaged file
};

struct TExportResult {
    TExportStatus Status = TExportStatus::CannotWrite;
    std::string Message;     // Chinese, for the user; lists the missing times
    std::vector<TMissingTime> Missing;
    uint64_t Bytes = 0;
    int Frames = 0;
    int64_t FirstFrameMs = 0;  // wall time of the first and last frame written
    int64_t LastFrameMs = 0;
    // The gaps left out (time stamps moved after them): wall times of the
    // last frame before and the first frame after each; the message lists them.
    std::vector<std::pair<int64_t, int64_t>> LeftOut;
};

// Called with bytes done and bytes planned, now and then.
using TExportProgress = std::function<void(uint64_t done, uint64_t total)>;

TExportResult ExportRange(const TRecordingLibrary& library, const TExportRequest& request,
                          const TExportProgress& progress = {}, std::stop_token stop = {});

// The key frame at or before `timeMs` in one recording file: its byte
// offset and wall time. Without one before it, the file's first key frame;
// nothing when the file has none (or cannot be read), or on a stop request.
// Reads the file's packs from the start up to the time, going on after
// damaged bytes at the next whole pack.
struct TKeyFramePlace {
    uint64_t Offset = 0;
    int64_t TimeMs = 0;
};
std::optional<TKeyFramePlace> KeyFrameAtOrBefore(const TRecordingSpan& span, int64_t timeMs,
                                                 std::stop_token stop = {});

}  // namespace talvane::player
