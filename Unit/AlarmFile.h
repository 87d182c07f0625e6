// The pre-alarm buffer of one channel recording in motion mode.
//
// A byte ring of 524,288 bytes (or more, see Resize) keeps the newest
// packets, each as an entry:
// a 16-byte header (magic 0x20020620, kind, payload length + 16, read
// result; little-endian 32-bit fields, never written to a file) followed by
// the packet's bytes. On an alarm (Flush) the newest history of fewer than
// PreLimit frame units is written out from its oldest start point, then the
// next PostSpan frame units go straight to the file; after that the buffer
// waits for a start point and arms again.
//
// States (Buffering, PostCount):
//   Armed       set,   < 0   every packet kept
//   Post-alarm  clear, > 0   written, PostCount reduced (Waiting at <= 0)
//   Waiting     clear, <= 0  written, PostCount reduced; a start point is
//                            dropped and re-arms
//   Re-armed    set,   = 0   a start point is dropped; any other packet is
//                            kept and arms (PostCount -1 or -3)
// A packet right after a dropped start point is kept rather than written:
// written, it would follow a key frame the file does not have (after a file
// switch, the new file would start with a frame no player can decode).
// The constructor and Reset leave it Re-armed with an empty ring.
//
// Terms: a start point is a packet whose read result is >= 0; a frame unit
// is the counting unit: kind 4 (a B-B-P group) counts 3, any other kind 1.
//
// Threads: AddPacket and Flush run in the channel's stream callback only;
// Reset and SetLimits on the UI thread while the channel is not capturing.
// The owner (the channel table) serialises them; the class takes no lock.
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
#include <memory>

namespace talvane {

class TAlarmFile {
public:
    static constexpr int32_t RingBytes = 524288;
    static constexpr uint32_t EntryMagic = 0x20020620;
    static constexpr int32_t EntryHeaderBytes = 16;

    // Obtains the ring's storage (uninitialised) or nothing when memory is
    // short. The default uses nothrow new; tests pass one that fails.
    using TAllocator = std::unique_ptr<uint8_t[]> (*)(size_t bytes);
    static std::unique_ptr<uint8_t[]> DefaultAllocator(size_t bytes);

    explicit TAlarmFile(TAllocator allocator = DefaultAllocator);
    ~TAlarmFile();
    TAlarmFile(const TAlarmFile&) = delete;
    TAlarmFile& operator=(const TAlarmFile&) = delete;

    // Empties the ring and re-arms; the limits stay. When the storage is
    // absent the out-of-memory box is shown (one per call), at once or, for
    // a caller holding a lock a modal box must not run under, not at all:
    // that caller shows it with ShowOutOfMemory once the lock is released.
    // Returns 0.
    enum class TTellUser { Now, Later };
    int32_t Reset(TTellUser tell = TTellUser::Now);
    // The out-of-memory box ("错误：内存不足。", caption "错误").
    static void ShowOutOfMemory();
    // Pre-alarm limit and post-alarm span in frame units. Returns 0.
    int32_t SetLimits(int32_t preLimit, int32_t postSpan);
    // Gives the ring `bytes` of storage (RingBytes at least, MaxRingBytes at
    // most), emptied and re-armed as by Reset. The old storage is kept when
    // the new one cannot be had (false); a failed first allocation is tried
    // again. Same thread rules as Reset.
    bool Resize(int32_t bytes);
    static constexpr int32_t MaxRingBytes = 64 << 20;
    // Keeps or writes one packet (see the state table). `file` is a native
    // file handle (-1: nothing is written); `data` is read during the call
    // only. Returns 0.
    int32_t AddPacket(int file, const uint8_t* data, int32_t length, int32_t kind, int32_t result);
    // The alarm: writes the qualifying history to `file` and empties the
    // ring. Returns 0.
    int32_t Flush(int file);

    // Packets a refused write lost since the last call; resets the count.
    uint64_t TakeLostPackets();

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
    int32_t PreLimitUnits() const { return PreLimit; }

    static int32_t FrameUnits(int32_t kind) { return kind == 4 ? 3 : 1; }

private:
    struct TEntryHeader {
        uint32_t Magic;
        int32_t Kind;
        int32_t Size;  // payload + 16
        int32_t Result;
    };

    // Gathers the payloads one Flush writes into few write calls.
    class TFlushBatch;

    int32_t MakeRoom(int32_t need);
    void PutBytes(const void* source, int32_t n);
    void GetBytes(void* destination, int32_t n);
    void WriteBytesToFile(TFlushBatch& file, int32_t n);
    void SkipBytes(int32_t n);
    // The wrap rule's step: p advances by n and comes round past the end.
    void Advance(int32_t& position, int32_t n) const {
        position += n;
        if (position > Capacity) position -= Capacity;
    }
    TEntryHeader TakeEntryHeader();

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
    int32_t PreLimit = 0;
    uint64_t LostPackets = 0;
};

}  // namespace talvane
