/*
 * Builds the recording library by walking each mapped drive's DVRDAT folder down through day,
 * channel and kind folders to the files. Each file's stream times are read, or reused from
 * TScanCache when its size and modification time match, and the file becomes a span, a header-only
 * mark or a skipped entry. A kind folder whose files have all settled is cached whole and replayed
 * while its own time is unchanged. After the walk, LinkSpans anchors each span to wall time in
 * name order per channel and kind, passing a TCapture from file to file, and CutStretches splits
 * spans at their bursts. The lookups binary-search the channel-sorted Spans and Stretches, so they
 * are valid only after both have run.
 */
#include "player/library/TRecordingIndex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>

#include "platform/DriveMap.h"
#include "player/library/LinkRules.h"
#include "player/library/RepeatedHour.h"

namespace talvane::player {
namespace {

namespace fs = std::filesystem;

// Name is the last path component, used for sorting and name parsing; Path is the full path handed
// on to the next level of the walk.
struct TFolderEntry {
    std::string Name;
    std::string Path;
    bool IsFolder = false;
};

// The entries of a folder, sorted by name; false when it cannot be read.
// Symbolic links are not followed into folders: a link could lead the scan
// in a circle or off the drive.
bool ListFolder(const std::string& path, std::vector<TFolderEntry>& entries) {
    // Cleared first so one vector can be reused across folders, as ScanDay reuses its vectors for
    // every channel and kind folder.
    entries.clear();
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        // An error while stepping abandons the whole listing instead of returning part of it, so a
        // folder is either listed completely or skipped with a reason.
        if (error) return false;
        TFolderEntry entry;
        entry.Name = it->path().filename().string();
        entry.Path = it->path().string();
        std::error_code typeError;
        // is_directory follows links, so the symlink test keeps a link to a folder from counting
        // as one. A failed is_directory check leaves IsFolder false, so the entry is then handled
        // as a file.
        entry.IsFolder = it->is_directory(typeError) && !it->is_symlink(typeError);
        entries.push_back(std::move(entry));
    }
    // Sorting by name makes scan order independent of the directory's own order, so Skipped and
    // the cached folder slices come out the same on every scan.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return true;
}

// The recorder holds an exclusive lock on the file it writes; a shared
// lock we cannot get means it is still writing. The lock is let go at once.
bool HeldByWriter(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as not held, so its state is then taken from its own end
    // (Unfinished or Damaged).
    if (fd < 0) return false;
    // Only EWOULDBLOCK means another process holds an exclusive lock; any other flock failure also
    // returns false.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also drops a lock we got
    return held;
}

class TScanner {
public:
    TScanner(TScanCache& cache, TRecordingLibrary& library) : Cache(cache), Library(library) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Fixed once per scan. E.g. a scan started at 100.0 s sets 98.0 s, so a kind folder whose
        // time is 98.5 s is listed again next scan instead of being cached whole.
        SettledBeforeNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - SettleNs;
    }

    void Skip(const std::string& path, const char* reason) { Library.Skipped.push_back({path, reason}); }

    void ScanFile(const TFolderEntry& file, const std::string& day, const std::string& channel,
                  const std::string& kind, std::stop_token stop) {
        // A name outside the layout is skipped without clearing Settled, so a folder holding such
        // names can still be cached whole.
        const auto name = ParseRecordingName(day, channel, kind, file.Name);
        if (!name) {
            Skip(file.Path, "文件名不是录像文件的格式");
            return;
        }
        struct statx info {};
        // STATX_BTIME is asked for but may be missing; stx_mask is checked below before the birth
        // time is used. A failed statx or a non-regular file clears Settled, so the folder is
        // listed again next scan.
        if (::statx(AT_FDCWD, file.Path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0 ||
            !S_ISREG(info.stx_mode)) {
            Settled = false;
            Skip(file.Path, "无法读取文件");
            return;
        }
        const int64_t modifiedNs = int64_t(info.stx_mtime.tv_sec) * 1000000000 + info.stx_mtime.tv_nsec;
        int fractionMs = 0;
        // The birth time gives the milliseconds the name's second leaves out, only when it falls
        // inside one of the name's seconds. E.g. name 12:00:05 with birth 12:00:05.340 gives 340;
        // a copy born hours later gives 0. When both instants match, the second one wins.
        if (info.stx_mask & STATX_BTIME) {
            const int64_t bornMs = int64_t(info.stx_btime.tv_sec) * 1000 + info.stx_btime.tv_nsec / 1000000;
            for (const int64_t named : {name->StartMs, name->SecondStartMs})
                if (bornMs >= named && bornMs < named + 1000) fractionMs = int(bornMs - named);
        }
        // operator[] creates a zeroed entry for a new path, so the test below fails for it and the
        // file is read.
        TScanCache::TEntry& entry = Cache.Files[file.Path];
        // A zero-byte file is read on every scan and never trusted from the cache, since the
        // recorder may just have created it.
        if (entry.Bytes != uint64_t(info.stx_size) || entry.ModifiedNs != modifiedNs || info.stx_size == 0) {
            entry.Times = ReadStreamTimes(file.Path, stop);
            // Motion files hold bursts with holes between them; only a walk
            // of the whole file finds them. Continuous files are written
            // frame after frame and keep to head and tail, unless a copied
            // camera was away in between (its first and last frames are of
            // different runs).
            const bool holes = name->Kind == TRecordKind::Motion || entry.Times.FirstRun != entry.Times.LastRun;
            // Bursts are read only for a recording read to its end that may hold holes; a failed
            // or stopped burst read marks the times Stopped, so the entry is dropped below.
            if (!entry.Times.Stopped && entry.Times.Content == TFileContent::Recording && holes &&
                !ReadBursts(file.Path, entry.Times.Bytes, entry.Times.Bursts, stop))
                entry.Times.Stopped = true;
            entry.Bytes = uint64_t(info.stx_size);
            entry.ModifiedNs = modifiedNs;
            if (entry.Times.Stopped) {
                // Half read: the next scan reads it again.
                Cache.Files.erase(file.Path);
                Settled = false;
                return;
            }
        }
        // Marks the entry as live in this scan, so DropForgotten keeps it.
        entry.SeenInScan = Cache.Scans;
        const TStreamTimes& times = entry.Times;
        switch (times.Content) {
        case TFileContent::Empty:
            Settled = false;  // perhaps just made by the recorder
            Skip(file.Path, "空文件");
            return;
        case TFileContent::Foreign:
            Skip(file.Path, "不是录像文件");
            return;
        case TFileContent::NoVideo:
            // Only a finished header-only file lets its folder settle; one still open may gain
            // frames.
            if (times.End != TFileEnd::Finished) Settled = false;
            if (times.StartsWithHeader)
                Library.HeaderOnly.push_back(
                    {name->Channel, name->Kind, name->StartMs, name->Attempt, times.HeaderScr, file.Path, fractionMs});
            Skip(file.Path, "没有图像");
            return;
        case TFileContent::Recording:
            break;
        }
        TRecordingSpan span;
        span.Channel = name->Channel;
        span.Kind = name->Kind;
        span.HostPath = file.Path;
        span.NameMs = span.NameFirstMs = name->StartMs;
        span.NameSecondMs = name->SecondStartMs;
        span.Attempt = name->Attempt;
        span.FirstPts = times.FirstPts;
        span.LastPts = times.LastPts;
        span.StartsWithHeader = times.StartsWithHeader;
        span.HeaderScr = times.HeaderScr;
        span.FirstScr = times.FirstScr;
        span.Bytes = times.Bytes;
        span.NameFractionMs = fractionMs;
        span.Bursts = times.Bursts;
        // A provisional anchor from the named second and the first frame, so StartMs and EndMs are
        // set; LinkSpans replaces it.
        span.SetAnchor(name->StartMs, times.FirstPts);  // LinkSpans decides
        // A file the recorder still writes may end in the middle of a
        // packet it is writing now: that is no damage.
        if (times.End == TFileEnd::Finished)
            span.State = TSpanState::Finished;
        else if (HeldByWriter(file.Path))
            span.State = TSpanState::Recording;
        else
            span.State = times.End == TFileEnd::Open ? TSpanState::Unfinished : TSpanState::Damaged;
        // Any growing, unfinished or damaged span keeps the folder out of the whole-folder cache,
        // so its files are looked at again.
        if (span.State != TSpanState::Finished) Settled = false;
        Library.Spans.push_back(std::move(span));
    }

    // The stop request is checked before each channel and each kind folder; stopping leaves the
    // rest of the day unscanned.
    void ScanDay(const TFolderEntry& day, std::stop_token stop) {
        std::vector<TFolderEntry> channels, kinds, files;
        if (!ListFolder(day.Path, channels)) {
            Skip(day.Path, "无法读取文件夹");
            return;
        }
        for (const TFolderEntry& channel : channels) {
            if (stop.stop_requested()) return;
            if (!channel.IsFolder || !ParseChannelFolder(channel.Name)) {
                Skip(channel.Path, "不是通道文件夹");
                continue;
            }
            if (!ListFolder(channel.Path, kinds)) {
                Skip(channel.Path, "无法读取文件夹");
                continue;
            }
            for (const TFolderEntry& kind : kinds) {
                if (!kind.IsFolder || !ParseKindFolder(kind.Name)) {
                    Skip(kind.Path, "不是 CC 或 AC 文件夹");
                    continue;
                }
                if (stop.stop_requested()) return;
                ScanKindFolder(kind, day.Name, channel.Name, files, stop);
            }
        }
    }

    // The files of one CC or AC folder, from the cache when it is settled.
    void ScanKindFolder(const TFolderEntry& kind, const std::string& day, const std::string& channel,
                        std::vector<TFolderEntry>& files, std::stop_token stop) {
        struct stat info {};
        // When stat fails, info stays zeroed and modifiedNs is 0; it is then never used, since
        // both uses test known first.
        const bool known = ::stat(kind.Path.c_str(), &info) == 0;
        const int64_t modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        if (known) {
            const auto cached = Cache.SettledFolders.find(kind.Path);
            // A replay appends the slices the first scan stored and reads no file. The files of
            // such a folder are not marked seen, so DropForgotten removes their per-file entries
            // and the folder entry alone carries their results.
            if (cached != Cache.SettledFolders.end() && cached->second.ModifiedNs == modifiedNs) {
                cached->second.SeenInScan = Cache.Scans;
                Library.Spans.insert(Library.Spans.end(), cached->second.Spans.begin(), cached->second.Spans.end());
                Library.Skipped.insert(Library.Skipped.end(), cached->second.Skipped.begin(),
                                       cached->second.Skipped.end());
                Library.HeaderOnly.insert(Library.HeaderOnly.end(), cached->second.HeaderOnly.begin(),
                                          cached->second.HeaderOnly.end());
                return;
            }
        }
        if (!ListFolder(kind.Path, files)) {
            Skip(kind.Path, "无法读取文件夹");
            return;
        }
        // Where this folder's output begins in the three shared vectors, so its slices can be
        // copied into the folder cache after the loop.
        const size_t spansBefore = Library.Spans.size();
        const size_t skippedBefore = Library.Skipped.size();
        const size_t headerOnlyBefore = Library.HeaderOnly.size();
        // Reset per folder; ScanFile only ever clears it.
        Settled = true;
        for (const TFolderEntry& file : files) {
            if (stop.stop_requested()) {
                Settled = false;  // not every file was read
                break;
            }
            if (file.IsFolder) {
                Skip(file.Path, "不是录像文件");
                continue;
            }
            ScanFile(file, day, channel, kind.Name, stop);
        }
        // A folder changed just now may change again within the same tick
        // of the file system's clock, and its time would not show it: it is
        // taken whole from the cache only once its time lies a while back.
        if (!known || !Settled || modifiedNs >= SettledBeforeNs) {
            Cache.SettledFolders.erase(kind.Path);
            return;
        }
        // The spans copied here are still unlinked, since LinkSpans runs over the whole library
        // after the walk; a replay then links them afresh.
        TScanCache::TFolder& folder = Cache.SettledFolders[kind.Path];
        folder.ModifiedNs = modifiedNs;
        folder.SeenInScan = Cache.Scans;
        folder.Spans.assign(Library.Spans.begin() + long(spansBefore), Library.Spans.end());
        folder.Skipped.assign(Library.Skipped.begin() + long(skippedBefore), Library.Skipped.end());
        folder.HeaderOnly.assign(Library.HeaderOnly.begin() + long(headerOnlyBefore), Library.HeaderOnly.end());
    }

    // Removes file and folder entries not seen in this scan. ScanLibrary calls it only when the
    // scan was not stopped, since a stopped scan leaves unvisited entries whose files may still
    // exist.
    void DropForgotten() {
        for (auto it = Cache.Files.begin(); it != Cache.Files.end();)
            it = it->second.SeenInScan == Cache.Scans ? std::next(it) : Cache.Files.erase(it);
        for (auto it = Cache.SettledFolders.begin(); it != Cache.SettledFolders.end();)
            it = it->second.SeenInScan == Cache.Scans ? std::next(it) : Cache.SettledFolders.erase(it);
    }

private:
    TScanCache& Cache;
    TRecordingLibrary& Library;
    bool Settled = true;  // the folder being scanned holds only files that will not change
    static constexpr int64_t SettleNs = 2'000'000'000;
    int64_t SettledBeforeNs = 0;  // wall time, ns: folders changed later are not cached whole
};

}  // namespace

// Returns an empty string for a value outside the enum.
const char* SpanStateText(TSpanState state) {
    switch (state) {
    case TSpanState::Finished: return "完成";
    case TSpanState::Recording: return "正在录像";
    case TSpanState::Unfinished: return "未正常结束";
    case TSpanState::Damaged: return "文件尾部损坏";
    }
    return "";
}

namespace {

// One capture as the files of a channel and kind go by in name order: the
// clock reference of its header, its last span, and the name of the first
// file without frames since then (where a capture may have begun).
struct TCapture {
    bool HasHeader = false;
    uint64_t HeaderScr = 0;
    // Points into the spans vector; LinkSpans sorts that vector only after its loop, so the
    // pointer stays valid while it is used.
    const TRecordingSpan* Last = nullptr;
    std::optional<int64_t> PendingStartMs;
};

// Continuous names are trusted within NameToleranceMs either way; a motion file's first frame may
// come MotionHistoryMs before its name or MaxMotionWaitMs after it.
bool PlausibleStart(const TRecordingSpan& span, int64_t startMs) {
    if (span.Kind == TRecordKind::Continuous)
        return startMs >= span.NameMs - NameToleranceMs && startMs <= span.NameMs + NameToleranceMs;
    return startMs >= span.NameMs - MotionHistoryMs && startMs <= span.NameMs + MaxMotionWaitMs;
}

// The header's clock reference as a presentation time: plus the delay by
// which the board's frames are presented after their pack's clock (a
// second at most; else taken as none).
uint64_t HeaderAsPts(const TRecordingSpan& span) {
    // The board's delay is the first frame's time stamp minus its pack's clock. E.g. FirstScr 1000
    // and FirstPts 4600 add 3600 ticks to HeaderScr; a delay that is negative or over
    // ProgramClockHz adds nothing.
    const int64_t delay = TicksBetween(span.FirstScr, span.FirstPts);
    return (span.HeaderScr + uint64_t(delay >= 0 && delay <= ProgramClockHz ? delay : 0)) & (TimestampModulo - 1);
}

// Tries three anchors in turn: running on from the capture's last span, the time of the pending
// header-only file, else the file's own time. It then makes this span the capture's last.
void AnchorSpan(TRecordingSpan& span, TCapture& capture) {
    bool anchored = false;
    if (capture.Last) {
        // The capture's clock runs on from the last span.
        const TRecordingSpan& last = *capture.Last;
        const int64_t stepMs = TicksToMs(TicksBetween(last.LastPts, span.FirstPts));
        // The gap from the last span's last frame to this first frame must be positive. A
        // continuous file also needs it within MaxFrameStepMs, while motion files may hold long
        // gaps. E.g. last.EndMs at 10:00:00.000 and a 40 ms step put this start at 10:00:00.040,
        // accepted only if it fits this file's name.
        const bool stepOk = stepMs > 0 && (span.Kind == TRecordKind::Motion || stepMs <= MaxFrameStepMs);
        if (stepOk && PlausibleStart(span, last.EndMs + stepMs)) {
            span.SetAnchor(last.EndMs, last.LastPts);
            anchored = true;
        }
    }
    // The header's clock must not be later than the first frame for the header to place that
    // frame.
    const bool headerBefore = span.StartsWithHeader && TicksBetween(span.HeaderScr, span.FirstPts) >= 0;
    // The same header clock ties the earlier frameless files and this span to one capture; only
    // motion files take this path.
    if (!anchored && capture.PendingStartMs && span.Kind == TRecordKind::Motion && headerBefore &&
        capture.HasHeader && capture.HeaderScr == span.HeaderScr) {
        // The capture began with files that held no frame: its clock started
        // when the first of them was made.
        const int64_t startMs = *capture.PendingStartMs + TicksToMs(TicksBetween(HeaderAsPts(span), span.FirstPts));
        if (PlausibleStart(span, startMs)) {
            span.SetAnchor(*capture.PendingStartMs, HeaderAsPts(span));
            anchored = true;
        }
    }
    if (!anchored) {
        // madeMs adds the birth-time fraction to the named second.
        const int64_t madeMs = span.NameMs + span.NameFractionMs;
        const int64_t firstByHeader = madeMs + TicksToMs(TicksBetween(HeaderAsPts(span), span.FirstPts));
        // A motion file always uses a header that comes before its frames. A continuous file uses
        // it only when the first frame comes no later than FreshHeaderMs after the name; otherwise
        // the header is taken as an older copy and the first frame is put at madeMs.
        if (headerBefore && (span.Kind == TRecordKind::Motion || firstByHeader <= span.NameMs + FreshHeaderMs))
            span.SetAnchor(madeMs, HeaderAsPts(span));
        else
            span.SetAnchor(madeMs, span.FirstPts);
    }
    capture.Last = &span;
    // A pending start is used up by this span whether or not it took it.
    capture.PendingStartMs.reset();
    // A span without a header leaves the capture's previous header clock in place.
    if (span.StartsWithHeader) {
        capture.HasHeader = true;
        capture.HeaderScr = span.HeaderScr;
    }
}

}  // namespace

void LinkSpans(std::vector<TRecordingSpan>& spans, const std::vector<THeaderOnlyFile>& headerOnly) {
    struct TItem {
        int Channel;
        TRecordKind Kind;
        int64_t NameMs;
        int Attempt;
        const std::string* Path;
        TRecordingSpan* Span;
        const THeaderOnlyFile* Mark;
    };
    // Repeated-hour names are resolved per channel and kind before the items are built, because
    // the items copy NameMs and sort by it.
    std::map<std::pair<int, TRecordKind>, std::vector<TRecordingSpan*>> groups;
    for (TRecordingSpan& span : spans) groups[{span.Channel, span.Kind}].push_back(&span);
    for (const auto& [key, group] : groups) ResolveRepeatedHour(group);

    std::vector<TItem> items;
    items.reserve(spans.size() + headerOnly.size());
    for (TRecordingSpan& span : spans)
        items.push_back({span.Channel, span.Kind, span.NameMs, span.Attempt, &span.HostPath, &span, nullptr});
    for (const THeaderOnlyFile& mark : headerOnly)
        items.push_back({mark.Channel, mark.Kind, mark.NameMs, mark.Attempt, &mark.HostPath, nullptr, &mark});
    // Attempt and path come last in the key, so files with one name instant still fall in a fixed
    // order.
    std::sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
        return std::tie(a.Channel, a.Kind, a.NameMs, a.Attempt, *a.Path) <
               std::tie(b.Channel, b.Kind, b.NameMs, b.Attempt, *b.Path);
    });
    TCapture capture;
    for (size_t i = 0; i < items.size(); ++i) {
        const TItem& item = items[i];
        // Each channel and kind starts with an empty capture.
        if (i > 0 && (items[i - 1].Channel != item.Channel || items[i - 1].Kind != item.Kind)) capture = TCapture{};
        if (item.Span) {
            AnchorSpan(*item.Span, capture);
            continue;
        }
        // A frameless file with a different header clock starts a new capture and drops Last, so
        // the next span cannot run on across it; one with the same clock keeps Last.
        if (!capture.HasHeader || capture.HeaderScr != item.Mark->HeaderScr) {
            capture = TCapture{};
            capture.HasHeader = true;
            capture.HeaderScr = item.Mark->HeaderScr;
        }
        // Only the first frameless file of a run sets the pending start, so the capture begins at
        // the earliest of them.
        if (!capture.PendingStartMs) capture.PendingStartMs = item.NameMs + item.Mark->NameFractionMs;
    }
    // Stable, so spans with equal channel and start keep their name order; the two kinds are
    // interleaved here.
    std::stable_sort(spans.begin(), spans.end(), [](const TRecordingSpan& a, const TRecordingSpan& b) {
        return std::tie(a.Channel, a.StartMs) < std::tie(b.Channel, b.StartMs);
    });
}

std::set<int> TRecordingLibrary::Days(int channel) const {
    std::set<int> days;
    for (const TRecordingSpan& span : Spans) {
        if (channel != 0 && span.Channel != channel) continue;
        // A span from 23:00 to 01:00 adds both days it touches.
        for (int day = DayOf(span.StartMs); day <= DayOf(span.EndMs);) {
            days.insert(day);
            // Adding 26 hours to the day's start reaches the next day even on a 23- or 25-hour day
            // (it lands between 01:00 and 03:00 next day). The break ends the loop if DayOf fails
            // to advance.
            const int next = DayOf(DayStartMs(day) + 26 * 3600 * 1000LL);
            if (next <= day) break;
            day = next;
        }
    }
    return days;
}

namespace {

// Needs spans sorted by channel, as LinkSpans leaves them; a channel with no spans gives an empty
// range.
std::pair<std::vector<TRecordingSpan>::const_iterator, std::vector<TRecordingSpan>::const_iterator> ChannelRange(
    const std::vector<TRecordingSpan>& spans, int channel) {
    const auto first = std::lower_bound(spans.begin(), spans.end(), channel,
                                        [](const TRecordingSpan& span, int c) { return span.Channel < c; });
    const auto last = std::upper_bound(first, spans.end(), channel,
                                       [](int c, const TRecordingSpan& span) { return c < span.Channel; });
    return {first, last};
}

}  // namespace

std::vector<const TRecordingSpan*> TRecordingLibrary::SpansOf(int channel, int64_t fromMs, int64_t toMs) const {
    std::vector<const TRecordingSpan*> found;
    const auto [first, last] = ChannelRange(Spans, channel);
    // Within a channel spans are sorted by start, so the loop stops at the first span starting
    // after toMs; the end test drops those over before fromMs.
    for (auto it = first; it != last && it->StartMs <= toMs; ++it)
        if (it->EndMs >= fromMs) found.push_back(&*it);
    return found;
}

const TRecordingSpan* TRecordingLibrary::SpanAtOrAfter(int channel, int64_t ms, int64_t tailMs) const {
    const auto [first, last] = ChannelRange(Spans, channel);
    const auto after = std::upper_bound(first, last, ms, [](int64_t t, const TRecordingSpan& span) {
        return t < span.StartMs;
    });
    // Spans of one channel do not overlap but for a clash in one second;
    // look back over a few for one that still runs.
    auto it = after;
    // Every span before after starts at or before ms, so the latest of up to four whose end plus
    // tailMs reaches ms is returned. E.g. a span 10:00 to 10:30:00.000, ms 10:30:00.500 and tailMs
    // 1000: it ends at 10:30:01.000 counted, so it is returned rather than the next span.
    for (int i = 0; i < 4 && it != first; ++i) {
        --it;
        if (it->EndMs + tailMs >= ms) return &*it;
    }
    return after != last ? &*after : nullptr;
}

std::vector<const TRecordingSpan*> TRecordingLibrary::SpansOf(int channel) const {
    return SpansOf(channel, INT64_MIN, INT64_MAX);
}

std::set<int> TRecordingLibrary::Channels() const {
    std::set<int> channels;
    for (const TRecordingSpan& span : Spans) channels.insert(span.Channel);
    return channels;
}

// All the stretches of a file in Recording state are marked Growing, not only its last one.
std::vector<TRecordingStretch> CutStretches(const std::vector<TRecordingSpan>& spans) {
    std::vector<TRecordingStretch> stretches;
    stretches.reserve(spans.size());
    for (const TRecordingSpan& span : spans) {
        const bool growing = span.State == TSpanState::Recording;
        if (span.Bursts.empty()) {
            stretches.push_back({span.Channel, span.Kind, span.StartMs, span.EndMs, span.HostPath, growing});
            continue;
        }
        for (const TPtsRange& burst : span.Bursts)
            stretches.push_back({span.Channel, span.Kind, span.TimeOfPts(burst.FirstPts),
                                 span.TimeOfPts(burst.LastPts), span.HostPath, growing});
    }
    std::stable_sort(stretches.begin(), stretches.end(), [](const TRecordingStretch& a, const TRecordingStretch& b) {
        return std::tie(a.Channel, a.StartMs) < std::tie(b.Channel, b.StartMs);
    });
    return stretches;
}

namespace {

std::pair<std::vector<TRecordingStretch>::const_iterator, std::vector<TRecordingStretch>::const_iterator>
ChannelStretches(const std::vector<TRecordingStretch>& stretches, int channel) {
    const auto first = std::lower_bound(stretches.begin(), stretches.end(), channel,
                                        [](const TRecordingStretch& s, int c) { return s.Channel < c; });
    const auto last = std::upper_bound(first, stretches.end(), channel,
                                       [](int c, const TRecordingStretch& s) { return c < s.Channel; });
    return {first, last};
}

}  // namespace

std::vector<const TRecordingStretch*> TRecordingLibrary::StretchesOf(int channel, int64_t fromMs, int64_t toMs) const {
    std::vector<const TRecordingStretch*> found;
    const auto [first, last] = ChannelStretches(Stretches, channel);
    for (auto it = first; it != last && it->StartMs <= toMs; ++it)
        if (it->EndMs >= fromMs) found.push_back(&*it);
    return found;
}

// The look-back only returns stretches starting at or before ms, so rejecting one that starts
// later leaves only a stretch that covers ms.
const TRecordingStretch* TRecordingLibrary::StretchAt(int channel, int64_t ms, int64_t tailMs) const {
    const TRecordingStretch* stretch = StretchAtOrAfter(channel, ms, tailMs);
    return stretch && stretch->StartMs <= ms ? stretch : nullptr;
}

const TRecordingStretch* TRecordingLibrary::LastStretchOf(int channel) const {
    const auto [first, last] = ChannelStretches(Stretches, channel);
    // The channel's stretches are sorted by start, so the last one starts latest.
    return first != last ? &*(last - 1) : nullptr;
}

const TRecordingStretch* TRecordingLibrary::StretchAtOrAfter(int channel, int64_t ms, int64_t tailMs) const {
    const auto [first, last] = ChannelStretches(Stretches, channel);
    const auto after = std::upper_bound(first, last, ms, [](int64_t t, const TRecordingStretch& s) {
        return t < s.StartMs;
    });
    // Stretches of one channel do not overlap but for a clash in one
    // second; look back over a few for one that still runs.
    auto it = after;
    for (int i = 0; i < 4 && it != first; ++i) {
        --it;
        if (it->EndMs + tailMs >= ms) return &*it;
    }
    return after != last ? &*after : nullptr;
}

std::map<char, std::string> MappedDriveFolders() {
    std::map<char, std::string> folders;
    const TDriveMap map = CurrentDriveMap();
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (const auto folder = map.Folder(letter)) folders[letter] = *folder;
    return folders;
}

TRecordingLibrary ScanLibrary(const std::map<char, std::string>& driveFolders, TScanCache& cache,
                              const TScanProgress& progress, std::stop_token stop) {
    TRecordingLibrary library;
    // Incremented before anything is read, so every entry seen now gets the new number and older
    // numbers mark entries to drop.
    ++cache.Scans;
    TScanner scanner(cache, library);

    // Two drives mapped to one folder hold one set of files, not two.
    std::set<std::string> roots;
    std::vector<TFolderEntry> days;
    for (const auto& [letter, folder] : driveFolders) {
        std::error_code error;
        // Letters mapped to one folder canonicalize to one root and only the first is scanned; a
        // path that cannot be canonicalized drops that drive without a skipped entry.
        const fs::path canonical = fs::weakly_canonical(fs::path(folder) / "DVRDAT", error);
        if (error || !roots.insert(canonical.string()).second) continue;
        const std::string root = folder + "/DVRDAT";
        // An error from exists counts as no DVRDAT folder.
        if (!fs::exists(root, error)) continue;  // a drive without recordings
        std::vector<TFolderEntry> entries;
        if (!ListFolder(root, entries)) {
            scanner.Skip(root, "无法读取文件夹");
            continue;
        }
        for (TFolderEntry& entry : entries) {
            if (entry.IsFolder && ParseDayFolder(entry.Name)) {
                days.push_back(std::move(entry));
            } else {
                scanner.Skip(entry.Path, "不是日期文件夹");
            }
        }
    }
    // All drives are listed before any day is scanned, so the total given to progress stays the
    // same through this loop.
    for (size_t i = 0; i < days.size(); ++i) {
        if (stop.stop_requested()) break;
        scanner.ScanDay(days[i], stop);
        if (progress) progress(int(i + 1), int(days.size()));
    }
    if (!stop.stop_requested()) scanner.DropForgotten();
    // Runs even after a stop, so the partial library is still anchored and sorted for the lookups.
    LinkSpans(library.Spans, library.HeaderOnly);
    library.Stretches = CutStretches(library.Spans);
    return library;
}

}  // namespace talvane::player
