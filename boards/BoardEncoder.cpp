#include "BoardEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

namespace talvane::board {
namespace {

// On failure the context is freed and left null; `error` gets libavcodec's text only when
// avcodec_open2 refused.
bool TryOpen(AVCodecContext*& context, const AVCodec* codec, const TEncoderSetup& setup, bool constantRate,
             std::string* error) {
    context = avcodec_alloc_context3(codec);
    if (!context) return false;
    context->width = setup.Width;
    context->height = setup.Height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame, so the frame index set in Encode serves as pts.
    context->time_base = AVRational{1, setup.FrameRate};
    context->framerate = AVRational{setup.FrameRate, 1};
    context->thread_count = 1;  // one encoder thread per channel is the board's own
    // Without B frames every frame sent yields its packet at once, which the single receive in
    // Encode relies on.
    context->max_b_frames = 0;
    // The encoder never places key frames itself: we do. 600 is the largest
    // interval it accepts; we force a key frame long before.
    context->gop_size = 600;
    context->keyint_min = 600;
    av_opt_set_int(context, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
    if (constantRate) {
        context->bit_rate = setup.BitRate;
        context->rc_max_rate = setup.BitRate;
        // The buffer gets at least 200000 bits, so a low rate still has a usable buffer.
        context->rc_buffer_size = std::max(setup.BitRate, 200000);
        context->qmin = 2;
        context->qmax = 31;
    } else {
        // Fixed quantiser: each frame's quality is set in Encode, or the
        // encoder silently codes at quantiser 2.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * setup.PQuant;
    }
    const int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
        if (error) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(result, text, sizeof text);
            *error = text;
        }
        avcodec_free_context(&context);
        return false;
    }
    return true;
}

}  // namespace

TVideoEncoder::TVideoEncoder() = default;

TVideoEncoder::~TVideoEncoder() { Close(); }

void TVideoEncoder::Close() {
    if (Packet) av_packet_free(&Packet);
    if (Frame) av_frame_free(&Frame);
    if (Context) avcodec_free_context(&Context);
}

bool TVideoEncoder::Open(const TEncoderSetup& setup, std::string* error) {
    Close();
    Setup = setup;
    // Out-of-range values are pulled in, not refused: a frame rate of 50 becomes 30 and a
    // quantiser of 0 becomes 1.
    Setup.FrameRate = std::clamp(Setup.FrameRate, 1, 30);
    Setup.KeyFrameInterval = std::max(1, Setup.KeyFrameInterval);
    Setup.IQuant = std::clamp(Setup.IQuant, 1, 31);
    Setup.PQuant = std::clamp(Setup.PQuant, 1, 31);
    FrameIndex = 0;
    SinceKey = 0;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
        if (error) *error = "no MPEG-4 encoder in libavcodec";
        return false;
    }
    const bool constantRate = Setup.BitRate > 0;
    if (!TryOpen(Context, codec, Setup, constantRate, error)) {
        // If a constant rate was refused, the second try uses the quantisers, and `error` then
        // holds the text of the second attempt.
        if (!constantRate) return false;
        Setup.BitRate = 0;
        if (!TryOpen(Context, codec, Setup, false, error)) return false;
    }
    Frame = av_frame_alloc();
    Packet = av_packet_alloc();
    if (!Frame || !Packet) {
        Close();
        return false;
    }
    Frame->format = AV_PIX_FMT_YUV420P;
    Frame->width = Setup.Width;
    Frame->height = Setup.Height;
    if (av_frame_get_buffer(Frame, 0) < 0) {
        Close();
        return false;
    }
    return true;
}

bool TVideoEncoder::Encode(const TPicture& picture, bool forceKey, std::vector<uint8_t>& coded, bool& isKey) {
    coded.clear();
    isKey = false;
    if (!Context || picture.Width != Setup.Width || picture.Height != Setup.Height) return false;
    // The encoder may still hold the previous buffer; this gives the frame one of its own before
    // it is overwritten.
    if (av_frame_make_writable(Frame) < 0) return false;
    av_image_copy_plane(Frame->data[0], Frame->linesize[0], picture.Y.data(), picture.Width, picture.Width,
                        picture.Height);
    av_image_copy_plane(Frame->data[1], Frame->linesize[1], picture.U.data(), picture.ChromaWidth(),
                        picture.ChromaWidth(), picture.ChromaHeight());
    av_image_copy_plane(Frame->data[2], Frame->linesize[2], picture.V.data(), picture.ChromaWidth(),
                        picture.ChromaWidth(), picture.ChromaHeight());

    // With an interval of 25, SinceKey is 1 after a key frame and reaches 25 twenty-four frames
    // later, so every 25th frame is a key frame.
    const bool key = FrameIndex == 0 || forceKey || SinceKey >= Setup.KeyFrameInterval;
    Frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
    Frame->key_frame = key;
    Frame->pts = FrameIndex++;
    if (Setup.BitRate == 0) Frame->quality = FF_QP2LAMBDA * (key ? Setup.IQuant : Setup.PQuant);
    if (avcodec_send_frame(Context, Frame) < 0) return false;
    const int result = avcodec_receive_packet(Context, Packet);
    // Any negative result, including a packet that is not yet ready, returns false with `coded`
    // empty.
    if (result < 0) return false;
    coded.assign(Packet->data, Packet->data + Packet->size);
    isKey = (Packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(Packet);
    // Counts from the packet's own key flag, not from the request.
    SinceKey = isKey ? 1 : SinceKey + 1;
    return true;
}

}  // namespace talvane::board
