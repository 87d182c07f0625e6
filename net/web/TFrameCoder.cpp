/*
 * Decodes a channel's compressed video with libavcodec, keeping only the newest picture, and on
 * request scales that picture and encodes it as one JPEG. The constructor opens the decoder and
 * allocates the frames and the packet; if any step fails, Ok is false and Decode does nothing.
 * Decode and Flush set or drop the held picture. EncodeJpeg reads it and builds an MJPEG encoder
 * and a scaled frame of matching size on first use, building them again only when the output size
 * changes.
 */
#include "net/web/TFrameCoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "net/web/TPictureScaler.h"

namespace talvane::net::web {

// Owns the coder's libavcodec objects; the free calls accept null, so a partly built set is
// released as well.
struct TFrameCoder::TCodecs {
    AVCodecContext* Decoder = nullptr;
    AVCodecContext* Encoder = nullptr;
    AVFrame* Picture = nullptr;
    AVFrame* Scaled = nullptr;
    AVPacket* Packet = nullptr;
    TPictureScaler Scaler;
    int EncoderWidth = 0;
    int EncoderHeight = 0;
    int64_t NextPts = 0;

    ~TCodecs() {
        avcodec_free_context(&Decoder);
        avcodec_free_context(&Encoder);
        av_frame_free(&Picture);
        av_frame_free(&Scaled);
        av_packet_free(&Packet);
    }
};

namespace {

AVCodecID CodecIdOf(TVideoCodec codec) {
    switch (codec) {
        case TVideoCodec::H264: return AV_CODEC_ID_H264;
        case TVideoCodec::H265: return AV_CODEC_ID_HEVC;
        case TVideoCodec::Mpeg4: break;
    }
    // Mpeg4, and any value the switch does not name, decode as MPEG-4.
    return AV_CODEC_ID_MPEG4;
}

}  // namespace

TFrameCoder::TFrameCoder(TVideoCodec codec) : Video(codec), Codecs(std::make_unique<TCodecs>()) {
    const AVCodec* decoder = avcodec_find_decoder(CodecIdOf(codec));
    if (!decoder) return;
    Codecs->Decoder = avcodec_alloc_context3(decoder);
    if (!Codecs->Decoder) return;
    // One thread: the web service runs a decoder per watched channel, and
    // frame threads would only add delay to a live picture.
    Codecs->Decoder->thread_count = 1;
    if (avcodec_open2(Codecs->Decoder, decoder, nullptr) < 0) {
        avcodec_free_context(&Codecs->Decoder);
        return;
    }
    Codecs->Picture = av_frame_alloc();
    Codecs->Scaled = av_frame_alloc();
    Codecs->Packet = av_packet_alloc();
}

TFrameCoder::~TFrameCoder() = default;

bool TFrameCoder::Ok() const {
    return Codecs->Decoder && Codecs->Picture && Codecs->Scaled && Codecs->Packet;
}

bool TFrameCoder::Decode(const uint8_t* data, size_t length, std::optional<uint64_t> pts) {
    if (!Ok() || length == 0) return false;
    AVPacket* packet = Codecs->Packet;
    // The data is copied into a fresh packet buffer, so the caller's buffer need not outlive the
    // call.
    if (av_new_packet(packet, static_cast<int>(length)) < 0) return false;
    std::copy(data, data + length, packet->data);
    packet->pts = pts ? static_cast<int64_t>(*pts) : AV_NOPTS_VALUE;
    const int sent = avcodec_send_packet(Codecs->Decoder, packet);
    av_packet_unref(packet);
    // EAGAIN means the decoder must give frames first; those are still drained below.
    if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    bool got = false;
    // Takes every frame the decoder has ready, and only the last stays in Picture. The result is
    // true when at least one frame came out of this call.
    for (;;) {
        AVFrame* frame = av_frame_alloc();
        if (!frame) break;
        if (avcodec_receive_frame(Codecs->Decoder, frame) < 0) {
            av_frame_free(&frame);
            break;
        }
        av_frame_unref(Codecs->Picture);
        av_frame_move_ref(Codecs->Picture, frame);
        av_frame_free(&frame);
        PicturePts = Codecs->Picture->pts != AV_NOPTS_VALUE ? Codecs->Picture->pts : -1;
        HavePicture = true;
        got = true;
    }
    return got;
}

void TFrameCoder::Flush() {
    // Drops the decoder's buffered data and the held picture, so EncodeJpeg gives nothing until
    // Decode yields a frame again.
    if (Codecs->Decoder) avcodec_flush_buffers(Codecs->Decoder);
    HavePicture = false;
    PicturePts = -1;
}

std::vector<uint8_t> TFrameCoder::EncodeJpeg(int maxWidth) {
    std::vector<uint8_t> jpeg;
    if (!HavePicture) return jpeg;
    const AVFrame* picture = Codecs->Picture;
    if (picture->width <= 0 || picture->height <= 0) return jpeg;
    int width = picture->width;
    int height = picture->height;
    // Only a wider picture is scaled down, keeping its aspect: 1920x1080 with maxWidth 641 gives a
    // height of 1080*641/1920 = 360 and a width of 641, which rounds to 640 below.
    if (width > maxWidth) {
        height = static_cast<int>(int64_t(height) * maxWidth / width);
        width = maxWidth;
    }
    // 4:2:0 halves the chroma, so both sizes are made even; a maxWidth below 2 gives zero here and
    // no JPEG.
    width &= ~1;
    height &= ~1;
    if (width <= 0 || height <= 0) return jpeg;
    // The encoder and the Scaled buffer are rebuilt together; any failure frees the encoder, so
    // the next call tries again.
    if (!Codecs->Encoder || Codecs->EncoderWidth != width || Codecs->EncoderHeight != height) {
        avcodec_free_context(&Codecs->Encoder);
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        if (!encoder) return jpeg;
        Codecs->Encoder = avcodec_alloc_context3(encoder);
        if (!Codecs->Encoder) return jpeg;
        Codecs->Encoder->width = width;
        Codecs->Encoder->height = height;
        // Plain 4:2:0 marked full range: what a JPEG holds, without the
        // deprecated YUVJ format.
        Codecs->Encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        Codecs->Encoder->color_range = AVCOL_RANGE_JPEG;
        Codecs->Encoder->time_base = AVRational{1, 25};
        // QSCALE with global_quality gives a fixed quantiser rather than a bit rate.
        Codecs->Encoder->flags |= AV_CODEC_FLAG_QSCALE;
        Codecs->Encoder->global_quality = FF_QP2LAMBDA * 5;
        Codecs->Encoder->thread_count = 1;
        if (avcodec_open2(Codecs->Encoder, encoder, nullptr) < 0) {
            avcodec_free_context(&Codecs->Encoder);
            return jpeg;
        }
        Codecs->EncoderWidth = width;
        Codecs->EncoderHeight = height;
        av_frame_unref(Codecs->Scaled);
        Codecs->Scaled->format = AV_PIX_FMT_YUV420P;
        Codecs->Scaled->width = width;
        Codecs->Scaled->height = height;
        if (av_frame_get_buffer(Codecs->Scaled, 0) < 0) {
            avcodec_free_context(&Codecs->Encoder);
            return jpeg;
        }
    }
    // Scaled's buffer may still be referenced from the last encode; this gives the scaler a buffer
    // of its own to write into.
    if (av_frame_make_writable(Codecs->Scaled) < 0) return jpeg;
    if (!Codecs->Scaler.Scale(*picture, *Codecs->Scaled)) return jpeg;
    // The MJPEG encoder takes the quantiser from every frame.
    Codecs->Scaled->quality = Codecs->Encoder->global_quality;
    // The encoder wants time stamps that grow.
    Codecs->Scaled->pts = Codecs->NextPts++;
    if (avcodec_send_frame(Codecs->Encoder, Codecs->Scaled) < 0) return jpeg;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return jpeg;
    // One packet is taken per frame; any other result leaves the JPEG empty.
    if (avcodec_receive_packet(Codecs->Encoder, packet) == 0) jpeg.assign(packet->data, packet->data + packet->size);
    av_packet_free(&packet);
    return jpeg;
}

uint64_t TFrameCoder::ScalerBuilds() const {
    return Codecs->Scaler.Builds();
}

}  // namespace talvane::net::web
