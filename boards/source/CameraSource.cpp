#include "CameraSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "BoardAudio.h"
#include "FileInput.h"
#include "NoSignal.h"
#include "ProbedPackets.h"
#include "SoundResampler.h"

namespace talvane::board {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double FirstRetrySeconds = 1;
constexpr double LastRetrySeconds = 30;
// For this long after a loss the camera is tried four times a second: most
// cameras that go away come back soon (a restart, a switch port), and a
// return should show within a couple of seconds, not wait for a back-off
// that grew while it was away. A refused try costs next to nothing.
constexpr double QuickRetryWindowSeconds = 30;
constexpr double QuickRetrySeconds = 0.25;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// Set on a camera thread while it repeats a try that failed the same way
// before: libavformat's own lines about it are not said again.
thread_local bool QuietOpen = false;

void RedactingLog(void* object, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level() || QuietOpen) return;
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
struct TFilterFree {
    void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};
struct TDictionaryFree {
    AVDictionary* Entries = nullptr;
    ~TDictionaryFree() { av_dict_free(&Entries); }
};

// The codec of a copyable video stream, or nothing.
std::optional<coded::TVideoCodec> CopyableCodec(AVCodecID id) {
    if (id == AV_CODEC_ID_H264) return coded::TVideoCodec::H264;
    if (id == AV_CODEC_ID_HEVC) return coded::TVideoCodec::H265;
    return std::nullopt;
}

// Extradata in the MP4 form (avcC / hvcC) rather than Annex B.
bool IsMp4Extradata(const AVCodecParameters& parameters) {
    return parameters.extradata_size > 0 && parameters.extradata[0] == 1;
}

// The 7-byte ADTS header of an AAC frame of `payloadBytes`, from the
// stream's AudioSpecificConfig (or its parameters when it has none).
std::vector<uint8_t> AdtsHeader(const AVCodecParameters& parameters, size_t payloadBytes) {
    int objectType = parameters.profile >= 0 ? parameters.profile + 1 : 2;
    int rateIndex = -1;
    int channels = parameters.ch_layout.nb_channels;
    if (parameters.extradata_size >= 2) {
        const uint8_t* e = parameters.extradata;
        objectType = e[0] >> 3;
        rateIndex = ((e[0] & 0x7) << 1) | (e[1] >> 7);
        channels = (e[1] >> 3) & 0xF;
    }
    if (rateIndex < 0 || rateIndex > 12) {
        static constexpr int Rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
        rateIndex = 4;
        for (int i = 0; i < 13; ++i)
            if (Rates[i] == parameters.sample_rate) rateIndex = i;
    }
    const size_t length = payloadBytes + 7;
    return {0xFF,
            0xF1,  // MPEG-4, layer 0, no CRC
            static_cast<uint8_t>(((std::clamp(objectType, 1, 4) - 1) << 6) | (rateIndex << 2) | ((channels >> 2) & 1)),
            static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3)),
            static_cast<uint8_t>((length >> 3) & 0xFF),
            static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
            0xFC};
}

std::optional<int64_t> Ticks(int64_t value, AVRational timeBase) {
    if (value == AV_NOPTS_VALUE) return std::nullopt;
    return av_rescale_q(value, timeBase, AVRational{1, 90000});
}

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

void TCameraSource::ReportFailure(const std::string& what) {
    if (QuickTries && what == LastFailure) return;
    LastFailure = what;
    Report(what);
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
    // The connection ended: no signal from now on, not only after the timeout.
    LastInputNs = 0;
    ConnectionOpen = false;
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

void TCameraSource::SetCopyWanted(bool wanted) {
    CopyWanted = wanted;
    if (wanted) return;
    std::lock_guard lock(Mutex);
    Coded.clear();
    CodedBytes = 0;
    CodedGap = false;
}

void TCameraSource::PublishCoded(TCodedPacket packet) {
    // A few seconds of a busy camera; a channel that does not take them
    // (stopped, or far behind) loses the oldest.
    constexpr size_t MaxCodedBytes = 24u << 20;
    constexpr size_t MaxCodedPackets = 1500;
    std::lock_guard lock(Mutex);
    if (std::exchange(CodedGap, false)) packet.AfterGap = true;
    CodedBytes += packet.Bytes.size();
    Coded.push_back(std::move(packet));
    bool dropped = false;
    while (!Coded.empty() && (CodedBytes > MaxCodedBytes || Coded.size() > MaxCodedPackets)) {
        CodedBytes -= Coded.front().Bytes.size();
        Coded.pop_front();
        dropped = true;
    }
    if (dropped) {
        if (Coded.empty()) CodedGap = true;
        else Coded.front().AfterGap = true;
    }
}

void TCameraSource::TakeCoded(std::vector<TCodedPacket>& packets) {
    std::lock_guard lock(Mutex);
    for (auto& packet : Coded) packets.push_back(std::move(packet));
    Coded.clear();
    CodedBytes = 0;
}

TCodedFormat TCameraSource::CodedFormat() const {
    std::lock_guard lock(Mutex);
    return Format;
}

void TCameraSource::SetDecodeWanted(bool wanted) { DecodeWanted = wanted; }

bool TCameraSource::HasSignal() const {
    const int64_t last = LastInputNs.load();
    return last != 0 && NowNs() - last < static_cast<int64_t>(Settings.TimeoutSeconds * 1e9);
}

bool TCameraSource::HasPicture() const {
    std::lock_guard lock(Mutex);
    return Latest->data[0] && Clock::now() - LatestAt < std::chrono::duration<double>(Settings.TimeoutSeconds);
}

void TCameraSource::Run(std::stop_token stop) {
    double retrySeconds = FirstRetrySeconds;
    Clock::time_point lostAt = Clock::now();  // since then no connection gave a picture
    while (!stop.stop_requested() && !Stopping) {
        if (ReconnectWanted.exchange(false)) {
            retrySeconds = FirstRetrySeconds;
            lostAt = Clock::now();
        }
        bool gotPicture = false;
        const TEnd end = Session(stop, gotPicture);
        Drop();
        if (stop.stop_requested() || Stopping) break;
        if (ReconnectWanted) continue;  // at once, and the back-off starts over
        // A connection that gave pictures was a healthy one: the loss starts
        // now and the back-off starts over.
        if (gotPicture) {
            retrySeconds = FirstRetrySeconds;
            lostAt = Clock::now();
            QuickTries = false;
            LastFailure.clear();
        }
        if (end == TEnd::Finished) {
            // The end of a file played once: nothing more until a reset.
            Report("end of the file; no signal until the channel is reset");
            std::unique_lock lock(Mutex);
            Wake.wait(lock, [&] { return Stopping.load() || ReconnectWanted.load(); });
            continue;
        }
        // Four times a second early in a loss (said once, not at every try);
        // one that lasts backs off further (1, 2, 4 ... at most 30 s), so a
        // camera gone for good costs little.
        const bool quick = Clock::now() - lostAt < std::chrono::duration<double>(QuickRetryWindowSeconds);
        const double delaySeconds = quick ? QuickRetrySeconds : retrySeconds;
        char delay[32];
        std::snprintf(delay, sizeof delay, "%g", delaySeconds);
        if (!quick || !QuickTries) Report(std::string("no signal; trying again in ") + delay + " s");
        QuickTries = quick;
        if (!Pause(stop, delaySeconds)) break;
        if (!quick) retrySeconds = std::min(retrySeconds * 2, LastRetrySeconds);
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
            ReportFailure("cannot open: " + ErrorText(openError));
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
    QuietOpen = QuickTries && !LastFailure.empty();
    int error = avformat_open_input(&raw, url.c_str(), format, &options.Entries);
    QuietOpen = false;
    if (error < 0) {  // raw is freed by a failed open
        if (!Stopping && !ReconnectWanted) ReportFailure("cannot open: " + ErrorText(error));
        return TEnd::Lost;
    }
    std::unique_ptr<AVFormatContext, TFormatCloser> input(raw);
    ConnectionOpen = true;

    armDeadline(2 * ProbeTime);
    if ((error = avformat_find_stream_info(input.get(), nullptr)) < 0) {
        ReportFailure("cannot read the stream: " + ErrorText(error));
        return TEnd::Lost;
    }
    // What probing read came before this (see ProbedPackets.h).
    const int64_t probedTicks = SteadyTicks();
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

    // What a copy recording needs of this camera: its access units in
    // Annex B with the parameter sets before every key frame, and its AAC
    // frames with ADTS headers.
    const AVCodecParameters& videoParameters = *input->streams[stream]->codecpar;
    const auto copyCodec = CopyableCodec(videoParameters.codec_id);
    std::unique_ptr<AVBSFContext, TFilterFree> toAnnexB;
    std::optional<coded::TParameterSets> parameterSets;
    if (copyCodec) {
        parameterSets.emplace(*copyCodec);
        if (IsMp4Extradata(videoParameters)) {
            const AVBitStreamFilter* filter =
                av_bsf_get_by_name(*copyCodec == coded::TVideoCodec::H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
            AVBSFContext* raw = nullptr;
            if (filter && av_bsf_alloc(filter, &raw) >= 0) {
                toAnnexB.reset(raw);
                if (avcodec_parameters_copy(raw->par_in, &videoParameters) < 0 ||
                    (raw->time_base_in = input->streams[stream]->time_base, av_bsf_init(raw) < 0))
                    toAnnexB.reset();
            }
            if (!toAnnexB) Report("cannot convert the stream for copying");
            else if (toAnnexB->par_out->extradata)
                parameterSets->Learn(toAnnexB->par_out->extradata, size_t(toAnnexB->par_out->extradata_size));
        } else if (videoParameters.extradata) {
            parameterSets->Learn(videoParameters.extradata, size_t(videoParameters.extradata_size));
        }
    }
    const AVCodecParameters* soundParameters = sound >= 0 ? input->streams[sound]->codecpar : nullptr;
    const bool aacSound = soundParameters && soundParameters->codec_id == AV_CODEC_ID_AAC;
    {
        std::lock_guard lock(Mutex);
        Format.Known = true;
        Format.Copyable = copyCodec && (toAnnexB || !IsMp4Extradata(videoParameters));
        Format.Codec = copyCodec.value_or(coded::TVideoCodec::Mpeg4);
        Format.Width = videoParameters.width;
        Format.Height = videoParameters.height;
        Format.AacSound = aacSound;
    }
    const bool copyable = copyCodec && (toAnnexB || !IsMp4Extradata(videoParameters));
    // The frame step the stream names, when it is a camera's (1 to 120 a
    // second).
    const AVRational rate = av_guess_frame_rate(input.get(), input->streams[stream], nullptr);
    std::optional<int64_t> frameTicks;
    if (rate.num > 0 && rate.den > 0 && av_cmp_q(rate, {1, 1}) >= 0 && av_cmp_q(rate, {120, 1}) <= 0)
        frameTicks = av_rescale(90000, rate.den, rate.num);
    // A new connection starts wherever the camera is in its stream.
    CopyTime.Restart(/*measureGap=*/true, frameTicks);
    {
        std::lock_guard lock(Mutex);
        CodedGap = true;
    }

    std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVPacket, TPacketFree> converted(av_packet_alloc());
    std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc());
    if (!packet || !converted || !frame) return TEnd::Lost;

    const AVRational timeBase = input->streams[stream]->time_base;
    const AVRational soundTimeBase = sound >= 0 ? input->streams[sound]->time_base : AVRational{1, 1};
    const bool paced = Input.Kind == TCameraKind::File;
    // Files play at their own rate: frame time t is handed on at Base + t.
    bool haveBase = false;
    Clock::time_point base;
    double lastSeconds = 0;
    auto lastPicture = Clock::now();
    bool reported = false;
    bool pictureSinceStart = false;  // of the file, for the loop

    double decodeShare = 0;  // decoding time per picture / frame time, averaged
    bool keyFramesOnly = false;
    bool reportedKeyFramesOnly = false;
    Clock::time_point keyFramesOnlySince;

    // `arrivalTicks`: when the packet came from the camera.
    auto copyVideo = [&](const AVPacket& in, int64_t arrivalTicks) {
        const auto pts = Ticks(in.pts, timeBase);
        const auto dts = Ticks(in.dts, timeBase);
        TCodedPacket out;
        out.Bytes = parameterSets->Complete(in.data, size_t(in.size));
        out.Key = coded::IsKeyAccessUnit(*copyCodec, out.Bytes.data(), out.Bytes.size());
        CopyTime.Video(pts, dts, arrivalTicks, out.Pts, out.Dts);
        PublishCoded(std::move(out));
        // A copied picture tells that the camera is there, decoded or not
        // (a decoder gives its first picture only some packets later).
        LastInputNs = NowNs();
    };

    // A file is read at its own pace: its packets come when they are handed
    // on. What a live input's probing read is dated by the camera's times.
    TProbedPackets probed;
    if (!paced) {
        armDeadline();
        probed.Take(input.get(), probedTicks, frameTicks.value_or(3600));  // else 25 fps
    }

    while (!stop.stop_requested() && !Stopping && !ReconnectWanted) {
        int64_t arrivalTicks = 0;
        if (!probed.Next(packet.get(), arrivalTicks, error)) {
            if (error == 0) {
                armDeadline();
                error = av_read_frame(input.get(), packet.get());
            }
            arrivalTicks = SteadyTicks();
        }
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
            if (toAnnexB) av_bsf_flush(toAnnexB.get());
            CopyTime.Restart(/*measureGap=*/false);
            haveBase = false;
            continue;
        }
        if (error == AVERROR_EOF && paced) return TEnd::Finished;
        if (error < 0) {
            if (!Stopping && !ReconnectWanted) Report("lost: " + ErrorText(error));
            return TEnd::Lost;
        }
        const bool copying = CopyWanted.load(std::memory_order_relaxed);
        if (packet->stream_index == sound) {
            if (copying && aacSound) {
                // Copied as it came; decoded only for a recording that
                // encodes its sound.
                int64_t pts = 0;
                if (CopyTime.Audio(Ticks(packet->pts, soundTimeBase), arrivalTicks, pts)) {
                    TCodedPacket out;
                    out.Audio = true;
                    const bool adts = packet->size >= 2 && packet->data[0] == 0xFF && (packet->data[1] & 0xF0) == 0xF0;
                    if (!adts) out.Bytes = AdtsHeader(*soundParameters, size_t(packet->size));
                    out.Bytes.insert(out.Bytes.end(), packet->data, packet->data + packet->size);
                    out.Pts = out.Dts = pts;
                    PublishCoded(std::move(out));
                }
            } else if (avcodec_send_packet(soundDecoder.get(), packet.get()) >= 0) {
                while (avcodec_receive_frame(soundDecoder.get(), frame.get()) >= 0) {
                    if (resampler.Convert(*frame, resampled) && !resampled.empty())
                        PublishSound(resampled.data(), resampled.size());
                    av_frame_unref(frame.get());
                }
            }
        }
        if (packet->stream_index == stream) {
            if (paced) {
                const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                const double seconds = pts == AV_NOPTS_VALUE ? lastSeconds : pts * av_q2d(timeBase);
                // A first frame, a jump back (the loop) or far ahead: the
                // clock starts again here.
                // (Presentation times of B frames run back a little.)
                if (!haveBase || seconds < lastSeconds - 1 || seconds - lastSeconds > 2) {
                    base = Clock::now() -
                           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
                    haveBase = true;
                    lastSeconds = seconds;
                }
                lastSeconds = std::max(lastSeconds, seconds);
                std::unique_lock lock(Mutex);
                Wake.wait_until(
                    lock, base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                    [&] { return stop.stop_requested() || Stopping.load() || ReconnectWanted.load(); });
                arrivalTicks = SteadyTicks();
            }
            if (copying && copyable) {
                if (toAnnexB) {
                    if (av_packet_ref(converted.get(), packet.get()) >= 0 &&
                        av_bsf_send_packet(toAnnexB.get(), converted.get()) >= 0) {
                        while (av_bsf_receive_packet(toAnnexB.get(), converted.get()) >= 0) {
                            copyVideo(*converted, arrivalTicks);
                            av_packet_unref(converted.get());
                        }
                    }
                    av_packet_unref(converted.get());
                } else {
                    copyVideo(*packet, arrivalTicks);
                }
            }
            // While copying, decoding must never hold up the reading (the
            // recording): where the decoder needs more than 80 % of the
            // camera's frame time per picture, only key frames are decoded
            // (the pane and motion then follow at the key-frame rate), and a
            // full decode is tried again at a key frame every 10 s.
            const bool keyPacket = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (keyPacket && keyFramesOnly && Clock::now() - keyFramesOnlySince > std::chrono::seconds(10)) {
                keyFramesOnly = false;
                decodeShare = 0;
            }
            const bool skipDecode = copying && copyable && keyFramesOnly && !keyPacket;
            if (!DecodeWanted.load(std::memory_order_relaxed) || skipDecode) {
                // Only copied: a packet is as good as a picture for telling
                // that the camera is there.
                lastPicture = Clock::now();
                LastInputNs = NowNs();
                pictureSinceStart = true;
                gotPicture = true;
                if (!reported) {
                    Report("picture " + std::to_string(videoParameters.width) + "x" +
                           std::to_string(videoParameters.height) + " " + codec->name);
                    reported = true;
                }
            } else if (const auto decodeStart = Clock::now(); avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
                while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                    if (copying && copyable && !keyFramesOnly) {
                        const double frameSeconds = packet->duration > 0 ? packet->duration * av_q2d(timeBase) : 0.04;
                        const double spent = std::chrono::duration<double>(Clock::now() - decodeStart).count();
                        decodeShare = 0.9 * decodeShare + 0.1 * spent / std::max(frameSeconds, 0.001);
                        if (decodeShare > 0.8) {
                            keyFramesOnly = true;
                            keyFramesOnlySince = Clock::now();
                            if (!reportedKeyFramesOnly)
                                Report("decoding cannot keep up with the camera: key frames only for the picture");
                            reportedKeyFramesOnly = true;
                        }
                    }
                    if (!reported) {
                        Report("picture " + std::to_string(frame->width) + "x" + std::to_string(frame->height) + " " +
                               codec->name);
                        reported = true;
                    }
                    Publish(frame.get());
                    lastPicture = Clock::now();
                    LastInputNs = NowNs();
                    pictureSinceStart = true;
                    gotPicture = true;
                }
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
