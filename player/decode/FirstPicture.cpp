/*
 * Decodes one picture near a time without the play pipeline. The pack layer locates a key frame at
 * or after the time, falling back to one before it, together with its byte offset. TRecordingInput
 * then opens a demuxer and decoder there, and packets are read until the decoder gives out one
 * picture. That picture is converted to BGRA at its own size.
 */
#include "player/decode/FirstPicture.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>

#include "player/decode/AvOwners.h"
#include "player/decode/TRecordingInput.h"
#include "player/export/ExportRange.h"
#include "player/library/TPackFile.h"

namespace talvane::player {
namespace {

// The first key frame at or after `fromMs`, by the pack layer.
std::optional<TKeyFramePlace> KeyFrameAtOrAfter(const TRecordingSpan& span, int64_t fromMs, std::stop_token stop) {
    TPackFile file(span.HostPath);
    for (uint64_t packs = 0;; ++packs) {
        // Stop is checked once every 256 packs, starting with the first.
        if (packs % 256 == 0 && stop.stop_requested()) return std::nullopt;
        const TPackFile::TStep step = file.Next();
        // A broken step that resyncs continues the scan; one that cannot resync, or the end of the
        // file, ends the search with nothing.
        if (step.Kind == TPackFile::TStepKind::Broken && file.Resync()) continue;
        if (step.Kind != TPackFile::TStepKind::Pack) return std::nullopt;
        if (!step.Pack.HasVideo || !step.Pack.IsKeyFrame) continue;
        const int64_t time = span.TimeOfPts(step.Pack.VideoPts);
        // With key frames at 900 ms and 2100 ms and fromMs 1000, this returns the one at 2100.
        if (time >= fromMs) return TKeyFramePlace{step.Offset, time};
    }
}

}  // namespace

std::optional<TDecodedFrame> FirstPictureFrom(const TRecordingSpan& span, int64_t fromMs, std::stop_token stop) {
    auto key = KeyFrameAtOrAfter(span, fromMs, stop);
    // The earlier key frame is looked for only when none follows and no stop came.
    if (!key && !stop.stop_requested()) key = KeyFrameAtOrBefore(span, fromMs, stop);
    if (!key || stop.stop_requested()) return std::nullopt;
    const auto input = TRecordingInput::Open(span.HostPath, key->Offset, stop);
    if (!input) return std::nullopt;
    std::unique_ptr<AVPacket, TPacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, TFrameCloser> picture(av_frame_alloc());
    if (!packet || !picture) return std::nullopt;
    const AVRational timeBase = input->Format()->streams[input->Video()]->time_base;
    bool flushed = false;
    while (!stop.stop_requested()) {
        if (avcodec_receive_frame(input->Decoder(), picture.get()) == 0) {
            const int width = picture->width;
            const int height = picture->height;
            // The picture's size is checked before it sizes the pixel buffer.
            if (width <= 0 || height <= 0 || width > MaxFrameSide || height > MaxFrameSide ||
                int64_t(width) * height > MaxFramePixels)
                return std::nullopt;
            std::unique_ptr<SwsContext, TScaleCloser> scale(
                sws_getContext(width, height, AVPixelFormat(picture->format), width, height, AV_PIX_FMT_BGRA,
                               SWS_POINT, nullptr, nullptr, nullptr));
            if (!scale) return std::nullopt;
            TDecodedFrame frame;
            frame.Width = width;
            frame.Height = height;
            const int64_t stamp = picture->best_effort_timestamp;
            if (stamp != AV_NOPTS_VALUE) {
                // Rescaled to ProgramClockHz ticks and masked to TimestampModulo, as pack time
                // stamps are, so that TimeOfPts can map it.
                frame.Pts = uint64_t(av_rescale_q(stamp, timeBase, AVRational{1, int(ProgramClockHz)})) &
                            (TimestampModulo - 1);
                frame.TimeMs = span.TimeOfPts(frame.Pts);
            } else {
                // A picture without a stamp takes the key frame's time.
                frame.TimeMs = key->TimeMs;
            }
            frame.Pixels.resize(size_t(width) * height * 4);
            uint8_t* planes[1] = {frame.Pixels.data()};
            const int strides[1] = {width * 4};
            sws_scale(scale.get(), picture->data, picture->linesize, 0, height, planes, strides);
            return frame;
        }
        // After the flush, a failed receive means the decoder holds nothing more.
        if (flushed) return std::nullopt;
        if (av_read_frame(input->Format(), packet.get()) < 0) {
            (void)avcodec_send_packet(input->Decoder(), nullptr);  // the last picture out of the decoder
            flushed = true;
            continue;
        }
        // Packets of other streams are only released.
        if (packet->stream_index == input->Video()) (void)avcodec_send_packet(input->Decoder(), packet.get());
        av_packet_unref(packet.get());
    }
    return std::nullopt;
}

}  // namespace talvane::player
