// The JPEG pictures of the web's live view and playback, made from real
// encoded streams: many pictures leave FFmpeg's log without a swscale line,
// the scaler is built once while the size stays, and the levels and colours
// of a known picture come out of the JPEG as they went in (a JPEG holds full
// range: a limited-range black 16 is 0 there, white 235 is 255).
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "net/web/TFrameCoder.h"
#include "tests/web/TFfmpegLog.h"

namespace talvane::net::web {
namespace {

using TBytes = std::vector<uint8_t>;

constexpr int Width = 176;
constexpr int Height = 144;
constexpr int StripeWidth = 48;  // on macroblock borders, so each stripe codes flat

// A colour as Y, Cb, Cr.
struct TColour {
    int Y, U, V;
};

// Four upright stripes, left to right: black, mid-grey, white, red, in the
// range `full` names.
std::vector<TColour> Stripes(bool full) {
    if (full) return {{0, 128, 128}, {128, 128, 128}, {255, 128, 128}, {76, 85, 255}};
    return {{16, 128, 128}, {126, 128, 128}, {235, 128, 128}, {81, 90, 240}};
}

void PaintStripes(AVFrame* frame, bool full) {
    const std::vector<TColour> colours = Stripes(full);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(colours[size_t(x / StripeWidth)].Y);
    for (int y = 0; y < Height / 2; ++y)
        for (int x = 0; x < Width / 2; ++x) {
            const TColour& colour = colours[size_t(2 * x / StripeWidth)];
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(colour.U);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(colour.V);
        }
}

// `frames` access units of the striped picture, a key frame every 10.
// H.264 is coded full range (as some cameras send it: the decoder then
// hands out the YUVJ format), MPEG-4 limited range as the boards code it.
std::vector<TBytes> EncodeStripes(TVideoCodec codec, int frames) {
    const bool h264 = codec == TVideoCodec::H264;
    std::vector<TBytes> units;
    const AVCodec* encoder = avcodec_find_encoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    if (!encoder) return units;
    AVCodecContext* context = avcodec_alloc_context3(encoder);
    context->width = Width;
    context->height = Height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->color_range = h264 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    context->time_base = AVRational{1, 25};
    context->gop_size = 10;
    context->max_b_frames = 0;
    if (h264) {
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context->priv_data, "qp", "8", 0);
        av_opt_set(context->priv_data, "x264-params", "log=-1", 0);
    } else {
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * 2;
    }
    EXPECT_EQ(avcodec_open2(context, encoder, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = context->pix_fmt;
    frame->width = Width;
    frame->height = Height;
    frame->color_range = context->color_range;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    AVPacket* packet = av_packet_alloc();
    auto take = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            units.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(av_frame_make_writable(frame), 0);
        PaintStripes(frame, h264);
        frame->pts = i;
        frame->quality = context->global_quality;
        EXPECT_EQ(avcodec_send_frame(context, frame), 0);
        take();
    }
    avcodec_send_frame(context, nullptr);
    take();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return units;
}

// The JPEG decoded; null when it is none.
AVFrame* DecodeJpeg(const TBytes& jpeg) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    AVFrame* picture = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool got = avcodec_open2(context, decoder, nullptr) == 0 && av_new_packet(packet, int(jpeg.size())) == 0;
    if (got) {
        std::copy(jpeg.begin(), jpeg.end(), packet->data);
        got = avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, picture) == 0;
    }
    av_packet_free(&packet);
    avcodec_free_context(&context);
    if (!got) av_frame_free(&picture);
    return picture;
}

// The mean of a plane over the middle of each stripe (8 columns, the middle
// half of the rows); `scale` is the plane's width over the source's.
double StripeMean(const AVFrame* picture, int plane, int stripe, double scale) {
    const int centre = static_cast<int>((stripe * StripeWidth + StripeWidth / 2) * scale);
    const int rows = plane == 0 ? picture->height : (picture->height + 1) / 2;
    double sum = 0;
    int count = 0;
    for (int y = rows / 4; y < rows * 3 / 4; ++y)
        for (int x = centre - 4; x < centre + 4; ++x) {
            sum += picture->data[plane][y * picture->linesize[plane] + x];
            ++count;
        }
    return sum / count;
}

struct TCase {
    const char* Name;
    TVideoCodec Codec;
    int MaxWidth;  // 704 keeps the size; less scales down
};

TEST(FrameCoder, ManyPicturesNoScalerWarningOneScalerAndTrueLevels) {
    const TCase cases[] = {
        {"MPEG-4, limited range, size kept", TVideoCodec::Mpeg4, 704},
        {"MPEG-4, limited range, scaled to half", TVideoCodec::Mpeg4, Width / 2},
        {"H.264, full range (YUVJ from the decoder), size kept", TVideoCodec::H264, 704},
        {"H.264, full range, scaled to half", TVideoCodec::H264, Width / 2},
    };
    constexpr int Pictures = 40;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TBytes> units = EncodeStripes(c.Codec, Pictures);
        if (c.Codec == TVideoCodec::H264 && units.empty()) GTEST_SKIP() << "no H.264 encoder in this libavcodec";
        ASSERT_EQ(units.size(), size_t(Pictures));
        const test::TFfmpegLog log;
        TFrameCoder coder(c.Codec);
        ASSERT_TRUE(coder.Ok());
        TBytes last;
        int made = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            if (!coder.Decode(units[i].data(), units[i].size(), uint64_t(i) * 3600)) continue;
            last = coder.EncodeJpeg(c.MaxWidth);
            ASSERT_FALSE(last.empty()) << "picture " << i;
            ++made;
        }
        EXPECT_GE(made, Pictures - 2);
        EXPECT_TRUE(log.With("deprecated pixel format").empty()) << log.With("deprecated pixel format").front();
        const std::vector<std::string> scaler = log.With("[swscaler");
        EXPECT_TRUE(scaler.empty()) << scaler.size() << " lines, the first: " << scaler.front();
        EXPECT_EQ(coder.ScalerBuilds(), 1u);

        AVFrame* picture = DecodeJpeg(last);
        ASSERT_NE(picture, nullptr);
        const double scale = double(std::min(c.MaxWidth, Width)) / Width;
        EXPECT_EQ(picture->width, int(Width * scale));
        const std::vector<TColour> expected = Stripes(true);
        const char* names[] = {"black", "mid-grey", "white", "red"};
        for (int stripe = 0; stripe < 4; ++stripe) {
            const TColour& want = expected[size_t(stripe)];
            EXPECT_NEAR(StripeMean(picture, 0, stripe, scale), want.Y, 3) << names[stripe] << " Y";
            EXPECT_NEAR(StripeMean(picture, 1, stripe, scale / 2), want.U, 3) << names[stripe] << " Cb";
            EXPECT_NEAR(StripeMean(picture, 2, stripe, scale / 2), want.V, 3) << names[stripe] << " Cr";
        }
        av_frame_free(&picture);
    }
}

TEST(FrameCoder, ANewSizeBuildsTheScalerAgainOnce) {
    const std::vector<TBytes> units = EncodeStripes(TVideoCodec::Mpeg4, 30);
    ASSERT_EQ(units.size(), 30u);
    TFrameCoder coder(TVideoCodec::Mpeg4);
    ASSERT_TRUE(coder.Ok());
    // The asked width changes twice: 704 (the size kept), 88, and 704 again.
    const struct {
        size_t Until;
        int MaxWidth;
        uint64_t Builds;
    } steps[] = {{10, 704, 1}, {20, Width / 2, 2}, {30, 704, 3}};
    size_t unit = 0;
    for (const auto& step : steps) {
        for (; unit < step.Until; ++unit) {
            if (!coder.Decode(units[unit].data(), units[unit].size(), uint64_t(unit) * 3600)) continue;
            EXPECT_FALSE(coder.EncodeJpeg(step.MaxWidth).empty()) << unit;
        }
        EXPECT_EQ(coder.ScalerBuilds(), step.Builds) << "after picture " << step.Until << " at width " << step.MaxWidth;
    }
}

}  // namespace
}  // namespace talvane::net::web
