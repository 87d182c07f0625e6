#include "Unit/AlarmFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Assertion.h"
#include "platform/MessageBox.h"
#include "platform/NativeFile.h"

#define ALARM_CHECK(condition) TALVANE_CHECK("Unit/AlarmFile", condition)

namespace talvane {
namespace {

void StoreLittleEndian(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t LoadLittleEndian(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// The wrap rule: n bytes at position p lie as a first piece from p towards
// the ring's end and a second piece from the ring's start. A position equal
// to the capacity behaves as 0 (an empty first piece).
struct TPieces {
    int32_t First;
    int32_t Second;
};

inline TPieces Split(int32_t capacity, int32_t position, int32_t n) {
    if (n > capacity - position) return {capacity - position, n - (capacity - position)};
    return {n, 0};
}

}  // namespace

// The spans point into the ring, which nothing overwrites before the flush
// has sent them: the stream callback is the only caller of AddPacket and
// Flush. Packets go out as whole records: when the disk refuses one, the
// file is cut back to the last packet written whole and nothing more of
// this flush is written, so the file never holds a torn packet or a gap.
class TAlarmFile::TFlushBatch {
public:
    explicit TFlushBatch(int file) : File(file) {}
    // One packet, as its piece at the ring's end and its piece at the start.
    void AddPacket(const uint8_t* first, int32_t firstLength, const uint8_t* second,
                   int32_t secondLength) {
        if (Packets == MaxPackets || Count + 2 > MaxSpans) Send();
        Add(first, firstLength);
        Add(second, secondLength);
        Bytes += static_cast<size_t>(firstLength) + static_cast<size_t>(secondLength);
        Ends[Packets++] = Bytes;
    }
    void Send() {
        if (Packets > 0 && File != -1) {
            const size_t whole = Failed ? 0 : AppendNativeFileRecords(File, Spans, Count, Ends, Packets);
            if (whole < Packets) Failed = true;
            Lost += Packets - whole;
        }
        Count = 0;
        Packets = 0;
        Bytes = 0;
    }
    // Packets the file refused (or that followed a refused one).
    uint64_t LostPackets() const { return Lost; }

private:
    void Add(const uint8_t* data, int32_t length) {
        if (length > 0) Spans[Count++] = {data, static_cast<size_t>(length)};
    }

    static constexpr size_t MaxSpans = 256;
    static constexpr size_t MaxPackets = MaxSpans / 2;
    int File;
    size_t Count = 0;
    size_t Packets = 0;
    size_t Bytes = 0;  // of the packets gathered since the last send
    bool Failed = false;
    uint64_t Lost = 0;
    TByteSpan Spans[MaxSpans];
    size_t Ends[MaxPackets];
};

std::unique_ptr<uint8_t[]> TAlarmFile::DefaultAllocator(size_t bytes) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

TAlarmFile::TAlarmFile(TAllocator allocator)
    : Allocator(allocator), Storage(allocator ? allocator(RingBytes) : nullptr) {}

bool TAlarmFile::Resize(int32_t bytes) {
    bytes = std::clamp(bytes, RingBytes, MaxRingBytes);
    if (bytes != StorageBytes || !Storage) {
        auto storage = Allocator ? Allocator(static_cast<size_t>(bytes)) : nullptr;
        if (!storage) {
            Reset(TTellUser::Later);
            return false;
        }
        Storage = std::move(storage);
        StorageBytes = bytes;
    }
    Reset(TTellUser::Later);
    return true;
}

TAlarmFile::~TAlarmFile() = default;

void TAlarmFile::ShowOutOfMemory() {
    TMessage message;
    message.Text = "错误：内存不足。";
    message.Caption = "错误";
    message.Icon = TMessageIcon::Error;
    (void)PlatformMessageBox(message);
}

int32_t TAlarmFile::Reset(TTellUser tell) {
    if (!Storage && tell == TTellUser::Now) ShowOutOfMemory();
    Capacity = StorageBytes;
    WritePos = 0;
    ReadPos = 0;
    UsedBytes = 0;
    BufferedUnits = 0;
    PostCount = 0;
    Buffering = true;
    return 0;
}

uint64_t TAlarmFile::TakeLostPackets() {
    const uint64_t lost = LostPackets;
    LostPackets = 0;
    return lost;
}

int32_t TAlarmFile::SetLimits(int32_t preLimit, int32_t postSpan) {
    PreLimit = preLimit;
    PostSpan = postSpan;
    return 0;
}

void TAlarmFile::PutBytes(const void* source, int32_t n) {
    ALARM_CHECK(n >= 0 && n <= Capacity - UsedBytes);
    ALARM_CHECK(source != nullptr || n == 0);
    const auto pieces = Split(Capacity, WritePos, n);
    const auto* bytes = static_cast<const uint8_t*>(source);
    if (pieces.First > 0) std::memcpy(Storage.get() + WritePos, bytes, pieces.First);
    if (pieces.Second > 0) std::memcpy(Storage.get(), bytes + pieces.First, pieces.Second);
    Advance(WritePos, n);
    UsedBytes += n;
}

void TAlarmFile::GetBytes(void* destination, int32_t n) {
    ALARM_CHECK(destination != nullptr);
    ALARM_CHECK(n >= 0 && n <= UsedBytes);
    const auto pieces = Split(Capacity, ReadPos, n);
    auto* bytes = static_cast<uint8_t*>(destination);
    if (pieces.First > 0) std::memcpy(bytes, Storage.get() + ReadPos, pieces.First);
    if (pieces.Second > 0) std::memcpy(bytes + pieces.First, Storage.get(), pieces.Second);
    Advance(ReadPos, n);
    UsedBytes -= n;
}

void TAlarmFile::WriteBytesToFile(TFlushBatch& file, int32_t n) {
    ALARM_CHECK(n >= 0 && n <= UsedBytes);
    // Straight from the ring in arrival order: the part up to the ring's end
    // first, then the part at its start.
    const auto pieces = Split(Capacity, ReadPos, n);
    file.AddPacket(Storage.get() + ReadPos, pieces.First, Storage.get(), pieces.Second);
    Advance(ReadPos, n);
    UsedBytes -= n;
}

void TAlarmFile::SkipBytes(int32_t n) {
    ALARM_CHECK(n >= 0 && n <= StorageBytes);
    ALARM_CHECK(n <= UsedBytes);
    Advance(ReadPos, n);
    UsedBytes -= n;
}

TAlarmFile::TEntryHeader TAlarmFile::TakeEntryHeader() {
    uint8_t raw[EntryHeaderBytes];
    GetBytes(raw, EntryHeaderBytes);
    TEntryHeader header;
    header.Magic = LoadLittleEndian(raw);
    header.Kind = static_cast<int32_t>(LoadLittleEndian(raw + 4));
    header.Size = static_cast<int32_t>(LoadLittleEndian(raw + 8));
    header.Result = static_cast<int32_t>(LoadLittleEndian(raw + 12));
    ALARM_CHECK(header.Magic == EntryMagic);
    ALARM_CHECK(header.Size >= EntryHeaderBytes && header.Size - EntryHeaderBytes <= UsedBytes);
    return header;
}

int32_t TAlarmFile::MakeRoom(int32_t need) {
    ALARM_CHECK(need < Capacity && Capacity == StorageBytes);
    while (Capacity - UsedBytes < need) {
        // Oldest entry first, whole; its payload is skipped, never read.
        const TEntryHeader header = TakeEntryHeader();
        SkipBytes(header.Size - EntryHeaderBytes);
        BufferedUnits -= FrameUnits(header.Kind);
        ALARM_CHECK(BufferedUnits >= 0);
    }
    return Capacity - UsedBytes;
}

int32_t TAlarmFile::AddPacket(int file, const uint8_t* data, int32_t length, int32_t kind,
                              int32_t result) {
    // Without a ring nothing can be kept; writing only some packets would
    // leave a file that silently lacks its history, so nothing is written.
    if (!Storage) return 0;
    ALARM_CHECK(length >= 0);
    ALARM_CHECK(data != nullptr || length == 0);

    if (Buffering && PostCount == 0 && result < 0) {
        // Re-armed: the start point before this packet was dropped, so the
        // packet cannot be decoded on its own. It is kept, not written, and
        // arms the buffer: a file (a new one after a switch above all) then
        // never continues with a frame whose key frame it lacks.
        PostCount = -FrameUnits(kind);
    }
    if (PostCount < 0 && Buffering) {
        ALARM_CHECK(length < Capacity - EntryHeaderBytes);
        MakeRoom(length + EntryHeaderBytes);
        uint8_t header[EntryHeaderBytes];
        StoreLittleEndian(header, EntryMagic);
        StoreLittleEndian(header + 4, static_cast<uint32_t>(kind));
        StoreLittleEndian(header + 8, static_cast<uint32_t>(length + EntryHeaderBytes));
        StoreLittleEndian(header + 12, static_cast<uint32_t>(result));
        PutBytes(header, EntryHeaderBytes);
        PutBytes(data, length);
        BufferedUnits += FrameUnits(kind);
        return 0;
    }

    if (result >= 0 && PostCount <= 0) {
        // A start point after the post-alarm span re-arms; it is dropped.
        Buffering = true;
        PostCount = 0;
        return 0;
    }
    if (file != -1 && !AppendNativeFileWhole(file, data, static_cast<size_t>(length))) ++LostPackets;
    PostCount -= FrameUnits(kind);
    return 0;
}

int32_t TAlarmFile::Flush(int file) {
    if (!Storage || BufferedUnits == 0) return 0;

    TFlushBatch batch(file);
    bool started = false;
    while (BufferedUnits > 0) {
        const TEntryHeader header = TakeEntryHeader();
        const int32_t payload = header.Size - EntryHeaderBytes;
        // BufferedUnits still counts this entry: history starts at the oldest
        // start point from which fewer than PreLimit units remain.
        if (BufferedUnits < PreLimit && header.Result >= 0) {
            WriteBytesToFile(batch, payload);
            started = true;
        } else if (started) {
            WriteBytesToFile(batch, payload);
        } else {
            SkipBytes(payload);
        }
        BufferedUnits -= FrameUnits(header.Kind);
        ALARM_CHECK(BufferedUnits >= 0);
    }
    ALARM_CHECK(UsedBytes == 0);
    batch.Send();
    LostPackets += batch.LostPackets();

    if (started) {
        PostCount = PostSpan;
        Buffering = false;
    }
    return 0;
}

}  // namespace talvane
