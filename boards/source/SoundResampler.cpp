/*
 * Converts a camera's decoded sound frames into the board's sample format with libswresample.
 * Convert checks the frame, then SetUpFor reuses the converter while format, rate and channel
 * layout match the last frame and rebuilds it otherwise. Layout, Format and Rate record what the
 * current context was built for.
 */
#include "SoundResampler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "BoardAudio.h"

namespace talvane::board {

TSoundResampler::~TSoundResampler() {
    swr_free(&Context);
    av_channel_layout_uninit(&Layout);
}

bool TSoundResampler::SetUpFor(const AVFrame& frame) {
    if (Context && frame.format == Format && frame.sample_rate == Rate &&
        av_channel_layout_compare(&frame.ch_layout, &Layout) == 0)
        return true;
    swr_free(&Context);
    av_channel_layout_uninit(&Layout);
    // Reset first so that if the rebuild fails, no stale setup survives; with Context null, the
    // next frame tries again.
    Format = -1;
    // A decoder that only knows how many channels there are: the usual
    // layout for that many.
    AVChannelLayout input{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&input, frame.ch_layout.nb_channels);
    else if (av_channel_layout_copy(&input, &frame.ch_layout) < 0)
        return false;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* made = nullptr;
    if (swr_alloc_set_opts2(&made, &mono, AV_SAMPLE_FMT_S16, AudioSampleRate, &input,
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
        swr_init(made) < 0) {
        swr_free(&made);
        av_channel_layout_uninit(&input);
        return false;
    }
    av_channel_layout_uninit(&input);
    Context = made;
    (void)av_channel_layout_copy(&Layout, &frame.ch_layout);
    Format = frame.format;
    Rate = frame.sample_rate;
    return true;
}

bool TSoundResampler::Convert(const AVFrame& frame, std::vector<int16_t>& samples) {
    samples.clear();
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0 || !SetUpFor(frame)) return false;
    // An upper bound for this call that includes samples still buffered inside the converter; zero
    // means nothing can come out yet, which is not an error.
    const int room = swr_get_out_samples(Context, frame.nb_samples);
    if (room <= 0) return true;
    samples.resize(static_cast<size_t>(room));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
    const int made =
        swr_convert(Context, out, room, const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    // Shrinks to what was really produced; on a negative error `samples` ends empty and false is
    // returned.
    samples.resize(made > 0 ? static_cast<size_t>(made) : 0);
    return made >= 0;
}

}  // namespace talvane::board
