// Reading a recording file pack by pack, from its start or from a byte
// offset, through a buffer of our own (a recording can be gigabytes long).
//
// Read-only: the file is opened O_RDONLY and never locked, so the recorder
// can go on writing it. One object per thread; not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/library/PackParse.h"

namespace talvane::player {

class TPackFile {
public:
    explicit TPackFile(const std::string& hostPath);
    ~TPackFile();
    TPackFile(const TPackFile&) = delete;
    TPackFile& operator=(const TPackFile&) = delete;

    bool IsOpen() const { return Fd >= 0; }
    // The size when opened (a growing file is read up to that size).
    uint64_t Bytes() const { return FileBytes; }
    int Handle() const { return Fd; }

    // Continues at `offset` (the start of a pack).
    void SeekTo(uint64_t offset);

    enum class TStepKind {
        Pack,     // a whole pack: Pack and Data are set
        EndMark,  // the end mark, last in the file
        End,      // the file ends here, on a pack boundary, without an end mark
        Torn,     // the file ends inside a pack
        Broken,   // bytes that are no pack (damage, or not a recording)
    };
    // The next step of the walk, and its offset in the file. Data is valid
    // until the next call. Every kind but Pack ends the walk.
    struct TStep {
        TStepKind Kind = TStepKind::Broken;
        uint64_t Offset = 0;
        TPackInfo Pack;
        const uint8_t* Data = nullptr;
    };
    TStep Next();

    // After a Broken step: moves on to the next whole pack that is followed
    // by another pack start, the end mark or the end of the file (a pack
    // start code met by chance in damaged bytes or in a payload rarely
    // passes both), so the walk goes on there. False when no such pack
    // follows: the walk has ended. Linear in the bytes it passes over.
    bool Resync();

private:
    bool Fill(size_t wanted);

    int Fd = -1;
    uint64_t FileBytes = 0;
    uint64_t BufferOffset = 0;  // file offset of Buffer[Start]
    std::vector<uint8_t> Buffer;
    size_t Start = 0;
    size_t End = 0;
    // The video's stream type by the latest stream map walked over (the
    // header pack a file starts with): how key frames are told.
    uint8_t VideoStreamType = StreamTypeMpeg4Video;
    bool StreamMapSeen = false;
};

// Reads up to `size` bytes at `offset`; the count read (short at the end).
size_t ReadAt(int fd, uint64_t offset, uint8_t* data, size_t size);

}  // namespace talvane::player
