/*
 * Finds a tone's pitch in a recording. ReadSound decodes the best audio stream with libavcodec
 * into first-channel floats plus the sample rate. ToneFrequencies splits those samples into fixed
 * windows and estimates each loud window's frequency by counting zero crossings.
 */
#include "CameraSound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>

namespace talvane::boardtest {
namespace {

float SampleAt(const AVFrame& frame, int i) {
    switch (frame.format) {
    // Interleaved formats step by the channel count and planar ones read plane 0, so only the
    // first channel is taken. int16 scales by 1/32768, so 16384 gives 0.5; any other format reads
    // as 0.
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(frame.data[0])[i * frame.ch_layout.nb_channels] / 32768.0f;
    case AV_SAMPLE_FMT_S16P: return reinterpret_cast<const int16_t*>(frame.data[0])[i] / 32768.0f;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(frame.data[0])[i * frame.ch_layout.nb_channels];
    case AV_SAMPLE_FMT_FLTP: return reinterpret_cast<const float*>(frame.data[0])[i];
    default: return 0;
    }
}

}  // namespace

bool ReadSound(const std::string& path, std::vector<float>& samples, int& rate) {
    samples.clear();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    // The deleters close each FFmpeg object on every early return.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return false;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    rate = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                // Ends as the last decoded frame's rate. It stays 0, and the call returns false,
                // when no frame decodes.
                rate = frame->sample_rate;
                for (int i = 0; i < frame->nb_samples; ++i) samples.push_back(SampleAt(*frame, i));
                av_frame_unref(frame.get());
            }
        }
        av_packet_unref(packet.get());
    }
    return rate > 0;
}

std::vector<double> ToneFrequencies(const std::vector<float>& samples, int rate, double windowSeconds) {
    std::vector<double> frequencies;
    // At 48000 Hz and 0.1 s, each window is 4800 samples. A 1000 Hz tone crosses zero about 200
    // times in one, and 200 / 2 / 0.1 = 1000.
    const size_t window = static_cast<size_t>(rate * windowSeconds);
    // window > 1 prevents an endless loop when the window rounds to 0 samples; a trailing partial
    // window is dropped.
    for (size_t from = 0; window > 1 && from + window <= samples.size(); from += window) {
        double energy = 0;
        int crossings = 0;
        for (size_t i = from; i < from + window; ++i) {
            energy += samples[i] * samples[i];
            if (i > from && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        }
        if (std::sqrt(energy / window) < 0.01) continue;
        frequencies.push_back(crossings / 2.0 / windowSeconds);
    }
    return frequencies;
}

}  // namespace talvane::boardtest
