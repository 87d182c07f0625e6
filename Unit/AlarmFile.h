// The pre-alarm buffer of one channel recording in motion mode.
//
// A byte ring keeps the newest packets, each as an entry: a 16-byte header
// (magic 0x20020620, kind, payload length + 16, read result; little-endian
// 32-bit fields, never written to a file) followed by the packet's bytes.
// On an alarm (Flush) the kept history goes to the file, then every packet
// goes straight to the file until PostSpan frame units have passed since
// the latest alarm; after that the buffer keeps history again.
//
// What a motion file holds, and why nothing of a motion is lost:
//   - While armed the ring keeps everything from the newest start point
//     that lies at least PreRecordMs before the newest packet (times come
//     with the packets, in milliseconds of the stream). So at an alarm the
//     history reaches back at least PreRecordMs and begins at a key frame,
//     whatever the key-frame interval.
//   - An alarm during the post-alarm span starts the span again: motion
//     that goes on is written without a gap.
//   - When the span ends the ring goes on from the very next packet, still
//     joined to what the file holds (FileContinues), so motion that comes
//     back soon is written without a gap too; only once a start point old
//     enough for the history is kept is the part before it let go.
//   - The ring grows (MaxRingBytes at most) rather than drop history it
//     needs. At that bound it drops its oldest key-frame interval whole, so
//     it always begins at a key frame, and counts the packets it could not
//     keep (TakeCutPackets).
//   - A file always begins at a start point: a packet that follows
//     something the file lacks is never written.
//
// States (Buffering):
//   Armed       set     every packet kept (see above)
//   Post-alarm  clear   every packet written, PostCount reduced; Armed
//                       again once it is 0 or less
// The constructor and Reset leave it Armed with an empty ring that does
// not continue any file.
//
// Terms: a start point is a packet whose read result is >= 0 (a key frame
// or a header); a frame unit is the counting unit: kind 4 (a B-B-P group)
// counts 3, any other kind 1.
//
// Threads: AddPacket, Flush and EndFile run in the channel's stream
// callback only; Reset, SetLimits and Resize on the UI thread while the
// channel is not capturing. The owner (the channel table) serialises them;
// the class takes no lock.
//
// Failures: a broken internal invariant throws TAssertionFailure
// (platform/Assertion.h) naming Unit/AlarmFile; the stream callback catches
// it. Packets reach the file whole or not at all: a write the disk refuses
// is cut back to the last whole packet, the rest of that flush is not
// written, and the packets lost are counted (TakeLostPackets) so the
// recorder can give up the file; the buffer goes on. A packet written
// straight through is one write call; the history of an alarm goes out
// straight from the ring in as few write calls as possible (gathered, never
// copied), all before Flush returns.
// When the ring could not be allocated, Reset tells the user ("错误：内存不足。")
// and AddPacket/Flush keep nothing and write nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

namespace talvane {

class TAlarmFile {
public:
    static constexpr int32_t RingBytes = 524288;
    static constexpr uint32_t EntryMagic = 0x20020620;
    static constexpr int32_t EntryHeaderBytes = 16;
    // The most a ring may grow to: 64 MB per channel, 1 GB for 16.
    static constexpr int32_t MaxRingBytes = 64 << 20;

    // Obtains the ring's storage (uninitialised) or nothing when memory is
    // short. The default uses nothrow new; tests pass one that fails.
    using TAllocator = std::unique_ptr<uint8_t[]> (*)(size_t bytes);
    static std::unique_ptr<uint8_t[]> DefaultAllocator(size_t bytes);

    explicit TAlarmFile(TAllocator allocator = DefaultAllocator);
    ~TAlarmFile();
    TAlarmFile(const TAlarmFile&) = delete;
    TAlarmFile& operator=(const TAlarmFile&) = delete;

    // Empties the ring and arms; the limits stay. When the storage is
    // absent the out-of-memory box is shown (one per call), at once or, for
    // a caller holding a lock a modal box must not run under, not at all:
    // that caller shows it with ShowOutOfMemory once the lock is released.
    // Returns 0.
    enum class TTellUser { Now, Later };
    int32_t Reset(TTellUser tell = TTellUser::Now);
    // The out-of-memory box ("错误：内存不足。", caption "错误").
    static void ShowOutOfMemory();
    // History kept before an alarm, in milliseconds of the stream, and the
    // post-alarm span in frame units. Returns 0.
    int32_t SetLimits(int32_t preRecordMs, int32_t postSpan);
    // Gives the ring `bytes` of storage to start with (RingBytes at least,
    // MaxRingBytes at most), emptied and armed as by Reset. The old storage
    // is kept when the new one cannot be had (false); a failed first
    // allocation is tried again. Same thread rules as Reset.
    bool Resize(int32_t bytes);
    // Keeps or writes one packet (see the states). `file` is a native file
    // handle (-1: nothing is written); `data` is read during the call only;
    // `timeMs` is the packet's time on the stream's clock, never going back.
    // Returns 0.
    int32_t AddPacket(int file, const uint8_t* data, int32_t length, int32_t kind, int32_t result,
                      int64_t timeMs);
    // The alarm: writes the kept history to `file`, empties the ring and
    // starts the post-alarm span (again, when it runs). Returns 0.
    int32_t Flush(int file);
    // The recorder finishes `file` before the next packet (a start point)
    // goes to a new one: what the ring holds that continues `file` is
    // written to it, so no packet falls between two files; the new file
    // begins at a start point. Returns 0.
    int32_t EndFile(int file);

    // What reached the file since the last call; resets the counts.
    struct TWritten {
        uint64_t Bytes = 0;
        uint64_t StartPoints = 0;
    };
    TWritten TakeWritten();
    // Packets a refused write lost since the last call; resets the count.
    uint64_t TakeLostPackets();
    // Packets of history dropped at the memory bound since the last call.
    uint64_t TakeCutPackets();

    // Read-only views for the recorder's diagnostics and the tests.
    bool HasStorage() const { return Storage != nullptr; }
    int32_t CapacityBytes() const { return Capacity; }
    int32_t WritePosition() const { return WritePos; }
    int32_t ReadPosition() const { return ReadPos; }
    int32_t UsedByteCount() const { return UsedBytes; }
    int32_t BufferedUnitCount() const { return BufferedUnits; }
    int32_t PostUnitCount() const { return PostCount; }
    bool IsBuffering() const { return Buffering; }
    int32_t PostSpanUnits() const { return PostSpan; }
    int32_t PreRecordMilliseconds() const { return PreRecordMs; }
    bool ContinuesFile() const { return FileContinues; }

    static int32_t FrameUnits(int32_t kind) { return kind == 4 ? 3 : 1; }

private:
    struct TEntryHeader {
        uint32_t Magic;
        int32_t Kind;
        int32_t Size;  // payload + 16
        int32_t Result;
    };
    // A kept start point: where its entry begins (bytes ever put) and its time.
    struct TStartPoint {
        uint64_t At;
        int64_t TimeMs;
    };

    // Gathers the payloads one Flush writes into few write calls.
    class TFlushBatch;

    void Keep(const uint8_t* data, int32_t length, int32_t kind, int32_t result, int64_t timeMs);
    void WriteStraight(int file, const uint8_t* data, int32_t length, int32_t result);
    // Writes every kept entry to `file` (from the oldest when the ring
    // continues the file, else from its oldest start point) and empties it.
    void WriteRing(int file);
    // Lets go of the history an alarm no longer needs.
    void Trim();
    void DropOldestEntry();
    void DropBefore(uint64_t at);
    bool Grow(int32_t need);
    // Free bytes once `need` fit (grown, or the oldest history cut), or -1
    // when a ring that cannot grow is too small for one packet.
    int32_t MakeRoom(int32_t need);
    void PutBytes(const void* source, int32_t n);
    void GetBytes(void* destination, int32_t n);
    void WriteBytesToFile(TFlushBatch& file, int32_t n, bool startPoint);
    void SkipBytes(int32_t n);
    // The wrap rule's step: p advances by n and comes round past the end.
    void Advance(int32_t& position, int32_t n) const {
        position += n;
        if (position > Capacity) position -= Capacity;
    }
    TEntryHeader TakeEntryHeader();
    void Empty();

    TAllocator Allocator;
    std::unique_ptr<uint8_t[]> Storage;
    int32_t StorageBytes = RingBytes;
    int32_t Capacity = RingBytes;
    int32_t WritePos = 0;
    int32_t ReadPos = 0;
    int32_t UsedBytes = 0;
    int32_t BufferedUnits = 0;
    int32_t PostCount = 0;
    bool Buffering = true;
    int32_t PostSpan = 0;
    int32_t PreRecordMs = 0;
    // The packets the file got last are followed, without a gap, by the
    // ring's oldest entry (armed) or the next packet (post-alarm).
    bool FileContinues = false;
    uint64_t PutTotal = 0;   // bytes ever put into the ring
    uint64_t TakenTotal = 0; // bytes ever taken out of it
    std::deque<TStartPoint> StartPoints;  // kept start points, oldest first
    int64_t NewestMs = 0;
    TWritten Written;
    uint64_t LostPackets = 0;
    uint64_t CutPackets = 0;
};

}  // namespace talvane
