/*
 * Reads a file of packs in order through a growing buffer. Buffer[Start, End) holds the unread
 * bytes, and BufferOffset is the file offset of Buffer[0]. Next parses one pack at Start, widening
 * the refill up to MaxPackBytes while the parser reports a pack torn before the file's end. Resync
 * then searches forward for a pack that is followed by another pack, the end mark, or the file's
 * end. The video stream type learned from a pack is passed on to later parses, which is why SeekTo
 * reads the first pack before jumping into the middle.
 */
#include "player/library/TPackFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace talvane::player {
namespace {

// The usual refill size: a refill reads at least this much when the file still has it.
constexpr size_t ReadBytes = 1 << 20;
// A board packet is at most 500,000 bytes; a pack never needs more room.
constexpr size_t MaxPackBytes = 1 << 20;

}  // namespace

// Retries on EINTR and on short reads. It stops at end of file or on any other error, so it may
// return fewer than `size` bytes.
size_t ReadAt(int fd, uint64_t offset, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, data + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

TPackFile::TPackFile(const std::string& hostPath) {
    Fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return;
    struct stat info {};
    // Only regular files are kept. Anything else leaves Fd at -1, which Next and Resync treat as
    // no file.
    if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(Fd);
        Fd = -1;
        return;
    }
    // Fixed at open, so a file that grows is read only up to this size.
    FileBytes = uint64_t(info.st_size);
}

TPackFile::~TPackFile() {
    if (Fd >= 0) ::close(Fd);
}

void TPackFile::SeekTo(uint64_t offset) {
    // A walk from the middle still tells key frames by the file's codec:
    // its stream map is in the header pack at the start.
    if (offset > 0 && !StreamMapSeen) {
        // When the stream map is still unknown, the first pack is parsed from offset 0 before the
        // jump.
        BufferOffset = 0;
        Start = End = 0;
        (void)Next();
    }
    // Emptying the buffer makes the next Fill read from `offset`.
    BufferOffset = offset;
    Start = End = 0;
}

bool TPackFile::Fill(size_t wanted) {
    if (End - Start >= wanted) return true;
    // Compacts the buffer: the unread bytes move to its front and BufferOffset advances past the
    // consumed ones.
    if (Start > 0) {
        std::memmove(Buffer.data(), Buffer.data() + Start, End - Start);
        End -= Start;
        BufferOffset += Start;
        Start = 0;
    }
    const uint64_t fileLeft = FileBytes > BufferOffset + End ? FileBytes - (BufferOffset + End) : 0;
    // Never reads past FileBytes. Example: wanted 64 KB with more file left reads 1 MB.
    const size_t toRead = size_t(std::min<uint64_t>(fileLeft, std::max(wanted, ReadBytes)));
    if (Buffer.size() < End + toRead) Buffer.resize(End + toRead);
    End += ReadAt(Fd, BufferOffset + End, Buffer.data() + End, toRead);
    return End - Start >= wanted;
}

TPackFile::TStep TPackFile::Next() {
    TStep step;
    if (Fd < 0) return step;
    // Starts at 64 KB and grows by a factor of four on each torn retry: 64 KB, 256 KB, then the 1
    // MB cap.
    size_t want = 64 * 1024;
    for (;;) {
        Fill(want);
        step.Offset = BufferOffset + Start;
        const size_t have = End - Start;
        // Tells the parser that the bytes held reach FileBytes, so a short pack there is final
        // rather than waiting for more.
        const bool atEnd = step.Offset + have >= FileBytes;
        if (have == 0) {
            step.Kind = TStepKind::End;
            return step;
        }
        const TPackResult result = ParsePack(Buffer.data() + Start, have, atEnd, step.Pack, nullptr, VideoStreamType);
        // A pack torn only by the buffer's edge is retried with a wider read. At the cap, it
        // counts as Broken.
        if (result == TPackResult::Torn && !atEnd && want < MaxPackBytes) {
            want = std::min(MaxPackBytes, want * 4);
            continue;
        }
        switch (result) {
        case TPackResult::Whole:
            step.Kind = TStepKind::Pack;
            step.Data = Buffer.data() + Start;
            if (step.Pack.VideoStreamType) {
                VideoStreamType = step.Pack.VideoStreamType;
                StreamMapSeen = true;
            }
            Start += step.Pack.Length;
            break;
        case TPackResult::EndMark:
            step.Kind = TStepKind::EndMark;
            Start = End;
            break;
        case TPackResult::Torn:
            // Start stays put on Torn and Broken, so Resync searches on from the failed place.
            step.Kind = atEnd ? TStepKind::Torn : TStepKind::Broken;
            break;
        case TPackResult::NotAPack:
            step.Kind = TStepKind::Broken;
            break;
        }
        return step;
    }
}

bool TPackFile::Resync() {
    if (Fd < 0) return false;
    // Begins past Start so the pack that just failed is not found again.
    size_t from = Start + 1;  // offset in Buffer of the next place to try
    for (;;) {
        const bool atEnd = BufferOffset + End >= FileBytes;
        TFailedUnits failed(Buffer.data());
        bool needMore = false;
        for (size_t at = from; at + 4 <= End; ++at) {
            const uint8_t* p = Buffer.data() + at;
            if (!(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA)) continue;
            TPackInfo pack;
            const TPackResult result = ParsePack(p, End - at, atEnd, pack, &failed);
            // A candidate cut off by the buffer's end waits for a refill, resuming at that
            // candidate.
            if (result == TPackResult::Torn && !atEnd && End - at < MaxPackBytes) {
                from = at;
                needMore = true;
                break;
            }
            if (result != TPackResult::Whole) continue;
            const size_t next = at + pack.Length;
            const size_t after = End - next;
            const uint8_t* q = Buffer.data() + next;
            bool followed = false;
            // A start code inside a payload can parse as a whole pack. So a pack counts only when
            // another start code follows it, or when, at the file's end, the end mark exactly
            // fills the rest or nothing remains.
            if (after >= 4)
                followed = (q[0] == 0 && q[1] == 0 && q[2] == 1 && q[3] == 0xBA) ||
                           (atEnd && after == sizeof EndMark && std::memcmp(q, EndMark, sizeof EndMark) == 0);
            else if (atEnd)
                followed = after == 0;
            else {
                // Fewer than 4 bytes follow and the file goes on, so the follower cannot be judged
                // yet.
                from = at;
                needMore = true;
                break;
            }
            if (followed) {
                Start = at;
                return true;
            }
        }
        if (!needMore) {
            if (atEnd) {
                Start = End;
                return false;
            }
            // Nothing in this window: keep its last bytes (a start code may
            // straddle the refill) and read on.
            from = End >= 3 ? End - 3 : 0;
        }
        // Drop what lies before `from`, then read on.
        const size_t keep = std::max(from, Start);
        const size_t have = End - keep;
        Start = keep;
        Fill(have + ReadBytes);
        from = Start;
    }
}

}  // namespace talvane::player
