#include "player/library/StreamTimes.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "player/library/PackParse.h"
#include "player/library/TPackFile.h"

namespace talvane::player {
namespace {

// The head: the walk stops at the first video frame; a header pack and a
// few motion packs come before it at most.
constexpr int MaxHeadPacks = 64;
// The tail is read in growing pieces until a video time stamp is found in
// it; the first piece holds several frames of an ordinary stream.
constexpr size_t FirstTailBytes = 64 * 1024;
constexpr size_t MaxTailBytes = 64 * 1024 * 1024;

// How many bytes of tail are scanned between two looks at the stop request.
constexpr size_t StopCheckBytes = 256 * 1024;

struct TTailResult {
    bool Stopped = false;
    bool Found = false;
    uint64_t LastPts = 0;
    std::optional<uint32_t> LastRun;
    TFileEnd End = TFileEnd::Damaged;
};

// Walks chains of whole packs through `tail` (which ends at the file's end),
// starting at every pack start code not already covered by a chain: a
// piece read from the middle of a pack, or damage in between, only costs
// the bytes up to the next pack. The end state is that of the chain that
// reached the end of the piece.
//
// Every start code is tried, also those inside payloads; the failed units
// are remembered, so start codes nested in padding (crafted or by chance)
// cost each unit once and the scan stays linear. A chain that moves is
// never walked again: the next try starts where it broke.
TTailResult ScanTail(const uint8_t* tail, size_t size, std::stop_token stop) {
    TTailResult result;
    TFailedUnits failed(tail);
    size_t at = 0;
    size_t nextStopCheck = StopCheckBytes;
    while (at + 4 <= size) {
        if (at >= nextStopCheck) {
            if (stop.stop_requested()) {
                result.Stopped = true;
                return result;
            }
            nextStopCheck = at + StopCheckBytes;
        }
        if (!(tail[at] == 0 && tail[at + 1] == 0 && tail[at + 2] == 1 && tail[at + 3] == 0xBA)) {
            ++at;
            continue;
        }
        size_t walk = at;
        bool moved = false;
        for (;;) {
            TPackInfo pack;
            const TPackResult r = ParsePack(tail + walk, size - walk, true, pack, &failed);
            if (r == TPackResult::Whole) {
                if (pack.HasVideo) {
                    result.Found = true;
                    result.LastPts = pack.VideoPts;
                    result.LastRun = pack.Run;
                }
                walk += pack.Length;
                moved = true;
                if (walk == size) {
                    result.End = TFileEnd::Open;
                    return result;
                }
                continue;
            }
            if (r == TPackResult::EndMark) {
                result.End = TFileEnd::Finished;
                return result;
            }
            break;  // torn or broken: damaged unless a later chain reaches the end
        }
        at = moved ? walk : at + 1;
    }
    result.End = TFileEnd::Damaged;
    return result;
}

}  // namespace

TStreamTimes ReadStreamTimes(const std::string& hostPath, std::stop_token stop) {
    TStreamTimes times;
    TPackFile file(hostPath);
    if (!file.IsOpen()) return times;
    times.Bytes = file.Bytes();
    if (times.Bytes == 0) {
        times.Content = TFileContent::Empty;
        return times;
    }

    bool headFound = false;
    for (int i = 0; i < MaxHeadPacks; ++i) {
        const TPackFile::TStep step = file.Next();
        if (step.Kind != TPackFile::TStepKind::Pack) {
            if (i == 0 && step.Kind == TPackFile::TStepKind::Broken) return times;  // Foreign
            break;
        }
        if (i == 0 && step.Pack.IsHeader) {
            times.StartsWithHeader = true;
            times.HeaderScr = step.Pack.Scr;
        }
        if (step.Pack.HasVideo) {
            times.FirstPts = step.Pack.VideoPts;
            times.FirstScr = step.Pack.Scr;
            times.FirstRun = step.Pack.Run;
            headFound = true;
            break;
        }
    }
    if (!headFound) {
        // Not one whole pack at the start is foreign; packs without a frame
        // yet (a file just begun) are a recording with no time to show.
        file.SeekTo(0);
        const TPackFile::TStep step = file.Next();
        times.Content = step.Kind == TPackFile::TStepKind::Pack ? TFileContent::NoVideo : TFileContent::Foreign;
        times.End = TFileEnd::Open;
        return times;
    }
    times.Content = TFileContent::Recording;

    std::vector<uint8_t> tail;
    for (size_t piece = FirstTailBytes;; piece *= 4) {
        const uint64_t bytes = std::min<uint64_t>(std::min(piece, MaxTailBytes), times.Bytes);
        tail.resize(size_t(bytes));
        const size_t got = ReadAt(file.Handle(), times.Bytes - bytes, tail.data(), tail.size());
        tail.resize(got);
        const TTailResult result = ScanTail(tail.data(), tail.size(), stop);
        if (result.Stopped) {
            times.Stopped = true;
            return times;
        }
        if (result.Found || bytes == times.Bytes || piece >= MaxTailBytes) {
            times.End = result.End;
            times.LastPts = result.Found ? result.LastPts : times.FirstPts;
            times.LastRun = result.Found ? result.LastRun : times.FirstRun;
            return times;
        }
    }
}

}  // namespace talvane::player

namespace talvane::player {

bool ReadBursts(const std::string& hostPath, uint64_t bytes, std::vector<TPtsRange>& bursts,
                std::stop_token stop) {
    bursts.clear();
    TPackFile file(hostPath);
    if (!file.IsOpen()) return true;
    std::optional<TPtsRange> run;
    uint64_t nextStopCheck = 0;
    for (;;) {
        const TPackFile::TStep step = file.Next();
        if (step.Offset >= nextStopCheck) {
            if (stop.stop_requested()) {
                bursts.clear();
                return false;
            }
            nextStopCheck = step.Offset + StopCheckBytes;
        }
        if (step.Kind == TPackFile::TStepKind::Broken && file.Resync()) continue;
        if (step.Kind != TPackFile::TStepKind::Pack || step.Offset >= bytes) break;
        if (!step.Pack.HasVideo) continue;
        const uint64_t pts = step.Pack.VideoPts;
        if (run) {
            // A step back of less than a hole is the picture order of a
            // stream with B pictures (a copied camera's), not a new run.
            const int64_t gap = TicksBetween(run->LastPts, pts);
            if (gap >= -HoleTicks && gap <= HoleTicks) {
                if (gap > 0) run->LastPts = pts;
                continue;
            }
            bursts.push_back(*run);
        }
        run = TPtsRange{pts, pts};
    }
    if (run && !bursts.empty()) bursts.push_back(*run);
    return true;
}

}  // namespace talvane::player
