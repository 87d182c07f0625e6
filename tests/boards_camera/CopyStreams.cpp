/*
 * Reads H.264 or HEVC access units from a clip and takes apart the board's MPEG program stream
 * packets to compare with them. ForEachPes walks the PES packets after a pack header, and
 * PesPayload and PesTimes read their payload and their 33-bit times through Timestamp.
 * StreamMapEntries scans a header packet for its program stream map. DecodeStrictly decodes a
 * recording's best video and audio streams with error detection raised and counts frames and
 * errors.
 */
#include "CopyStreams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace talvane::boardtest {

std::vector<std::vector<uint8_t>> ReadSourceAccessUnits(const std::string& path) {
    std::vector<std::vector<uint8_t>> units;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return units;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return units;
    }
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVBSFContext* filter = nullptr;
    if (video >= 0) {
        const AVCodecParameters* parameters = format->streams[video]->codecpar;
        // An extradata first byte of 1 marks the MP4 configuration-record form; the matching
        // mp4toannexb filter then rewrites packets to start-code form. If setup fails, the filter
        // is null and packets are copied as read.
        const char* name = parameters->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb";
        if (parameters->extradata_size > 0 && parameters->extradata[0] == 1 &&
            av_bsf_alloc(av_bsf_get_by_name(name), &filter) >= 0) {
            avcodec_parameters_copy(filter->par_in, parameters);
            filter->time_base_in = format->streams[video]->time_base;
            if (av_bsf_init(filter) < 0) av_bsf_free(&filter);
        }
    }
    AVPacket* packet = av_packet_alloc();
    while (video >= 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index != video) {
            av_packet_unref(packet);
            continue;
        }
        if (!filter) {
            units.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
            continue;
        }
        // On success the filter takes the packet's data and leaves the packet empty; on failure
        // the packet is dropped here.
        if (av_bsf_send_packet(filter, packet) < 0) av_packet_unref(packet);
        while (av_bsf_receive_packet(filter, packet) >= 0) {
            units.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_bsf_free(&filter);
    avformat_close_input(&format);
    return units;
}

namespace {

// Calls visit(id, pesStart, length) for each PES of a board packet.
template <typename TVisit>
void ForEachPes(const std::vector<uint8_t>& b, TVisit&& visit) {
    // A pack header is 14 bytes plus the stuffing count held in the low 3 bits of byte 13; only
    // byte 3 of its start code is checked.
    if (b.size() < 14 || b[3] != 0xBA) return;
    size_t at = 14 + (b[13] & 7);
    while (at + 6 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1) {
        // The 16-bit length counts the bytes after itself, so length bytes 0x01 0x2C give 300 + 6
        // = 306. A truncated PES ends the walk.
        const size_t length = 6 + (size_t(b[at + 4]) << 8 | b[at + 5]);
        if (at + length > b.size()) return;
        visit(b[at + 3], at, length);
        at += length;
    }
}

uint64_t Timestamp(const uint8_t* p) {
    // Drops the marker bits from the 5 time bytes and joins 3+8+7+8+7 = 33 bits; the bytes 21 00
    // 01 1C 21 give 28 << 7 | 16 = 3600.
    return (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 | uint64_t(p[3]) << 7 |
           uint64_t(p[4] >> 1);
}

}  // namespace

std::vector<uint8_t> PesPayload(const TReadPacket& packet, uint8_t streamId) {
    std::vector<uint8_t> out;
    const auto& b = packet.Bytes;
    ForEachPes(b, [&](uint8_t id, size_t at, size_t length) {
        if (id != streamId || length < 9) return;
        // Byte 8 is the header data length, so with a PTS only (5 bytes) the payload starts 14
        // bytes into the PES.
        const size_t data = at + 9 + b[at + 8];
        if (data <= at + length) out.insert(out.end(), b.begin() + long(data), b.begin() + long(at + length));
    });
    return out;
}

bool PesTimes(const TReadPacket& packet, uint64_t& pts, uint64_t& dts) {
    bool found = false;
    const auto& b = packet.Bytes;
    ForEachPes(b, [&](uint8_t id, size_t at, size_t length) {
        // Only ids from 0xC0 up with the PTS flag (0x80 of byte 7) count, and only the first such
        // PES. A DTS (flag 0x40) needs 19 bytes. When none is found, pts and dts are left as they
        // were.
        if (found || id < 0xC0 || length < 14 || (b[at + 7] & 0x80) == 0) return;
        pts = Timestamp(&b[at + 9]);
        dts = (b[at + 7] & 0x40) && length >= 19 ? Timestamp(&b[at + 14]) : pts;
        found = true;
    });
    return found;
}

std::vector<std::pair<uint8_t, uint8_t>> StreamMapEntries(const TReadPacket& header) {
    std::vector<std::pair<uint8_t, uint8_t>> entries;
    const auto& b = header.Bytes;
    for (size_t i = 0; i + 16 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != 0xBC) continue;
        // Bytes 8 and 9 give the program info length, which is skipped to reach the elementary
        // stream map length. Each entry is a type, an id and a 2-byte info length; only the first
        // map is read.
        const size_t infoLength = size_t(b[i + 8]) << 8 | b[i + 9];
        size_t at = i + 10 + infoLength;
        const size_t mapLength = size_t(b[at]) << 8 | b[at + 1];
        at += 2;
        const size_t end = at + mapLength;
        while (at + 4 <= end && end <= b.size()) {
            entries.emplace_back(b[at], b[at + 1]);
            at += 4 + (size_t(b[at + 2]) << 8 | b[at + 3]);
        }
        break;
    }
    return entries;
}

TStrictDecode DecodeStrictly(const std::string& path) {
    TStrictDecode report;
    // Sets FFmpeg's log level for the whole process, not just for this call.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return report;
    report.Opened = true;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return report;
    }
    const int streams[2] = {av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                            av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        if (streams[k] < 0) continue;
        const AVCodecParameters* parameters = format->streams[streams[k]]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec) continue;
        (k == 0 ? report.VideoCodec : report.AudioCodec) = codec->name;
        decoders[k] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[k], parameters);
        // AV_EF_EXPLODE makes the decoder fail on bitstream errors instead of hiding them, and
        // CRCCHECK checks embedded CRCs. If opening fails, only the codec name is kept.
        decoders[k]->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK;
        if (avcodec_open2(decoders[k], codec, nullptr) < 0) avcodec_free_context(&decoders[k]);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](int k) {
        int result = 0;
        while ((result = avcodec_receive_frame(decoders[k], frame)) == 0) {
            if (k == 0) {
                report.Width = frame->width;
                report.Height = frame->height;
                ++report.Frames;
                if (frame->decode_error_flags) ++report.Errors;
            } else {
                ++report.AudioFrames;
            }
            av_frame_unref(frame);
        }
        // EAGAIN (needs more input) and EOF (after the flush) are normal ends; any other result
        // counts as an error.
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) ++report.Errors;
    };
    while (av_read_frame(format, packet) >= 0) {
        for (int k = 0; k < 2; ++k) {
            if (packet->stream_index != streams[k] || !decoders[k]) continue;
            if (avcodec_send_packet(decoders[k], packet) < 0) ++report.Errors;
            drain(k);
        }
        av_packet_unref(packet);
    }
    for (int k = 0; k < 2; ++k) {
        if (!decoders[k]) continue;
        avcodec_send_packet(decoders[k], nullptr);
        drain(k);
        avcodec_free_context(&decoders[k]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return report;
}

}  // namespace talvane::boardtest
