#include "Unit/AlarmFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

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
                   int32_t secondLength, bool startPoint) {
        if (Packets == MaxPackets || Count + 2 > MaxSpans) Send();
        Add(first, firstLength);
        Add(second, secondLength);
        Bytes += static_cast<size_t>(firstLength) + static_cast<size_t>(secondLength);
        StartPoint[Packets] = startPoint;
        Ends[Packets++] = Bytes;
    }
    void Send() {
        if (Packets > 0 && File != -1) {
            const size_t whole = Failed ? 0 : AppendNativeFileRecords(File, Spans, Count, Ends, Packets);
            if (whole < Packets) Failed = true;
            Lost += Packets - whole;
            if (whole > 0) Written.Bytes += Ends[whole - 1];
            for (size_t i = 0; i < whole; ++i) Written.StartPoints += StartPoint[i] ? 1 : 0;
        }
        Count = 0;
        Packets = 0;
        Bytes = 0;
    }
    // Packets the file refused (or that followed a refused one).
    uint64_t LostPackets() const { return Lost; }
    const TWritten& WrittenWhole() const { return Written; }
    bool Refused() const { return Failed; }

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
    TWritten Written;
    TByteSpan Spans[MaxSpans];
    size_t Ends[MaxPackets];
    bool StartPoint[MaxPackets];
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

void TAlarmFile::Empty() {
    WritePos = 0;
    ReadPos = 0;
    UsedBytes = 0;
    BufferedUnits = 0;
    PutTotal = 0;
    TakenTotal = 0;
    StartPoints.clear();
}

int32_t TAlarmFile::Reset(TTellUser tell) {
    if (!Storage && tell == TTellUser::Now) ShowOutOfMemory();
    Capacity = StorageBytes;
    Empty();
    PostCount = 0;
    Buffering = true;
    FileContinues = false;
    NewestMs = 0;
    return 0;
}

TAlarmFile::TWritten TAlarmFile::TakeWritten() { return std::exchange(Written, TWritten{}); }

uint64_t TAlarmFile::TakeLostPackets() { return std::exchange(LostPackets, 0); }

uint64_t TAlarmFile::TakeCutPackets() { return std::exchange(CutPackets, 0); }

int32_t TAlarmFile::SetLimits(int32_t preRecordMs, int32_t postSpan) {
    PreRecordMs = preRecordMs;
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
    PutTotal += static_cast<uint64_t>(n);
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
    TakenTotal += static_cast<uint64_t>(n);
}

void TAlarmFile::WriteBytesToFile(TFlushBatch& file, int32_t n, bool startPoint) {
    ALARM_CHECK(n >= 0 && n <= UsedBytes);
    // Straight from the ring in arrival order: the part up to the ring's end
    // first, then the part at its start.
    const auto pieces = Split(Capacity, ReadPos, n);
    file.AddPacket(Storage.get() + ReadPos, pieces.First, Storage.get(), pieces.Second, startPoint);
    Advance(ReadPos, n);
    UsedBytes -= n;
    TakenTotal += static_cast<uint64_t>(n);
}

void TAlarmFile::SkipBytes(int32_t n) {
    ALARM_CHECK(n >= 0 && n <= StorageBytes);
    ALARM_CHECK(n <= UsedBytes);
    Advance(ReadPos, n);
    UsedBytes -= n;
    TakenTotal += static_cast<uint64_t>(n);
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

void TAlarmFile::DropOldestEntry() {
    // Oldest entry first, whole; its payload is skipped, never read.
    const TEntryHeader header = TakeEntryHeader();
    SkipBytes(header.Size - EntryHeaderBytes);
    BufferedUnits -= FrameUnits(header.Kind);
    ALARM_CHECK(BufferedUnits >= 0);
    while (!StartPoints.empty() && StartPoints.front().At < TakenTotal) StartPoints.pop_front();
    // What follows no longer joins what the file holds.
    FileContinues = false;
}

void TAlarmFile::DropBefore(uint64_t at) {
    while (TakenTotal < at && UsedBytes > 0) DropOldestEntry();
}

void TAlarmFile::Trim() {
    // History starts at the newest start point that lies at least
    // PreRecordMs back; whatever came before it is no longer needed.
    const int64_t from = NewestMs - PreRecordMs;
    size_t newest = StartPoints.size();
    for (size_t i = 0; i < StartPoints.size() && StartPoints[i].TimeMs <= from; ++i) newest = i;
    if (newest == StartPoints.size()) return;
    DropBefore(StartPoints[newest].At);
}

bool TAlarmFile::Grow(int32_t need) {
    if (Capacity >= MaxRingBytes) return false;
    int64_t bytes = int64_t{Capacity} * 2;
    while (bytes - UsedBytes < need) bytes *= 2;
    bytes = std::min<int64_t>(bytes, MaxRingBytes);
    if (bytes - UsedBytes < need) return false;
    auto storage = Allocator ? Allocator(static_cast<size_t>(bytes)) : nullptr;
    if (!storage) return false;
    // The entries move to the start of the new ring in their order; the
    // positions counted since the last reset stay as they are.
    const auto pieces = Split(Capacity, ReadPos, UsedBytes);
    if (pieces.First > 0) std::memcpy(storage.get(), Storage.get() + ReadPos, pieces.First);
    if (pieces.Second > 0) std::memcpy(storage.get() + pieces.First, Storage.get(), pieces.Second);
    Storage = std::move(storage);
    StorageBytes = static_cast<int32_t>(bytes);
    Capacity = StorageBytes;
    ReadPos = 0;
    WritePos = UsedBytes;
    return true;
}

int32_t TAlarmFile::MakeRoom(int32_t need) {
    ALARM_CHECK(need < MaxRingBytes && Capacity == StorageBytes);
    while (Capacity - UsedBytes < need) {
        // Everything kept is history an alarm needs (Trim let go of the
        // rest): the ring grows, and only at its bound gives up its oldest
        // key-frame interval, so it still begins at a key frame.
        if (Grow(need)) continue;
        if (UsedBytes == 0) return -1;  // a ring that could not grow to one packet
        const uint64_t before = TakenTotal;
        do {
            DropOldestEntry();
            ++CutPackets;
        } while (UsedBytes > 0 && !(StartPoints.size() > 0 && StartPoints.front().At == TakenTotal));
        ALARM_CHECK(TakenTotal > before);
    }
    return Capacity - UsedBytes;
}

void TAlarmFile::Keep(const uint8_t* data, int32_t length, int32_t kind, int32_t result, int64_t timeMs) {
    const bool start = result >= 0;
    // Nothing before it is kept or written: a packet that is not a start
    // point could never be decoded from here.
    if (UsedBytes == 0 && !start && !FileContinues) return;
    ALARM_CHECK(length < MaxRingBytes - EntryHeaderBytes);
    if (MakeRoom(length + EntryHeaderBytes) < 0) {
        ++CutPackets;
        FileContinues = false;
        return;
    }
    if (start) StartPoints.push_back({PutTotal, timeMs});
    uint8_t header[EntryHeaderBytes];
    StoreLittleEndian(header, EntryMagic);
    StoreLittleEndian(header + 4, static_cast<uint32_t>(kind));
    StoreLittleEndian(header + 8, static_cast<uint32_t>(length + EntryHeaderBytes));
    StoreLittleEndian(header + 12, static_cast<uint32_t>(result));
    PutBytes(header, EntryHeaderBytes);
    PutBytes(data, length);
    BufferedUnits += FrameUnits(kind);
    Trim();
}

void TAlarmFile::WriteStraight(int file, const uint8_t* data, int32_t length, int32_t result) {
    // The file never continues with a packet whose key frame it lacks.
    if (!FileContinues && result < 0) return;
    if (file == -1) {
        FileContinues = true;  // nothing to keep joined; the recorder counts the loss
        return;
    }
    if (!AppendNativeFileWhole(file, data, static_cast<size_t>(length))) {
        ++LostPackets;
        FileContinues = false;
        return;
    }
    FileContinues = true;
    Written.Bytes += static_cast<uint64_t>(length);
    if (result >= 0) ++Written.StartPoints;
}

void TAlarmFile::WriteRing(int file) {
    TFlushBatch batch(file);
    bool writing = FileContinues;
    while (UsedBytes > 0) {
        const TEntryHeader header = TakeEntryHeader();
        const int32_t payload = header.Size - EntryHeaderBytes;
        writing = writing || header.Result >= 0;
        if (writing) {
            WriteBytesToFile(batch, payload, header.Result >= 0);
        } else {
            SkipBytes(payload);
        }
        BufferedUnits -= FrameUnits(header.Kind);
        ALARM_CHECK(BufferedUnits >= 0);
    }
    ALARM_CHECK(BufferedUnits == 0);
    batch.Send();
    Empty();
    LostPackets += batch.LostPackets();
    Written.Bytes += batch.WrittenWhole().Bytes;
    Written.StartPoints += batch.WrittenWhole().StartPoints;
    FileContinues = writing && !batch.Refused();
}

int32_t TAlarmFile::AddPacket(int file, const uint8_t* data, int32_t length, int32_t kind, int32_t result,
                              int64_t timeMs) {
    // Without a ring nothing can be kept; writing only some packets would
    // leave a file that silently lacks its history, so nothing is written.
    if (!Storage) return 0;
    ALARM_CHECK(length >= 0);
    ALARM_CHECK(data != nullptr || length == 0);
    NewestMs = std::max(NewestMs, timeMs);

    if (Buffering) {
        Keep(data, length, kind, result, NewestMs);
        return 0;
    }
    WriteStraight(file, data, length, result);
    PostCount -= FrameUnits(kind);
    if (PostCount <= 0) {
        // The span is over: from the next packet on history is kept again,
        // joined to what the file has.
        Buffering = true;
        PostCount = 0;
    }
    return 0;
}

int32_t TAlarmFile::Flush(int file) {
    if (!Storage) return 0;
    if (Buffering) WriteRing(file);
    Buffering = false;
    PostCount = PostSpan;
    return 0;
}

int32_t TAlarmFile::EndFile(int file) {
    if (!Storage) return 0;
    // The ring begins at a start point unless it continues this file; then
    // its packets are this file's and go to it.
    if (Buffering && FileContinues && UsedBytes > 0) WriteRing(file);
    FileContinues = false;
    return 0;
}

}  // namespace talvane
