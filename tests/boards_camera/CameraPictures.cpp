/*
 * Judges decoded pictures by averaged colour boxes. MeanOver samples every other pixel of a box
 * given in picture fractions, and the Shows tests compare those means, or counts of bright luma
 * pixels, against fixed limits. Yuv422View lays a TYuvView over the SDK's back-to-back planes.
 * VisitPictures decodes a file with libavformat and libavcodec and hands out 4:2:0 views of each
 * frame.
 */
#include "CameraPictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdlib>

namespace talvane::boardtest {
namespace {

struct TMean {
    double Y = 0, U = 0, V = 0;
};

// The mean over a box given in fractions of the picture.
TMean MeanOver(const TYuvView& p, double left, double top, double right, double bottom) {
    // Box edges are rounded down to even: 0.1857 of 352 is 65, which becomes 64. An empty box
    // leaves all means at 0.
    const int x0 = int(left * p.Width) & ~1, x1 = int(right * p.Width) & ~1;
    const int y0 = int(top * p.Height) & ~1, y1 = int(bottom * p.Height) & ~1;
    TMean mean;
    double count = 0;
    for (int y = y0; y < y1; y += 2) {
        for (int x = x0; x < x1; x += 2) {
            mean.Y += p.Y[y * p.YStride + x];
            // Chroma is half width, so the column is x/2. Rows are shifted by ChromaRowShift, so
            // with 4:2:0, luma row 10 reads chroma row 5.
            mean.U += p.U[(y >> p.ChromaRowShift) * p.ChromaStride + x / 2];
            mean.V += p.V[(y >> p.ChromaRowShift) * p.ChromaStride + x / 2];
            ++count;
        }
    }
    if (count > 0) {
        mean.Y /= count;
        mean.U /= count;
        mean.V /= count;
    }
    return mean;
}

}  // namespace

TYuvView Yuv422View(const std::vector<uint8_t>& image, int width, int height) {
    TYuvView view;
    view.Width = width;
    view.Height = height;
    view.Y = image.data();
    // The planes lie back to back: for 352x288, U starts at 101376 and V at 152064, and the image
    // ends at 202752 bytes.
    view.U = image.data() + width * height;
    view.V = view.U + (width / 2) * height;
    view.YStride = width;
    view.ChromaStride = width / 2;
    view.ChromaRowShift = 0;
    return view;
}

bool ShowsColourBars(const TYuvView& picture) {
    // Bars 1..6 of seven (bar 0 is grey), signs of U-128 and V-128.
    constexpr int Signs[6][2] = {{-1, +1}, {+1, -1}, {-1, -1}, {+1, +1}, {-1, +1}, {+1, -1}};
    for (int bar = 1; bar <= 6; ++bar) {
        // Only the middle 40% of each seventh, in rows 15% to 45%, is sampled, keeping bar edges
        // out. A bar fails unless U and V lie at least 10 and 8 from 128 on its required sides.
        const double left = (bar + 0.3) / 7, right = (bar + 0.7) / 7;
        const TMean mean = MeanOver(picture, left, 0.15, right, 0.45);
        const double u = mean.U - 128, v = mean.V - 128;
        if (u * Signs[bar - 1][0] < 10 || v * Signs[bar - 1][1] < 8) return false;
    }
    return true;
}

bool ShowsNoSignal(const TYuvView& picture) {
    // Above and below the text band, right of where OSD lines run: dark blue.
    for (const double top : {0.05, 0.7}) {
        // Two boxes at x 78% to 95%, rows 5 to 25% and 70 to 90%, must each have Y within 10 of
        // 28, U at least 160 and V within 12 of 121.
        const TMean mean = MeanOver(picture, 0.78, top, 0.95, top + 0.2);
        if (std::abs(mean.Y - 28) > 10 || mean.U < 160 || std::abs(mean.V - 121) > 12) return false;
    }
    // The text: some bright pixels in the middle band.
    const TMean middle = MeanOver(picture, 0.3, 0.45, 0.7, 0.55);
    return middle.Y > 45;
}

bool ShowsOsdLowerLeft(const TYuvView& picture) {
    int bright = 0;
    // Counts luma above 200 in the lower quarter and left third; for 352x288 that is rows 216 to
    // 287 and columns 0 to 116.
    for (int y = picture.Height * 3 / 4; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width / 3; ++x) bright += picture.Y[y * picture.YStride + x] > 200;
    return bright > 20;
}

bool VisitPictures(const std::string& path, const std::function<void(const TYuvView&)>& visit) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    bool ok = avformat_find_stream_info(format, nullptr) >= 0;
    const AVCodec* codec = nullptr;
    const int stream = ok ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0) : -1;
    AVCodecContext* decoder = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    ok = decoder && avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) >= 0 &&
         avcodec_open2(decoder, codec, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            if (frame->format == AV_PIX_FMT_YUV420P) {
                // The view points into the frame's buffers, which are unreferenced right after
                // visit returns, so `visit` must copy anything it keeps.
                TYuvView view{frame->width, frame->height, frame->data[0], frame->data[1], frame->data[2],
                              frame->linesize[0], frame->linesize[1], 1};
                visit(view);
            } else {
                // A frame in any other pixel format fails the whole call, though draining carries
                // on.
                ok = false;
            }
            av_frame_unref(frame);
        }
    };
    while (ok && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) < 0) ok = false;
        av_packet_unref(packet);
        if (ok) drain();
    }
    // A null packet flushes the decoder, so frames it still holds are visited too.
    if (ok && avcodec_send_packet(decoder, nullptr) >= 0) drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return ok;
}

}  // namespace talvane::boardtest
