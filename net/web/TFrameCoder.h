// Pictures out of a video elementary stream, as JPEG: a libavcodec decoder
// for the stream's codec and an MJPEG encoder that scales the picture to
// at most a given width (TPictureScaler, kept from picture to picture).
//
// Threads: one object per thread at a time. Owns its codec contexts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/ProgramStreamUnits.h"

struct AVFrame;

namespace talvane::net::web {

struct TDecodedFrame {
    int64_t Pts = -1;  // 90 kHz, -1 when the unit carried none
};

class TFrameCoder {
public:
    explicit TFrameCoder(TVideoCodec codec);
    ~TFrameCoder();
    TFrameCoder(const TFrameCoder&) = delete;
    TFrameCoder& operator=(const TFrameCoder&) = delete;

    bool Ok() const;
    TVideoCodec Codec() const { return Video; }

    // Feeds one access unit; true when a picture came out of it (then
    // LastPicturePts and EncodeJpeg refer to that picture).
    bool Decode(const uint8_t* data, size_t length, std::optional<uint64_t> pts);
    // Forgets the pictures in flight (a jump in the stream).
    void Flush();
    int64_t LastPicturePts() const { return PicturePts; }
    bool HasPicture() const { return HavePicture; }
    // The last picture as a JPEG no wider than `maxWidth`; empty on failure.
    std::vector<uint8_t> EncodeJpeg(int maxWidth = 704);
    // How often the scaler for the JPEG pictures was built: once while the
    // pictures keep their size and format.
    uint64_t ScalerBuilds() const;

private:
    struct TCodecs;
    TVideoCodec Video;
    std::unique_ptr<TCodecs> Codecs;
    int64_t PicturePts = -1;
    bool HavePicture = false;
};

}  // namespace talvane::net::web
