#include "player/decode/TRecordingInput.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "player/decode/TChannelDecoder.h"

namespace talvane::player {
namespace {

constexpr int IoBufferBytes = 64 * 1024;

// libavformat asks this between its reads: a stop request ends a long probe
// or read of a damaged file at once.
int StopRequested(void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; }

}  // namespace

std::unique_ptr<TRecordingInput> TRecordingInput::Open(const std::string& path, uint64_t offset,
                                                       std::stop_token stop) {
    std::unique_ptr<TRecordingInput> input(new TRecordingInput);
    input->Stop = stop;
    input->File = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input->File < 0) return nullptr;
    auto* buffer = static_cast<uint8_t*>(av_malloc(IoBufferBytes));
    if (!buffer) return nullptr;
    input->Io = avio_alloc_context(buffer, IoBufferBytes, 0, input.get(), &Read, nullptr, &SeekTo);
    if (!input->Io) {
        av_free(buffer);
        return nullptr;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return nullptr;
    raw->pb = input->Io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->interrupt_callback.callback = &StopRequested;
    raw->interrupt_callback.opaque = &input->Stop;
    const AVInputFormat* mpeg = av_find_input_format("mpeg");
    if (avformat_open_input(&raw, path.c_str(), mpeg, nullptr) < 0) return nullptr;  // frees raw
    input->Demuxer = raw;
    if (avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
    input->VideoStream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (input->VideoStream < 0) return nullptr;
    const AVCodecParameters* parameters = raw->streams[input->VideoStream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return nullptr;
    input->Codec = avcodec_alloc_context3(codec);
    if (!input->Codec || avcodec_parameters_to_context(input->Codec, parameters) < 0) return nullptr;
    // One thread per channel is the design: 16 channels, 16 threads.
    input->Codec->thread_count = 1;
    // The stream's own header says how big a picture is: a damaged or
    // crafted one must not make the decoder allocate gigabytes.
    if (parameters->width > MaxFrameSide || parameters->height > MaxFrameSide ||
        int64_t(parameters->width) * parameters->height > MaxFramePixels)
        return nullptr;
    input->Codec->max_pixels = MaxFramePixels;
    if (avcodec_open2(input->Codec, codec, nullptr) < 0) return nullptr;
    // Stream info probing read ahead (up to the end of a short file); start
    // at the key frame's pack. The byte seek also clears the end seen.
    if (av_seek_frame(raw, -1, int64_t(offset), AVSEEK_FLAG_BYTE) < 0 && offset != 0) return nullptr;
    return input;
}

TRecordingInput::~TRecordingInput() {
    // The decoder, then the demuxer, then the I/O context it read through
    // (custom I/O is not freed by the demuxer), then the file.
    avcodec_free_context(&Codec);
    avformat_close_input(&Demuxer);
    if (Io) {
        av_freep(&Io->buffer);
        avio_context_free(&Io);
    }
    if (File >= 0) ::close(File);
}

bool TRecordingInput::Written() const {
    if (::flock(File, LOCK_SH | LOCK_NB) == 0) {
        (void)::flock(File, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

int TRecordingInput::Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<TRecordingInput*>(opaque);
    bool again = true;
    for (;;) {
        const ssize_t got = ::read(self->File, buffer, size_t(size));
        if (got > 0) return int(got);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (!again) return AVERROR_EOF;
        // When the writer has let go, one more read still takes what it
        // wrote just before.
        again = !self->Stop.stop_requested() && self->AtEnd && self->AtEnd();
    }
}

int64_t TRecordingInput::SeekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<TRecordingInput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(self->File, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(self->File, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace talvane::player
