#include "CameraSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "BoardAudio.h"
#include "FileInput.h"
#include "NoSignal.h"
#include "SoundResampler.h"

namespace talvane::board {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double FirstRetrySeconds = 1;
constexpr double LastRetrySeconds = 30;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

void RedactingLog(void* object, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) return;
    static thread_local int printPrefix = 1;
    // Whole, never cut: a line cut inside a URL could end in the middle of
    // its password, before the '@' that marks it.
    std::string line(2048, '\0');
    va_list again;
    va_copy(again, arguments);
    int prefix = printPrefix;
    const int length = av_log_format_line2(object, level, format, arguments, line.data(), static_cast<int>(line.size()),
                                           &printPrefix);
    if (length >= static_cast<int>(line.size())) {
        line.assign(static_cast<size_t>(length) + 1, '\0');
        printPrefix = prefix;
        av_log_format_line2(object, level, format, again, line.data(), static_cast<int>(line.size()), &printPrefix);
    }
    va_end(again);
    line.resize(std::char_traits<char>::length(line.c_str()));
    std::fputs(RedactCredentials(line).c_str(), stderr);
}

struct TFormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct TCodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct TPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct TFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct TDictionaryFree {
    AVDictionary* Entries = nullptr;
    ~TDictionaryFree() { av_dict_free(&Entries); }
};

}  // namespace

namespace {

// libavutil may outlive this library (the program can unload it and go on
// using FFmpeg itself): the callback must not point into unmapped code then.
struct TLogCallbackRestore {
    bool Installed = false;
    ~TLogCallbackRestore() {
        if (Installed) av_log_set_callback(av_log_default_callback);
    }
};
TLogCallbackRestore LogCallbackRestore;

}  // namespace

void InstallRedactingLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback(RedactingLog);
        LogCallbackRestore.Installed = true;
    });
}

TCameraSource::TCameraSource(int channelIndex, TCameraInput input, const TCameraSettings& settings)
    : ChannelIndex(channelIndex), Input(std::move(input)), Settings(settings) {
    InstallRedactingLog();
    Latest = av_frame_alloc();
    Showing = av_frame_alloc();
    Decoder = std::jthread([this](std::stop_token stop) { Run(stop); });
}

TCameraSource::~TCameraSource() {
    Stopping = true;
    {
        std::lock_guard lock(Mutex);
        Wake.notify_all();
    }
    Decoder.request_stop();
    if (Decoder.joinable()) Decoder.join();
    sws_freeContext(Scaler);
    av_frame_free(&Showing);
    av_frame_free(&Latest);
}

void TCameraSource::Reconnect() {
    ReconnectWanted = true;
    std::lock_guard lock(Mutex);
    Wake.notify_all();
}

void TCameraSource::Report(const std::string& what) const {
    std::fprintf(stderr, "tmSDK: channel %d: camera %s: %s\n", ChannelIndex, Input.Shown.c_str(), what.c_str());
}

bool TCameraSource::Interrupted() const {
    return Stopping.load(std::memory_order_relaxed) || ReconnectWanted.load(std::memory_order_relaxed) ||
           NowNs() > DeadlineNs.load(std::memory_order_relaxed);
}

int TCameraSource::InterruptCallback(void* self) { return static_cast<TCameraSource*>(self)->Interrupted() ? 1 : 0; }

bool TCameraSource::Pause(std::stop_token stop, double seconds) {
    std::unique_lock lock(Mutex);
    Wake.wait_for(lock, std::chrono::duration<double>(seconds),
                  [&] { return stop.stop_requested() || Stopping.load() || ReconnectWanted.load(); });
    return !stop.stop_requested() && !Stopping.load();
}

void TCameraSource::Publish(AVFrame* frame) {
    std::lock_guard lock(Mutex);
    av_frame_unref(Latest);
    av_frame_move_ref(Latest, frame);
    LatestAt = Clock::now();
}

void TCameraSource::Drop() {
    std::lock_guard lock(Mutex);
    av_frame_unref(Latest);
    Sound.clear();
}

void TCameraSource::PublishSound(const int16_t* samples, size_t count) {
    std::lock_guard lock(Mutex);
    Sound.insert(Sound.end(), samples, samples + count);
    // At most half a second: room for a network burst, and no older sound
    // than that when a capture starts (nobody takes it before).
    constexpr size_t MaxSamples = AudioSampleRate / 2;
    if (Sound.size() > MaxSamples)
        Sound.erase(Sound.begin(), Sound.begin() + static_cast<std::ptrdiff_t>(Sound.size() - MaxSamples));
}

size_t TCameraSource::TakeSound(int16_t* samples, size_t count) {
    std::lock_guard lock(Mutex);
    const size_t taken = std::min(count, Sound.size());
    std::copy_n(Sound.begin(), taken, samples);
    Sound.erase(Sound.begin(), Sound.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
}

void TCameraSource::Run(std::stop_token stop) {
    double retrySeconds = FirstRetrySeconds;
    while (!stop.stop_requested() && !Stopping) {
        if (ReconnectWanted.exchange(false)) retrySeconds = FirstRetrySeconds;
        bool gotPicture = false;
        const TEnd end = Session(stop, gotPicture);
        Drop();
        if (stop.stop_requested() || Stopping) break;
        if (ReconnectWanted) continue;  // at once, and the back-off starts over
        // A connection that gave pictures was a healthy one: the back-off
        // starts over; one that fails again and again backs off further.
        if (gotPicture) retrySeconds = FirstRetrySeconds;
        if (end == TEnd::Finished) {
            // The end of a file played once: nothing more until a reset.
            Report("end of the file; no signal until the channel is reset");
            std::unique_lock lock(Mutex);
            Wake.wait(lock, [&] { return Stopping.load() || ReconnectWanted.load(); });
            continue;
        }
        char delay[32];
        std::snprintf(delay, sizeof delay, "%g", retrySeconds);
        Report(std::string("no signal; trying again in ") + delay + " s");
        if (!Pause(stop, retrySeconds)) break;
        retrySeconds = std::min(retrySeconds * 2, LastRetrySeconds);
    }
}

bool TCameraSource::ResolveHost(std::string& url, std::string& httpHost) {
    const auto host = FindHostName(Input.Url);
    if (!host) return true;
    const std::string name = Input.Url.substr(host->Begin, host->End - host->Begin);
    Lookup.Start(name);
    THostLookup::TState state = THostLookup::TState::Running;
    while (!Interrupted() &&
           (state = Lookup.Wait(std::chrono::milliseconds(50))) == THostLookup::TState::Running) {
    }
    if (state != THostLookup::TState::Done) {
        if (!Stopping && !ReconnectWanted)
            Report("cannot look up " + name + ": " + (state == THostLookup::TState::Running ? "no answer" : Lookup.Error()));
        return false;
    }
    const std::string address = Lookup.AddressIsV6() ? "[" + Lookup.Address() + "]" : Lookup.Address();
    url = Input.Url.substr(0, host->Begin) + address + Input.Url.substr(host->End);
    // A web server may serve several names on one address: it still hears
    // the name (and port) the camera was given by.
    const size_t authorityEnd = std::min(Input.Url.find_first_of("/?#", host->End), Input.Url.size());
    if (Input.Url.rfind("http", 0) == 0) httpHost = Input.Url.substr(host->Begin, authorityEnd - host->Begin);
    return true;
}

TCameraSource::TEnd TCameraSource::Session(std::stop_token stop, bool& gotPicture) {
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Settings.TimeoutSeconds));
    auto armDeadline = [&](Clock::duration extra = {}) {
        DeadlineNs = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout + extra).count();
    };
    // Opening reads up to the probing time before it returns: its deadline
    // must not cut that short. An interrupted read leaves the connection
    // out of step (an RTSP stream over TCP then reads as garbage).
    constexpr auto ProbeTime = std::chrono::milliseconds(1500);

    const AVIOInterruptCB interrupt{&TCameraSource::InterruptCallback, this};
    armDeadline();
    std::string url = Input.Url;
    std::string httpHost;
    if (Input.Kind == TCameraKind::Network && !ResolveHost(url, httpHost)) return TEnd::Lost;
    // Before the format context, so it outlives it.
    std::unique_ptr<TFileInput> file;
    if (Input.Kind == TCameraKind::File) {
        int openError = 0;
        file = TFileInput::Open(Input.Path, interrupt, openError);
        if (!file) {
            Report("cannot open: " + ErrorText(openError));
            return TEnd::Lost;
        }
    }

    TDictionaryFree options;
    av_dict_set(&options.Entries, "protocol_whitelist", Input.ProtocolWhitelist.c_str(), 0);
    const std::string timeoutUs = std::to_string(static_cast<int64_t>(Settings.TimeoutSeconds * 1e6));
    av_dict_set(&options.Entries, "rw_timeout", timeoutUs.c_str(), 0);
    if (Input.Url.rfind("rtsp", 0) == 0) {
        av_dict_set(&options.Entries, "rtsp_transport", Settings.RtspOverUdp ? "udp" : "tcp", 0);
        av_dict_set(&options.Entries, "timeout", timeoutUs.c_str(), 0);
    }
    if (!httpHost.empty()) av_dict_set(&options.Entries, "headers", ("Host: " + httpHost + "\r\n").c_str(), 0);
    // Start within a second or two, not after libavformat's 5 s of probing.
    av_dict_set(&options.Entries, "analyzeduration",
                std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(ProbeTime).count()).c_str(), 0);

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return TEnd::Lost;
    raw->interrupt_callback = interrupt;
    const AVInputFormat* format = nullptr;
    if (!Input.InputFormat.empty()) {
        static std::once_flag devices;
        std::call_once(devices, [] { avdevice_register_all(); });
        format = av_find_input_format(Input.InputFormat.c_str());
        // Reads that would wait for the device answer EAGAIN instead.
        raw->flags |= AVFMT_FLAG_NONBLOCK;
    }
    if (file) {
        raw->pb = file->Io();
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    armDeadline(ProbeTime);
    int error = avformat_open_input(&raw, url.c_str(), format, &options.Entries);
    if (error < 0) {  // raw is freed by a failed open
        if (!Stopping && !ReconnectWanted) Report("cannot open: " + ErrorText(error));
        return TEnd::Lost;
    }
    std::unique_ptr<AVFormatContext, TFormatCloser> input(raw);

    armDeadline(2 * ProbeTime);
    if ((error = avformat_find_stream_info(input.get(), nullptr)) < 0) {
        Report("cannot read the stream: " + ErrorText(error));
        return TEnd::Lost;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        Report("no video a decoder here reads");
        return TEnd::Lost;
    }
    std::unique_ptr<AVCodecContext, TCodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0)
        return TEnd::Lost;
    // This thread is the channel's decoding: libavcodec adds none of its
    // own, so 16 cameras are 16 threads.
    decoder->thread_count = 1;
    if ((error = avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
        Report("cannot decode: " + ErrorText(error));
        return TEnd::Lost;
    }
    // Sound, when the input has it and it decodes; the picture does not
    // depend on it.
    const AVCodec* soundCodec = nullptr;
    int sound = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, stream, &soundCodec, 0);
    std::unique_ptr<AVCodecContext, TCodecCloser> soundDecoder;
    if (sound >= 0 && soundCodec) {
        soundDecoder.reset(avcodec_alloc_context3(soundCodec));
        if (!soundDecoder || avcodec_parameters_to_context(soundDecoder.get(), input->streams[sound]->codecpar) < 0 ||
            (soundDecoder->thread_count = 1, avcodec_open2(soundDecoder.get(), soundCodec, nullptr) < 0)) {
            soundDecoder.reset();
            sound = -1;
        }
    } else {
        sound = -1;
    }
    TSoundResampler resampler;
    std::vector<int16_t> resampled;

    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        input->streams[i]->discard = index == stream || index == sound ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return TEnd::Lost;

    const AVRational timeBase = input->streams[stream]->time_base;
    const bool paced = Input.Kind == TCameraKind::File;
    // Files play at their own rate: frame time t is shown at Base + t.
    bool haveBase = false;
    Clock::time_point base;
    double lastSeconds = 0;
    auto lastPicture = Clock::now();
    bool reported = false;
    bool pictureSinceStart = false;  // of the file, for the loop

    while (!stop.stop_requested() && !Stopping && !ReconnectWanted) {
        armDeadline();
        error = av_read_frame(input.get(), packet.get());
        if (error == AVERROR(EAGAIN)) {
            // A device with no frame ready yet: look again soon.
            {
                std::unique_lock lock(Mutex);
                Wake.wait_for(lock, std::chrono::milliseconds(10),
                              [&] { return stop.stop_requested() || Stopping.load() || ReconnectWanted.load(); });
            }
            if (Clock::now() - lastPicture > timeout) {
                Report("no picture for " + std::to_string(Settings.TimeoutSeconds) + " s");
                return TEnd::Lost;
            }
            continue;
        }
        if (error == AVERROR_EOF && paced && Settings.Loop) {
            if (!pictureSinceStart) {
                Report("the file has no picture");
                return TEnd::Lost;
            }
            pictureSinceStart = false;
            armDeadline();
            if (av_seek_frame(input.get(), stream, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
                avformat_seek_file(input.get(), -1, INT64_MIN, 0, 0, 0) < 0)
                return TEnd::Lost;
            avcodec_flush_buffers(decoder.get());
            if (soundDecoder) avcodec_flush_buffers(soundDecoder.get());
            haveBase = false;
            continue;
        }
        if (error == AVERROR_EOF && paced) return TEnd::Finished;
        if (error < 0) {
            if (!Stopping && !ReconnectWanted) Report("lost: " + ErrorText(error));
            return TEnd::Lost;
        }
        if (packet->stream_index == sound && avcodec_send_packet(soundDecoder.get(), packet.get()) >= 0) {
            while (avcodec_receive_frame(soundDecoder.get(), frame.get()) >= 0) {
                if (resampler.Convert(*frame, resampled) && !resampled.empty())
                    PublishSound(resampled.data(), resampled.size());
                av_frame_unref(frame.get());
            }
        }
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                if (paced) {
                    const int64_t pts = frame->best_effort_timestamp;
                    const double seconds = pts == AV_NOPTS_VALUE ? lastSeconds : pts * av_q2d(timeBase);
                    // A first frame, a jump back (the loop) or far ahead: the
                    // clock starts again here.
                    if (!haveBase || seconds < lastSeconds || seconds - lastSeconds > 2) {
                        base = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(seconds));
                        haveBase = true;
                    }
                    lastSeconds = seconds;
                    std::unique_lock lock(Mutex);
                    Wake.wait_until(lock, base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                                    [&] { return stop.stop_requested() || Stopping.load() || ReconnectWanted.load(); });
                }
                if (!reported) {
                    Report("picture " + std::to_string(frame->width) + "x" + std::to_string(frame->height) + " " +
                           codec->name);
                    reported = true;
                }
                Publish(frame.get());
                lastPicture = Clock::now();
                pictureSinceStart = true;
                gotPicture = true;
            }
        }
        av_packet_unref(packet.get());
        // Packets but no picture (only sound, or nothing decodable) is as
        // good as no camera.
        if (Clock::now() - lastPicture > timeout) {
            Report("no picture for " + std::to_string(Settings.TimeoutSeconds) + " s");
            return TEnd::Lost;
        }
    }
    return TEnd::Interrupted;
}

bool TCameraSource::HasSignal() {
    const auto timeout = std::chrono::duration<double>(Settings.TimeoutSeconds);
    std::lock_guard lock(Mutex);
    return Latest->data[0] && Clock::now() - LatestAt < timeout;
}

void TCameraSource::Render(TPicture& picture, int width, int height, const TSourceTime&) {
    const auto timeout = std::chrono::duration<double>(Settings.TimeoutSeconds);
    bool live = false;
    {
        std::lock_guard lock(Mutex);
        av_frame_unref(Showing);
        if (Latest->data[0] && Clock::now() - LatestAt < timeout) live = av_frame_ref(Showing, Latest) >= 0;
    }
    if (live) {
        Scaler = sws_getCachedContext(Scaler, Showing->width, Showing->height,
                                      static_cast<AVPixelFormat>(Showing->format), width, height,
                                      AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (Scaler) {
            picture.Resize(width, height);
            uint8_t* planes[4] = {picture.Y.data(), picture.U.data(), picture.V.data(), nullptr};
            const int strides[4] = {width, picture.ChromaWidth(), picture.ChromaWidth(), 0};
            const int rows = sws_scale(Scaler, Showing->data, Showing->linesize, 0, Showing->height, planes, strides);
            av_frame_unref(Showing);
            if (rows > 0) return;
        }
    }
    av_frame_unref(Showing);
    DrawNoSignal(picture, width, height);
}

}  // namespace talvane::board
