#include "net/web/TMp4Fragments.h"

#include <cstdio>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace talvane::net::web {
namespace {

constexpr int IoBufferBytes = 64 * 1024;
constexpr uint64_t TimeMask = (uint64_t{1} << 33) - 1;  // the 33-bit 90 kHz clock
constexpr int64_t FrameStep = 90'000 / 25;              // a gap or jump back counts as one frame
constexpr int64_t LongestStep = 10 * 90'000;

// The NAL units of an Annex B byte stream: start and length of each.
std::vector<std::pair<size_t, size_t>> NalUnits(const std::vector<uint8_t>& data) {
    std::vector<std::pair<size_t, size_t>> units;
    size_t at = 0;
    size_t start = std::string::npos;
    while (at + 3 <= data.size()) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = at;
                while (end > start && data[end - 1] == 0) --end;
                units.emplace_back(start, end - start);
            }
            at += 3;
            start = at;
        } else {
            ++at;
        }
    }
    if (start != std::string::npos && start < data.size()) units.emplace_back(start, data.size() - start);
    return units;
}

// Signed difference of two 33-bit time stamps.
int64_t TimeDelta(uint64_t later, uint64_t earlier) {
    int64_t delta = static_cast<int64_t>((later - earlier) & TimeMask);
    if (delta >= static_cast<int64_t>(uint64_t{1} << 32)) delta -= static_cast<int64_t>(uint64_t{1} << 33);
    return delta;
}

}  // namespace

struct TMp4Fragments::TMuxer {
    AVFormatContext* Format = nullptr;
    AVIOContext* Io = nullptr;
    AVPacket* Packet = nullptr;
    std::vector<uint8_t> Written;

    static int Write(void* opaque, uint8_t* data, int length) {
        auto* self = static_cast<TMuxer*>(opaque);
        self->Written.insert(self->Written.end(), data, data + length);
        return length;
    }

    ~TMuxer() {
        if (Format) {
            Format->pb = nullptr;
            avformat_free_context(Format);
        }
        if (Io) av_freep(&Io->buffer);
        avio_context_free(&Io);
        av_packet_free(&Packet);
    }
};

TMp4Fragments::TMp4Fragments() = default;
TMp4Fragments::~TMp4Fragments() = default;

bool TMp4Fragments::Start(const TVideoUnit& key) {
    // The SPS and PPS, with their start codes, are the muxer's extradata.
    std::vector<uint8_t> extradata;
    const uint8_t* sps = nullptr;
    size_t spsLength = 0;
    bool havePps = false;
    for (const auto& [start, length] : NalUnits(key.Data)) {
        if (length == 0) continue;
        const int type = key.Data[start] & 0x1F;
        if (type != 7 && type != 8) continue;
        if (type == 7 && !sps) {
            sps = key.Data.data() + start;
            spsLength = length;
        }
        havePps = havePps || type == 8;
        extradata.insert(extradata.end(), {0, 0, 0, 1});
        extradata.insert(extradata.end(), key.Data.begin() + static_cast<std::ptrdiff_t>(start),
                         key.Data.begin() + static_cast<std::ptrdiff_t>(start + length));
    }
    if (!sps || spsLength < 4 || !havePps) return false;
    char codec[16];
    std::snprintf(codec, sizeof codec, "avc1.%02X%02X%02X", sps[1], sps[2], sps[3]);

    // The picture size, from the SPS through libavcodec's parser.
    {
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(nullptr);
        if (parser && context) {
            parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
            uint8_t* out = nullptr;
            int outLength = 0;
            av_parser_parse2(parser, context, &out, &outLength, key.Data.data(), static_cast<int>(key.Data.size()),
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            PictureWidth = parser->width;
            PictureHeight = parser->height;
        }
        av_parser_close(parser);
        avcodec_free_context(&context);
    }
    if (PictureWidth <= 0 || PictureHeight <= 0) return false;

    auto muxer = std::make_unique<TMuxer>();
    if (avformat_alloc_output_context2(&muxer->Format, nullptr, "mp4", nullptr) < 0 || !muxer->Format) return false;
    auto* buffer = static_cast<uint8_t*>(av_malloc(IoBufferBytes));
    if (!buffer) return false;
    muxer->Io = avio_alloc_context(buffer, IoBufferBytes, 1, muxer.get(), nullptr, &TMuxer::Write, nullptr);
    if (!muxer->Io) {
        av_free(buffer);
        return false;
    }
    muxer->Format->pb = muxer->Io;
    muxer->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(muxer->Format, nullptr);
    muxer->Packet = av_packet_alloc();
    if (!stream || !muxer->Packet) return false;
    stream->time_base = {1, 90'000};
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = PictureWidth;
    parameters->height = PictureHeight;
    parameters->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) return false;
    std::memcpy(parameters->extradata, extradata.data(), extradata.size());
    parameters->extradata_size = static_cast<int>(extradata.size());
    AVDictionary* options = nullptr;
    // A fragment per frame, written as soon as the frame is added (below),
    // not when the next one comes: that would hold every frame back by one
    // frame interval on its way to the browser.
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
    const int header = avformat_write_header(muxer->Format, &options);
    av_dict_free(&options);
    if (header < 0) return false;
    avio_flush(muxer->Io);
    Muxer = std::move(muxer);
    Codec = codec;
    HaveLast = false;
    OutDts = 0;
    LastStep = FrameStep;
    return Add(key);
}

bool TMp4Fragments::Add(const TVideoUnit& unit) {
    if (!Muxer) return false;
    if (HaveLast) {
        int64_t step = TimeDelta(unit.Dts, LastDts);
        if (step <= 0 || step > LongestStep) step = FrameStep;
        OutDts += step;
        LastStep = step;
    }
    HaveLast = true;
    LastDts = unit.Dts;
    int64_t offset = TimeDelta(unit.Pts, unit.Dts);
    if (offset < 0 || offset > LongestStep) offset = 0;

    AVPacket* packet = Muxer->Packet;
    av_packet_unref(packet);
    if (av_new_packet(packet, static_cast<int>(unit.Data.size())) < 0) return false;
    std::memcpy(packet->data, unit.Data.data(), unit.Data.size());
    packet->stream_index = 0;
    packet->dts = OutDts;
    packet->pts = OutDts + offset;
    // The frame's own length is not known before the next one comes: it is
    // taken to be the step that led to it. The muxer starts the next frame
    // where this one's guessed length ends, so a guess that was off makes
    // one frame a little longer or shorter, never a gap or an overlap.
    packet->duration = LastStep;
    if (unit.Key) packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(packet, AVRational{1, 90'000}, Muxer->Format->streams[0]->time_base);
    if (av_write_frame(Muxer->Format, packet) < 0) return false;
    const int flushed = av_write_frame(Muxer->Format, nullptr);
    avio_flush(Muxer->Io);
    return flushed >= 0;
}

std::vector<uint8_t> TMp4Fragments::Take() {
    if (!Muxer) return {};
    return std::exchange(Muxer->Written, {});
}

}  // namespace talvane::net::web
