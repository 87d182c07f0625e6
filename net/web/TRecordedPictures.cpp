/*
 * Decodes one channel's recorded pictures in time order, file after file. Next asks the library
 * for the span at or after FromMs, and OpenSpan opens that span's file. OpenSpan reads the first
 * pack to learn the video stream type, then seeks to the key frame at or before the start and
 * makes or flushes the decoder. ReadPack refills Buffer in chunks and cuts whole packs from it;
 * Next feeds each pack's video units to the coder. FromMs moves past each picture handed out and
 * past each finished or unreadable span, so repeated calls walk forward. Jpeg encodes the picture
 * the last Next found.
 */
#include "net/web/TRecordedPictures.h"

#include "net/ProgramStreamUnits.h"
#include "player/export/ExportRange.h"
#include "player/library/PackParse.h"

namespace talvane::net::web {
namespace {

constexpr size_t ReadChunkBytes = 256 * 1024;
// A picture counts as "at the start" up to one frame before it.
constexpr int64_t StartSlackMs = 40;

// Any stream type other than the two listed, including the 0x10 that OpenSpan starts from when no
// stream map is read, picks Mpeg4.
TVideoCodec CodecOf(uint8_t streamType) {
    switch (streamType) {
        case 0x1B: return TVideoCodec::H264;
        case 0x24: return TVideoCodec::H265;
        default: return TVideoCodec::Mpeg4;
    }
}

}  // namespace

TRecordedPictures::TRecordedPictures(std::shared_ptr<const player::TRecordingLibrary> library, int channel,
                                     int64_t fromMs)
    : Library(std::move(library)), Channel(channel), FromMs(fromMs) {}

bool TRecordedPictures::OpenSpan(const player::TRecordingSpan& span, int64_t fromMs) {
    Span = &span;
    File = std::ifstream(span.HostPath, std::ios::binary);
    Buffer.clear();
    BufferStart = 0;
    FileEnded = false;
    if (!File) return false;
    // The codec from the header pack at the file's start.
    StreamType = 0x10;
    if (ReadPack())
        if (const auto map = ReadStreamMap(Pack.data(), Pack.size())) StreamType = static_cast<uint8_t>(map->Video);
    const auto key = player::KeyFrameAtOrBefore(span, fromMs);
    if (!key) return false;
    // A short first read leaves the fail and end bits set, which would make seekg fail; clear
    // resets them.
    File.clear();
    File.seekg(static_cast<std::streamoff>(key->Offset));
    Buffer.clear();
    BufferStart = 0;
    FileEnded = false;
    // A decoder for the same codec is kept but flushed, so frames from before the seek do not mix
    // in.
    if (!Coder || Coder->Codec() != CodecOf(StreamType)) Coder.emplace(CodecOf(StreamType));
    else Coder->Flush();
    return Coder->Ok();
}

bool TRecordedPictures::ReadPack() {
    for (;;) {
        if (BufferStart < Buffer.size()) {
            player::TPackInfo info;
            const size_t available = Buffer.size() - BufferStart;
            const auto result =
                player::ParsePack(Buffer.data() + BufferStart, available, FileEnded, info, nullptr, StreamType);
            if (result == player::TPackResult::Whole) {
                Pack.assign(Buffer.begin() + static_cast<std::ptrdiff_t>(BufferStart),
                            Buffer.begin() + static_cast<std::ptrdiff_t>(BufferStart + info.Length));
                BufferStart += info.Length;
                return true;
            }
            if (result == player::TPackResult::EndMark) return false;
            if (result == player::TPackResult::NotAPack) {
                // Damaged bytes: on at the next byte, as playback does.
                ++BufferStart;
                continue;
            }
            // Torn: more bytes are needed.
        }
        if (FileEnded) return false;
        // Parsed bytes are dropped first, so a torn pack's start stays at Buffer's front and the
        // new chunk extends it.
        Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(BufferStart));
        BufferStart = 0;
        const size_t old = Buffer.size();
        Buffer.resize(old + ReadChunkBytes);
        File.read(reinterpret_cast<char*>(Buffer.data() + old), static_cast<std::streamsize>(ReadChunkBytes));
        const auto got = static_cast<size_t>(File.gcount());
        Buffer.resize(old + got);
        // A short read marks the end: ParsePack is then told so, and the loop stops once the
        // buffer is used up.
        if (got < ReadChunkBytes) FileEnded = true;
    }
}

std::optional<int64_t> TRecordedPictures::Next(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (!Span) {
            const player::TRecordingSpan* span = Library->SpanAtOrAfter(Channel, FromMs);
            if (!span) return std::nullopt;
            // A span starting after FromMs moves the start to its beginning: FromMs 5000 and a
            // span from 8000 give 8000.
            const int64_t start = std::max(FromMs, span->StartMs);
            FromMs = start;
            if (!OpenSpan(*span, start)) {
                // An unreadable file: on with the next one.
                FromMs = span->EndMs + 1;
                Span = nullptr;
                continue;
            }
        }
        if (!ReadPack()) {
            // Searching past the span's end makes SpanAtOrAfter move on to a later span.
            FromMs = std::max(FromMs, Span->EndMs + 1);
            Span = nullptr;
            continue;
        }
        for (const TEsUnit& unit : ReadEsUnits(Pack.data(), Pack.size())) {
            if (!unit.Video || !Coder->Decode(unit.Data.data(), unit.Data.size(), unit.Pts)) continue;
            if (Coder->LastPicturePts() < 0) continue;
            const int64_t ms = Span->TimeOfPts(static_cast<uint64_t>(Coder->LastPicturePts()));
            // With FromMs 10000, a picture at 9970 is handed out (9970 + 40 ≥ 10000), while one at
            // 9950 is decoded only.
            if (ms + StartSlackMs < FromMs) continue;
            // One past the picture's time, so the next call looks only for later pictures.
            FromMs = ms + 1;
            return ms;
        }
    }
    return std::nullopt;
}

}  // namespace talvane::net::web
