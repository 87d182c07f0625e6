#include "player/decode/TChannelDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <memory>

#include "player/decode/AvOwners.h"
#include "player/decode/TRecordingInput.h"
#include "player/export/ExportRange.h"

namespace talvane::player {
namespace {

// How long a read at the end of a file being written sleeps before it looks
// again: a frame step at 25 frames a second is 40 ms.
constexpr auto GrowthPoll = std::chrono::milliseconds(40);

}  // namespace

TChannelDecoder::TChannelDecoder(std::vector<TRecordingSpan> spans, size_t queueFrames)
    : Spans(std::make_shared<const std::vector<TRecordingSpan>>(std::move(spans))),
      QueueFrames(queueFrames),
      Worker([this](std::stop_token stop) { Run(stop); }) {}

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
        Newest.reset();
        Queue.clear();
    }
    Changed.notify_all();
}

void TChannelDecoder::UpdateSpans(std::vector<TRecordingSpan> spans) {
    {
        std::lock_guard lock(Mutex);
        Spans = std::make_shared<const std::vector<TRecordingSpan>>(std::move(spans));
        ++SpansSerial;
    }
    Changed.notify_all();
}

TChannelDecoder::TSpans TChannelDecoder::CurrentSpans() const {
    std::lock_guard lock(Mutex);
    return Spans;
}

std::optional<int64_t> TChannelDecoder::NewestFrameTime() const {
    std::lock_guard lock(Mutex);
    return Newest;
}

std::optional<size_t> TChannelDecoder::WaitForNextFile(const std::string& path, uint64_t seek, TSpans& spans,
                                                       std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(NextFileWaitMs);
    std::unique_lock lock(Mutex);
    for (;;) {
        spans = Spans;
        for (size_t i = 0; i + 1 < spans->size(); ++i)
            if ((*spans)[i].HostPath == path) return i + 1;
        const uint64_t serial = SpansSerial;
        if (!Changed.wait_until(lock, stop, deadline, [&] { return SeekSerial != seek || SpansSerial != serial; }))
            return std::nullopt;  // stop, or no next file in time
        if (SeekSerial != seek) return std::nullopt;
    }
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
    Newest = frame.TimeMs;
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

    TSpans spans = CurrentSpans();
    size_t first = 0;
    while (first < spans->size() && (*spans)[first].EndMs < target) ++first;
    // Past the end the index knows of a file still being written: the bytes
    // written since may hold the target.
    if (first == spans->size() && !spans->empty() && spans->back().State == TSpanState::Recording) --first;
    for (size_t i = first; i < spans->size(); ++i) {
        const TSpans held = spans;  // `span` lives while this file is read
        const TRecordingSpan& span = (*held)[i];
        // A motion file may begin with frames of its pre-alarm history that
        // depend on a key frame it does not hold: always start at a key frame.
        const auto key = KeyFrameAtOrBefore(span, i == first ? target : INT64_MIN, stop);
        if (stop.stop_requested()) return;
        if (!key) continue;
        const uint64_t offset = key->Offset;
        auto file = TRecordingInput::Open(span.HostPath, offset, stop);
        if (!file) continue;  // unreadable or damaged at its start: the next file goes on
        // At the end of the bytes there are, while the recorder writes the
        // file: wait for more (a newer seek or a stop ends the wait). A file
        // written when it was indexed may have been finished since: the
        // recorder's next file then comes with a later index.
        bool followed = span.State == TSpanState::Recording;
        file->FollowGrowth([&] {
            if (!file->Written()) return false;
            followed = true;
            std::unique_lock lock(Mutex);
            Changed.wait_for(lock, stop, GrowthPoll, [&] { return SeekSerial != seek; });
            return SeekSerial == seek && !stop.stop_requested();
        });
        const AVRational timeBase = file->Format()->streams[file->Video()]->time_base;

        auto drain = [&]() -> bool {
            for (;;) {
                if (stop.stop_requested() || newerSeek()) return false;
                const int got = avcodec_receive_frame(file->Decoder(), picture.get());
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

        while (av_read_frame(file->Format(), packet.get()) >= 0) {
            if (packet->stream_index == file->Video()) {
                (void)avcodec_send_packet(file->Decoder(), packet.get());  // a bad packet only loses its frame
            }
            av_packet_unref(packet.get());
            if (!drain()) return;
        }
        (void)avcodec_send_packet(file->Decoder(), nullptr);
        if (!drain()) return;
        if (followed) {
            // The recorder let go of the file: it went on to a next one,
            // which the index has or a later index brings, or it stopped.
            const std::string path = span.HostPath;
            file.reset();
            const auto next = WaitForNextFile(path, seek, spans, stop);
            if (!next) break;
            i = *next - 1;
        }
    }
    // Everything recorded lies before the target: show the last frame.
    if (!reached && before) (void)Deliver(std::move(*before), stop);
}

}  // namespace talvane::player
