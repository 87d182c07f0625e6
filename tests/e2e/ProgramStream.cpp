/*
 * Parses a recording's bytes as an MPEG program stream without any media library and lists its
 * packs and video frames. ParseProgramStream walks the file pack by pack. It reads each pack
 * header, then each start-code unit up to the next pack header, and records any video PES that
 * opens a frame; ReadVop then reads that frame's picture type. Parsing stops at the first thing
 * that is not a whole pack and stores the reason in Error. Only an end mark that fills the last
 * four bytes exactly is accepted.
 */
#include "tests/e2e/ProgramStream.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace talvane::e2e {
namespace {

constexpr uint8_t PackStartId = 0xBA;
constexpr uint8_t SystemHeaderId = 0xBB;
constexpr uint8_t StreamMapId = 0xBC;
constexpr size_t PackHeaderBytes = 14;

// Reads `bytes` bytes most significant first, e.g. {0x01, 0x02} gives 0x0102 = 258.
uint64_t BigEndian(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// Needs four bytes in range so callers can read the stream id at `at + 3` without another size
// check.
bool StartCodeAt(const std::vector<uint8_t>& bytes, size_t at) {
    return at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
}

std::string At(const char* what, size_t offset) {
    char text[128];
    std::snprintf(text, sizeof text, "%s at byte %zu", what, offset);
    return text;
}

// The picture type and configuration of the MPEG-4 data of a frame's first
// PES: the first VOP start code (00 00 01 B6) gives the coding type in its
// next two bits; a VOL start code (00 00 01 20..2F) before it means the
// stream's configuration travels with the frame.
void ReadVop(const uint8_t* data, size_t size, TVideoFrame& frame) {
    // `i + 4 < size` keeps `data[i + 4]`, the byte after a VOP start code, in range.
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        if (code >= 0x20 && code <= 0x2F) frame.HasVolHeader = true;
        if (code == 0xB6) {
            static constexpr char Types[4] = {'I', 'P', 'B', 'S'};
            // The top two bits of the byte after the VOP code index the table, so any value maps
            // to one of the four letters.
            frame.Type = Types[data[i + 4] >> 6];
            return;
        }
    }
}

}  // namespace

// A file that cannot be opened yields an empty vector, which parses to no packs and no error.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TStreamLayout ParseProgramStream(const std::vector<uint8_t>& bytes) {
    TStreamLayout layout;
    layout.FileBytes = bytes.size();
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        // `at > 0` keeps a file holding nothing but an end mark from counting as whole. An end
        // mark with more bytes after it, or a second one, fails the pack header check below
        // instead.
        if (at > 0 && left == sizeof EndMark && std::memcmp(&bytes[at], EndMark, sizeof EndMark) == 0) {
            layout.EndsWithEndMark = true;
            break;
        }
        if (!StartCodeAt(bytes, at) || bytes[at + 3] != PackStartId) {
            layout.Error = At("no pack header", at);
            break;
        }
        if (left < PackHeaderBytes) {
            layout.Error = At("torn pack header", at);
            break;
        }
        const uint8_t* header = &bytes[at];
        if ((header[4] >> 6) != 0x1) {
            layout.Error = At("not an MPEG-2 pack header", at);
            break;
        }
        // The low three bits of byte 13 are the stuffing length, so two stuffing bytes make a
        // 16-byte header.
        const size_t headerBytes = PackHeaderBytes + (header[13] & 0x7);
        if (left < headerBytes) {
            layout.Error = At("torn pack header", at);
            break;
        }
        TPack pack;
        pack.Offset = at;
        const uint64_t v = BigEndian(header + 4, 6);
        // Gathers the 33-bit clock base from its 3, 15 and 15 bit pieces and skips the marker bits
        // between them; the clock extension is left out.
        pack.Scr = (((v >> 43) & 0x7) << 30) | (((v >> 27) & 0x7FFF) << 15) | ((v >> 11) & 0x7FFF);

        size_t unit = at + headerBytes;
        bool frameStarted = false;
        // Stops at the next pack header, and also at the end of the file, an end mark or junk; the
        // outer loop then decides which of these it is.
        while (StartCodeAt(bytes, unit) && bytes[unit + 3] != PackStartId) {
            const uint8_t id = bytes[unit + 3];
            if (id < SystemHeaderId) {
                layout.Error = At("unknown start code in a pack", unit);
                break;
            }
            if (unit + 6 > bytes.size()) {
                layout.Error = At("torn packet length", unit);
                break;
            }
            // A packet's length field counts the bytes after its own six-byte prefix.
            const size_t length = 6 + BigEndian(&bytes[unit + 4], 2);
            if (unit + length > bytes.size()) {
                layout.Error = At("torn packet", unit);
                break;
            }
            if (id == SystemHeaderId || id == StreamMapId) {
                pack.IsHeader = true;
            } else {
                pack.Streams.push_back(id);
            }
            if (id == VideoStreamId && length >= 9) {
                const uint8_t* pes = &bytes[unit];
                const size_t dataStart = 9 + pes[8];
                // Bit 7 of byte 7 is the PTS flag.
                const bool hasPts = (pes[7] >> 6) & 0x2;
                // A PES with a PTS always starts a frame, and so does the first video PES of a
                // pack. Later PES without a PTS are taken as the rest of the frame already
                // started.
                if (hasPts || !frameStarted) {
                    TVideoFrame frame;
                    frame.PackIndex = layout.Packs.size();
                    // The five PTS bytes sit at bytes 9 to 13, so at least 14 bytes are needed.
                    if (hasPts && length >= 14) {
                        const uint64_t p = BigEndian(pes + 9, 5);
                        frame.Pts = (((p >> 33) & 0x7) << 30) | (((p >> 17) & 0x7FFF) << 15) |
                                    ((p >> 1) & 0x7FFF);
                    }
                    if (dataStart < length) ReadVop(pes + dataStart, length - dataStart, frame);
                    layout.Frames.push_back(frame);
                    frameStarted = true;
                }
            }
            unit += length;
        }
        if (!layout.Error.empty()) break;
        pack.Length = unit - at;
        layout.Packs.push_back(pack);
        at = unit;
        // Advances only after a whole pack, so on an error it marks the end of the last whole
        // pack.
        layout.ParsedBytes = at;
    }
    // With an end mark, ParsedBytes stops at the mark's first byte.
    if (layout.Error.empty() && layout.EndsWithEndMark) layout.ParsedBytes = bytes.size() - sizeof EndMark;
    return layout;
}

}  // namespace talvane::e2e
