/*
 * Scales decoded pictures into a full-range YUV 4:2:0 target through one cached swscale context.
 * The context is rebuilt only when the key changes: source size, plain format and range, and
 * target size. A key that swscale refused is remembered, so that setup is not tried again for each
 * picture.
 */
#include "net/web/TPictureScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace talvane::net::web {
namespace {

// The plain twin of a "J" format, which stands for that format in full range.
AVPixelFormat PlainFormat(AVPixelFormat format, bool& full) {
    // Example: YUVJ420P becomes YUV420P with `full` set. Any other format comes back as it is, and
    // `full` keeps the value the caller gave.
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: full = true; return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: full = true; return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: full = true; return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: full = true; return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: full = true; return AV_PIX_FMT_YUV411P;
        default: return format;
    }
}

}  // namespace

TPictureScaler::~TPictureScaler() {
    sws_freeContext(Context);
}

bool TPictureScaler::Scale(const AVFrame& picture, AVFrame& target) {
    TKey key;
    key.SourceWidth = picture.width;
    key.SourceHeight = picture.height;
    // The range comes from the frame first, and a J format then forces it to full whatever
    // color_range said.
    key.SourceFull = picture.color_range == AVCOL_RANGE_JPEG;
    key.SourceFormat = PlainFormat(static_cast<AVPixelFormat>(picture.format), key.SourceFull);
    key.TargetWidth = target.width;
    key.TargetHeight = target.height;
    // A refused key fails at once, while a different key builds a fresh context even after a
    // refusal.
    if (Refused && key == Built) return false;
    if (!Context || !(key == Built)) {
        sws_freeContext(Context);
        Built = key;
        Refused = false;
        Context = sws_alloc_context();
        if (!Context) return false;
        av_opt_set_int(Context, "srcw", key.SourceWidth, 0);
        av_opt_set_int(Context, "srch", key.SourceHeight, 0);
        av_opt_set_int(Context, "src_format", key.SourceFormat, 0);
        av_opt_set_int(Context, "src_range", key.SourceFull ? 1 : 0, 0);
        av_opt_set_int(Context, "dstw", key.TargetWidth, 0);
        av_opt_set_int(Context, "dsth", key.TargetHeight, 0);
        av_opt_set_int(Context, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(Context, "dst_range", 1, 0);
        av_opt_set_int(Context, "sws_flags", SWS_BILINEAR, 0);
        // Counted before initialisation, so a refused build counts too.
        ++BuildCount;
        if (sws_init_context(Context, nullptr, nullptr) < 0) {
            sws_freeContext(Context);
            Context = nullptr;
            Refused = true;  // not tried again for every picture of this kind
            return false;
        }
    }
    target.color_range = AVCOL_RANGE_JPEG;
    // sws_scale returns the height of the slice it wrote, so only a positive value counts as
    // success.
    return sws_scale(Context, picture.data, picture.linesize, 0, picture.height, target.data, target.linesize) > 0;
}

}  // namespace talvane::net::web
