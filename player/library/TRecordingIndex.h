// The library of recordings: every DVRDAT tree on every mapped drive letter,
// indexed as channel x day x spans.
//
// A span is one recording file. Its frames' wall times come from their
// time stamps and one anchor, a wall time and the stream time it stands
// for:
//  - a file that goes on from the file before it in the same capture (the
//    stream's clock runs on: the next file of a size switch) takes its
//    anchor from that file's last frame, so the spans of one recording run
//    on without a gap or an overlap, frame for frame. The file name only
//    counts whole seconds and cannot give that.
//  - any other file: the time in its name is the moment it was made (to the
//    millisecond by the file's birth time, when the file system keeps one
//    inside the named second), and the header pack it starts with was
//    written then (its clock reference is the stream's clock at that
//    moment). A frame's time stamp is its pack's clock reference plus the
//    board's presentation delay (the same for the whole stream, read from
//    the first frame's pack), so the header's clock is matched to frames by
//    that delay: a frame then gets the moment it was drawn, the time its
//    on-screen clock shows. A continuous file whose header
//    is an older copy (its first frame would come long after its name) is
//    anchored by its first frame instead: in continuous recording the first
//    frame is written the moment the file is made.
// Motion files hold only the stretches around motion, so their first frame
// may come long after their name, or (the pre-alarm history) before it;
// the anchor handles both.
//
// Files that are no recordings (empty, foreign, a name outside the layout)
// and folders that cannot be read are listed with a reason and never make a
// span. Nothing is ever written, renamed or deleted.
//
// Thread: Scan() runs on any one thread at a time (the window runs it on a
// worker); the result is a plain value, handed over whole.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "player/library/PackParse.h"
#include "player/library/RecordingName.h"
#include "player/library/StreamTimes.h"

namespace talvane::player {

enum class TSpanState {
    Finished,   // closed by the recorder (end mark)
    Recording,  // the recorder holds it open now: it still grows
    Unfinished, // no end mark and nobody writes it: cut off (a crash)
    Damaged,    // a torn or broken tail; the span ends at its last whole frame
};

struct TRecordingSpan {
    int Channel = 0;  // 1..16
    TRecordKind Kind = TRecordKind::Continuous;
    std::string HostPath;
    int64_t StartMs = 0;  // local wall time of the first frame, ms since the epoch
    int64_t EndMs = 0;    // of the last whole frame
    int64_t AnchorMs = 0; // the wall time of stream time AnchorPts
    uint64_t AnchorPts = 0;
    uint64_t FirstPts = 0;
    uint64_t LastPts = 0;
    uint64_t Bytes = 0;
    TSpanState State = TSpanState::Finished;
    int64_t NameMs = 0;   // the time in the file name, as an instant (see NameSecondMs)
    // The other instant the name's local time stands for when it lies in the
    // hour a fall-back repeats (else NameMs). LinkSpans chooses NameMs from
    // the two by the stream's clock and the neighbouring files.
    int64_t NameFirstMs = 0;
    int64_t NameSecondMs = 0;
    int Attempt = 1;
    bool StartsWithHeader = false;
    uint64_t HeaderScr = 0;  // the clock reference of that header pack
    uint64_t FirstScr = 0;   // the clock reference of the first frame's pack
    // The milliseconds the name's whole second leaves out: from the file's
    // birth time when that lies in the named second (a copy's does not: 0).
    int NameFractionMs = 0;
    // The runs of frames between holes inside the file (motion files, whose
    // bursts of motion share a file); empty: one run, FirstPts to LastPts.
    std::vector<TPtsRange> Bursts;

    // Wall time of a frame of this file by its time stamp.
    int64_t TimeOfPts(uint64_t pts) const { return AnchorMs + TicksToMs(TicksBetween(AnchorPts, pts)); }
    void SetAnchor(int64_t ms, uint64_t pts) {
        AnchorMs = ms;
        AnchorPts = pts;
        StartMs = TimeOfPts(FirstPts);
        EndMs = TimeOfPts(LastPts);
    }
};

// A recording file with its header and no frame (a motion file while
// nothing moved, a file just begun): no span, but the moment its capture's
// clock started when it is the first file of a capture.
struct THeaderOnlyFile {
    int Channel = 0;
    TRecordKind Kind = TRecordKind::Continuous;
    int64_t NameMs = 0;  // the first reading of a name in a repeated hour
    int Attempt = 1;
    uint64_t HeaderScr = 0;
    std::string HostPath;
    int NameFractionMs = 0;  // as TRecordingSpan's
};

// A stretch of pictures: frames without a hole between them (HoleTicks),
// inside one file. A file is one stretch, or several when it holds bursts
// with holes between them. What the timeline draws, what "上一段"/"下一段"
// go to and what `--list` prints.
struct TRecordingStretch {
    int Channel = 0;
    TRecordKind Kind = TRecordKind::Continuous;
    int64_t StartMs = 0;  // wall times of its first and last frame
    int64_t EndMs = 0;
    std::string HostPath;
    // Its file is being written (TSpanState::Recording): the last stretch
    // of such a file grows past EndMs while the recorder runs.
    bool Growing = false;
};

struct TSkippedEntry {
    std::string HostPath;
    std::string Reason;  // Chinese, for the window's list
};

struct TRecordingLibrary {
    // Sorted by channel, then start time.
    std::vector<TRecordingSpan> Spans;
    std::vector<TSkippedEntry> Skipped;
    std::vector<THeaderOnlyFile> HeaderOnly;
    // The spans cut at their holes; sorted by channel, then start time.
    std::vector<TRecordingStretch> Stretches;

    // Days (yyyymmdd) touched by any span, of one channel or of all (0).
    std::set<int> Days(int channel = 0) const;
    // Spans of a channel overlapping [fromMs, toMs], in time order.
    std::vector<const TRecordingSpan*> SpansOf(int channel, int64_t fromMs, int64_t toMs) const;
    std::vector<const TRecordingSpan*> SpansOf(int channel) const;
    // The span of a channel that holds `ms` (its last frame counted
    // `tailMs` longer), else the next one after it, else nothing. Binary
    // search: cheap enough for every tick of the play clock.
    const TRecordingSpan* SpanAtOrAfter(int channel, int64_t ms, int64_t tailMs = 0) const;
    std::set<int> Channels() const;

    // Stretches of a channel overlapping [fromMs, toMs], in time order.
    std::vector<const TRecordingStretch*> StretchesOf(int channel, int64_t fromMs = INT64_MIN,
                                                      int64_t toMs = INT64_MAX) const;
    // The stretch of a channel that holds `ms` (its last frame counted
    // `tailMs` longer), else nothing. Binary search.
    const TRecordingStretch* StretchAt(int channel, int64_t ms, int64_t tailMs = 0) const;
    // That stretch, else the next one after `ms`, else nothing.
    const TRecordingStretch* StretchAtOrAfter(int channel, int64_t ms, int64_t tailMs = 0) const;
    // The channel's last stretch, or nothing.
    const TRecordingStretch* LastStretchOf(int channel) const;
};

// The stretches of linked spans (each span's bursts by its anchor), sorted
// by channel and start. ScanLibrary calls it.
std::vector<TRecordingStretch> CutStretches(const std::vector<TRecordingSpan>& spans);

// What a previous scan learnt about each file, so a scan where nothing
// changed reads no file at all. A folder of files that were all finished
// (end mark) or foreign is taken whole from the cache while the folder's own
// time is unchanged (a file added, removed or renamed changes it, and the
// recorder never writes to a finished file) and lies more than two seconds
// before the scan (two changes within one tick of the file system's clock
// leave the same time); other folders are listed and each file's size and
// time compared. Reuse one cache across scans on one
// thread.
struct TScanCache {
    struct TEntry {
        uint64_t Bytes = 0;
        int64_t ModifiedNs = 0;
        TStreamTimes Times;
        uint64_t SeenInScan = 0;
    };
    std::unordered_map<std::string, TEntry> Files;
    struct TFolder {
        int64_t ModifiedNs = 0;
        std::vector<TRecordingSpan> Spans;  // before LinkSpans
        std::vector<TSkippedEntry> Skipped;
        std::vector<THeaderOnlyFile> HeaderOnly;
        uint64_t SeenInScan = 0;
    };
    std::unordered_map<std::string, TFolder> SettledFolders;
    uint64_t Scans = 0;
};

// Progress: folders of days done, of all found so far (the total grows as
// drives are listed). Called on the scanning thread.
using TScanProgress = std::function<void(int daysDone, int daysTotal)>;

// Scans `<folder>/DVRDAT` of every (letter, host folder) given. A stop
// request ends the scan early with what was found: it is looked at between
// files and inside a file's read, so the scan ends within a fraction of a
// second whatever the files hold (reading a file is linear in its bytes).
TRecordingLibrary ScanLibrary(const std::map<char, std::string>& driveFolders, TScanCache& cache,
                              const TScanProgress& progress = {}, std::stop_token stop = {});

// The drive folders of the current drive map (platform/DriveMap).
std::map<char, std::string> MappedDriveFolders();

// Anchors the spans of each channel and kind, in the order of their names
// instants (see the header comment); the files without frames mark where a
// capture began. A name in the hour a fall-back repeats is first given its
// instant (ResolveRepeatedHour). Then sorts the spans by channel and start.
// ScanLibrary calls it.
void LinkSpans(std::vector<TRecordingSpan>& spans, const std::vector<THeaderOnlyFile>& headerOnly);

// "完成" etc.: the span state as the window shows it.
const char* SpanStateText(TSpanState state);

}  // namespace talvane::player
