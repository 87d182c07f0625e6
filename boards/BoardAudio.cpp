/*
 * Implements the board's mono MP2 sound encoder around one libavcodec context, one reusable frame
 * and one packet. Open builds them and zeroes the sample counts. EncodeUntil then fills whole
 * frames until the requested stream time, from the camera's TakeSound or from a generated tone
 * under noise, sends each frame to the encoder and collects every packet that is ready.
 * SamplesMade counts what went in and SamplesCoded what came out, and the returned pts is taken
 * from the latter. Close releases all three objects, and Open calls it first, so reopening starts
 * from nothing.
 */
#include "BoardAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace talvane::board {

TAudioEncoder::TAudioEncoder(int channelIndex, TPictureSource* camera)
    : ChannelIndex(channelIndex), Camera(camera), NoiseState(static_cast<uint32_t>(channelIndex) * 7919u + 1u) {}

TAudioEncoder::~TAudioEncoder() { Close(); }

void TAudioEncoder::Close() {
    // Each free call takes the pointer's address and leaves it null, so Close may run again, as
    // the destructor does after a failed Open.
    if (Packet) av_packet_free(&Packet);
    if (Frame) av_frame_free(&Frame);
    if (Context) avcodec_free_context(&Context);
}

bool TAudioEncoder::Open() {
    // Reopening drops any earlier encoder, so sample numbering, and with it the reported pts,
    // starts again from 0.
    Close();
    SamplesMade = 0;
    SamplesCoded = 0;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!codec) return false;
    Context = avcodec_alloc_context3(codec);
    if (!Context) return false;
    Context->sample_rate = AudioSampleRate;
    Context->sample_fmt = AV_SAMPLE_FMT_S16;
    Context->bit_rate = 64000;
    Context->thread_count = 1;
    av_channel_layout_default(&Context->ch_layout, 1);
    Frame = av_frame_alloc();
    Packet = av_packet_alloc();
    if (avcodec_open2(Context, codec, nullptr) < 0 || !Frame || !Packet) {
        Close();
        return false;
    }
    Frame->format = AV_SAMPLE_FMT_S16;
    // frame_size is read only after avcodec_open2, which fixes it for the codec.
    Frame->nb_samples = Context->frame_size;
    Frame->sample_rate = AudioSampleRate;
    av_channel_layout_copy(&Frame->ch_layout, &Context->ch_layout);
    if (av_frame_get_buffer(Frame, 0) < 0) {
        Close();
        return false;
    }
    return true;
}

void TAudioEncoder::EncodeUntil(double untilSeconds, std::vector<uint8_t>& coded, int64_t& ptsSamples) {
    coded.clear();
    ptsSamples = -1;
    if (!Context) return;
    const int frameSize = Context->frame_size;
    // Only whole frames are made. With a frame size of 1152 and untilSeconds 0.5, wanted is 16000:
    // 13 frames (14976 samples) are made, and the rest waits for a later call.
    const auto wanted = static_cast<int64_t>(untilSeconds * AudioSampleRate);
    // A tone a little different per channel under soft noise: a live
    // microphone, not silence, so players show a level.
    const double tone = 220.0 * (1 + ChannelIndex % 4);
    while (SamplesMade + frameSize <= wanted) {
        // The encoder may still hold the previous frame's buffer; this gives the frame a buffer of
        // its own before it is written.
        if (av_frame_make_writable(Frame) < 0) return;
        auto* samples = reinterpret_cast<int16_t*>(Frame->data[0]);
        int peak = 0;
        // TakeSound returns how many samples it filled; the loop below zeroes the rest of the
        // frame.
        const size_t fromCamera = Camera ? Camera->TakeSound(samples, static_cast<size_t>(frameSize)) : 0;
        for (int i = 0; i < frameSize; ++i) {
            if (Camera) {
                if (static_cast<size_t>(i) >= fromCamera) samples[i] = 0;
                peak = std::max(peak, std::abs(int(samples[i])));
                continue;
            }
            // A linear congruential step. Bits 20..27 give 0..255, and minus 128 gives noise in
            // -128..127 over a sine of amplitude 600, well inside int16. The tone is 220, 440, 660
            // or 880 Hz by channel index modulo 4.
            NoiseState = NoiseState * 1664525u + 1013904223u;
            const double t = double(SamplesMade + i) / AudioSampleRate;
            const int value = static_cast<int>(600 * std::sin(2 * M_PI * tone * t)) +
                              static_cast<int>((NoiseState >> 20) & 0xFF) - 128;
            samples[i] = static_cast<int16_t>(value);
            peak = std::max(peak, std::abs(int(samples[i])));
        }
        PeakLevel = peak;
        // Frame pts is counted in samples since Open.
        Frame->pts = SamplesMade;
        SamplesMade += frameSize;
        if (avcodec_send_frame(Context, Frame) < 0) return;
        // The encoder may hold frames back, so a call can return no packet, or several packets for
        // earlier frames.
        while (avcodec_receive_packet(Context, Packet) == 0) {
            // Our own count, not the encoder's pts: that one is shifted by
            // the encoder's start padding (negative at first).
            if (ptsSamples < 0) ptsSamples = SamplesCoded;
            // Each packet advances the count by one frame, so the next call's first pts follows on
            // from this call's last packet.
            SamplesCoded += frameSize;
            coded.insert(coded.end(), Packet->data, Packet->data + Packet->size);
            av_packet_unref(Packet);
        }
    }
}

}  // namespace talvane::board
