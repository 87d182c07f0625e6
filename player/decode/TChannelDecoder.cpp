#include "player/decode/TChannelDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "player/export/ExportRange.h"

namespace talvane::player {
namespace {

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
struct TScaleCloser {
    void operator()(SwsContext* scale) const { sws_freeContext(scale); }
};

// An open recording file: demuxer and video decoder.
struct TOpenFile {
    std::unique_ptr<AVFormatContext, TFormatCloser> Format;
    std::unique_ptr<AVCodecContext, TCodecCloser> Decoder;
    int Video = -1;
};

// libavformat asks this between its reads: a stop request ends a long probe
// or read of a damaged file at once.
int StopRequested(void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; }

std::optional<TOpenFile> OpenFile(const std::string& path, uint64_t offset, const std::stop_token& stop) {
    TOpenFile file;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::nullopt;
    raw->interrupt_callback.callback = &StopRequested;
    raw->interrupt_callback.opaque = const_cast<std::stop_token*>(&stop);
    const AVInputFormat* mpeg = av_find_input_format("mpeg");
    if (avformat_open_input(&raw, path.c_str(), mpeg, nullptr) < 0) return std::nullopt;  // frees raw
    file.Format.reset(raw);
    if (avformat_find_stream_info(file.Format.get(), nullptr) < 0) return std::nullopt;
    file.Video = av_find_best_stream(file.Format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (file.Video < 0) return std::nullopt;
    const AVCodecParameters* parameters = file.Format->streams[file.Video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return std::nullopt;
    file.Decoder.reset(avcodec_alloc_context3(codec));
    if (!file.Decoder || avcodec_parameters_to_context(file.Decoder.get(), parameters) < 0) return std::nullopt;
    // One thread per channel is the design: 16 channels, 16 threads.
    file.Decoder->thread_count = 1;
    // The stream's own header says how big a picture is: a damaged or
    // crafted one must not make the decoder allocate gigabytes.
    if (parameters->width > MaxFrameSide || parameters->height > MaxFrameSide ||
        int64_t(parameters->width) * parameters->height > MaxFramePixels)
        return std::nullopt;
    file.Decoder->max_pixels = MaxFramePixels;
    if (avcodec_open2(file.Decoder.get(), codec, nullptr) < 0) return std::nullopt;
    // Stream info probing read ahead; start at the key frame's pack.
    if (av_seek_frame(file.Format.get(), -1, int64_t(offset), AVSEEK_FLAG_BYTE) < 0 && offset != 0)
        return std::nullopt;
    return file;
}

}  // namespace

TChannelDecoder::TChannelDecoder(std::vector<TRecordingSpan> spans, size_t queueFrames)
    : Spans(std::move(spans)), QueueFrames(queueFrames), Worker([this](std::stop_token stop) { Run(stop); }) {}

TChannelDecoder::~TChannelDecoder() {
    Worker.request_stop();
    Changed.notify_all();
}

void TChannelDecoder::Seek(int64_t timeMs) {
    {
        std::lock_guard lock(Mutex);
        ++SeekSerial;
        SeekTarget = timeMs;
        DoneForSeek = false;
        Queue.clear();
    }
    Changed.notify_all();
}

std::optional<TDecodedFrame> TChannelDecoder::TakeDue(int64_t clockMs) {
    std::optional<TDecodedFrame> due;
    {
        std::lock_guard lock(Mutex);
        while (!Queue.empty() && Queue.front().TimeMs <= clockMs) {
            due = std::move(Queue.front());
            Queue.pop_front();
        }
    }
    if (due) Changed.notify_all();
    return due;
}

std::optional<int64_t> TChannelDecoder::NextFrameTime() const {
    std::lock_guard lock(Mutex);
    if (Queue.empty()) return std::nullopt;
    return Queue.front().TimeMs;
}

bool TChannelDecoder::Finished() const {
    std::lock_guard lock(Mutex);
    return DoneForSeek && Queue.empty();
}

bool TChannelDecoder::Deliver(TDecodedFrame frame, std::stop_token stop) {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, stop, [&] { return SeekSerial != frame.Seek || Queue.size() < QueueFrames; });
    if (stop.stop_requested() || SeekSerial != frame.Seek) return false;
    Queue.push_back(std::move(frame));
    return true;
}

void TChannelDecoder::Run(std::stop_token stop) {
    uint64_t handled = 0;
    while (!stop.stop_requested()) {
        int64_t target = 0;
        uint64_t seek = 0;
        {
            std::unique_lock lock(Mutex);
            Changed.wait(lock, stop, [&] { return SeekSerial != handled; });
            if (stop.stop_requested()) return;
            target = SeekTarget;
            seek = handled = SeekSerial;
        }
        DecodeFrom(target, seek, stop);
        std::lock_guard lock(Mutex);
        if (SeekSerial == seek) DoneForSeek = true;
    }
}

void TChannelDecoder::DecodeFrom(int64_t target, uint64_t seek, std::stop_token stop) {
    auto newerSeek = [&] {
        std::lock_guard lock(Mutex);
        return SeekSerial != seek;
    };
    std::unique_ptr<AVPacket, TPacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, TFrameCloser> picture(av_frame_alloc());
    std::unique_ptr<SwsContext, TScaleCloser> scale;
    // The newest frame before the target: the one on screen at the target.
    std::optional<TDecodedFrame> before;
    bool reached = false;

    size_t first = 0;
    while (first < Spans.size() && Spans[first].EndMs < target) ++first;
    for (size_t i = first; i < Spans.size(); ++i) {
        const TRecordingSpan& span = Spans[i];
        // A motion file may begin with frames of its pre-alarm history that
        // depend on a key frame it does not hold: always start at a key frame.
        const auto key = KeyFrameAtOrBefore(span, i == first ? target : INT64_MIN, stop);
        if (stop.stop_requested()) return;
        if (!key) continue;
        const uint64_t offset = key->Offset;
        auto file = OpenFile(span.HostPath, offset, stop);
        if (!file) continue;  // unreadable or damaged at its start: the next file goes on
        const AVRational timeBase = file->Format->streams[file->Video]->time_base;

        auto drain = [&]() -> bool {
            for (;;) {
                if (stop.stop_requested() || newerSeek()) return false;
                const int got = avcodec_receive_frame(file->Decoder.get(), picture.get());
                if (got < 0) return true;  // EAGAIN, end, or a broken picture: read on
                const int64_t stamp = picture->best_effort_timestamp;
                if (stamp == AV_NOPTS_VALUE) continue;
                const uint64_t pts = uint64_t(av_rescale_q(stamp, timeBase, AVRational{1, int(ProgramClockHz)})) &
                                     (TimestampModulo - 1);
                if (picture->width <= 0 || picture->height <= 0 || picture->width > MaxFrameSide ||
                    picture->height > MaxFrameSide || int64_t(picture->width) * picture->height > MaxFramePixels) {
                    av_frame_unref(picture.get());
                    continue;  // a picture size changed in the stream beyond what we show: skipped
                }
                TDecodedFrame frame;
                frame.Seek = seek;
                frame.Pts = pts;
                frame.TimeMs = span.TimeOfPts(pts);
                frame.Width = picture->width;
                frame.Height = picture->height;
                const bool late = frame.TimeMs > target;
                if (!late && frame.TimeMs < target && reached) continue;  // cannot happen in order; be safe
                scale.reset(sws_getCachedContext(scale.release(), picture->width, picture->height,
                                                 AVPixelFormat(picture->format), picture->width, picture->height,
                                                 AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
                if (!scale) return true;
                frame.Pixels.resize(size_t(picture->width) * picture->height * 4);
                uint8_t* planes[1] = {frame.Pixels.data()};
                const int strides[1] = {picture->width * 4};
                sws_scale(scale.get(), picture->data, picture->linesize, 0, picture->height, planes, strides);
                av_frame_unref(picture.get());
                if (frame.TimeMs < target) {
                    before = std::move(frame);
                    continue;
                }
                if (!reached) {
                    reached = true;
                    if (before && frame.TimeMs > target && !Deliver(std::move(*before), stop)) return false;
                    before.reset();
                }
                if (!Deliver(std::move(frame), stop)) return false;
            }
        };

        while (av_read_frame(file->Format.get(), packet.get()) >= 0) {
            if (packet->stream_index == file->Video) {
                (void)avcodec_send_packet(file->Decoder.get(), packet.get());  // a bad packet only loses its frame
            }
            av_packet_unref(packet.get());
            if (!drain()) return;
        }
        (void)avcodec_send_packet(file->Decoder.get(), nullptr);
        if (!drain()) return;
    }
    // Everything recorded lies before the target: show the last frame.
    if (!reached && before) (void)Deliver(std::move(*before), stop);
}

}  // namespace talvane::player
