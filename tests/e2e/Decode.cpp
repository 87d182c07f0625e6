/*
 * Opens a media file with libavformat, decodes its first video stream to the end, and fills a
 * TDecodeResult with frame counts, picture size, timestamps and an error total. Errors come from
 * three sources: failed decoder calls, frames flagged as damaged, and FFmpeg log messages at error
 * level or worse. The log messages are caught by a log callback installed for the call and counted
 * in an atomic counter shared by every call. Opened, Format and Codec show how far the call got
 * before any early return.
 */
#include "tests/e2e/Decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <atomic>
#include <cstdarg>
#include <memory>

namespace talvane::e2e {
namespace {

// FFmpeg reports many damaged pictures only in its log; count what the
// decoder logs as an error while one file is decoded.
std::atomic<int> LoggedErrors{0};

// FFmpeg log levels grow less severe as the number rises, so this counts error, fatal and panic
// messages.
void CountErrors(void*, int level, const char*, va_list) {
    if (level <= AV_LOG_ERROR) LoggedErrors.fetch_add(1);
}

// These deleters let unique_ptr free each FFmpeg object on every early return below.
struct TFormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct TCodecCloser {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct TPacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct TFrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

TDecodeResult DecodeFile(const std::string& path) {
    TDecodeResult result;
    av_log_set_callback(CountErrors);
    LoggedErrors = 0;

    AVFormatContext* rawFormat = nullptr;
    // When the open fails, the result keeps Opened false and no counts.
    if (avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr) < 0) return result;
    std::unique_ptr<AVFormatContext, TFormatCloser> format(rawFormat);
    result.Opened = true;
    result.Format = format->iformat ? format->iformat->name : "";
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return result;

    int video = -1;
    // Every video stream is counted, but only the first is decoded.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        ++result.VideoStreams;
        if (video < 0) video = static_cast<int>(i);
    }
    if (video < 0) return result;
    const AVCodecParameters* parameters = format->streams[video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return result;
    result.Codec = codec->name;
    std::unique_ptr<AVCodecContext, TCodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0) return result;
    // AV_EF_EXPLODE makes the decoder fail on damage instead of hiding it, so broken pictures show
    // up as errors.
    decoder->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return result;

    // Stream info probing may already have logged about the first bytes;
    // what counts is the decoding below.
    LoggedErrors = 0;
    std::unique_ptr<AVPacket, TPacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, TFrameCloser> frame(av_frame_alloc());
    // Takes frames until the decoder needs more input (EAGAIN) or is done (EOF). Any other failure
    // counts as one error and ends this drain.
    auto drain = [&] {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) {
                ++result.Errors;
                return;
            }
            ++result.Frames;
            if (frame->pict_type == AV_PICTURE_TYPE_I) ++result.KeyFrames;
            if (frame->decode_error_flags != 0) ++result.Errors;
            result.Width = frame->width;
            result.Height = frame->height;
            result.Pts.push_back(frame->best_effort_timestamp);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == video) {
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0) ++result.Errors;
            drain();
        }
        av_packet_unref(packet.get());
    }
    (void)avcodec_send_packet(decoder.get(), nullptr);
    drain();
    // exchange(0) adds the logged errors and resets the counter in one step.
    result.Errors += LoggedErrors.exchange(0);
    av_log_set_callback(av_log_default_callback);
    return result;
}

}  // namespace talvane::e2e
