// The live video's fragmented MP4 from real H.264 access units (encoded
// here by libx264 through libavcodec, Annex B with the SPS and PPS in the
// key frame): every unit's fragment is there as soon as the unit is added,
// not held until the next one comes, and read back the stream keeps every
// frame with the camera's steps between them.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "net/web/TMp4Fragments.h"
#include "tests/web/MovingBar.h"

namespace talvane::net::web {
namespace {

using TBytes = std::vector<uint8_t>;

// `frames` units of a 176x144 picture with a moving bar, a key frame
// first, `step` 90 kHz ticks apart.
std::vector<TVideoUnit> EncodeUnits(int frames, int64_t step) {
    std::vector<TVideoUnit> units;
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        ADD_FAILURE() << "libavcodec has no libx264";
        return units;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = 176;
    context->height = 144;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 90'000};
    context->gop_size = 25;
    context->max_b_frames = 0;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    EXPECT_EQ(avcodec_open2(context, codec, &options), 0);
    av_dict_free(&options);
    AVFrame* frame = av_frame_alloc();
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    AVPacket* packet = av_packet_alloc();
    const auto take = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            TVideoUnit unit;
            unit.Sequence = units.size() + 1;
            unit.Key = packet->flags & AV_PKT_FLAG_KEY;
            unit.Pts = static_cast<uint64_t>(packet->pts);
            unit.Dts = static_cast<uint64_t>(packet->dts);
            unit.Data.assign(packet->data, packet->data + packet->size);
            units.push_back(std::move(unit));
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(av_frame_make_writable(frame), 0);
        talvane::test::PaintMovingBar(frame, i * 7 % 176);
        frame->pts = 90'000 + i * step;
        EXPECT_EQ(avcodec_send_frame(context, frame), 0);
        take();
    }
    EXPECT_EQ(avcodec_send_frame(context, nullptr), 0);
    take();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return units;
}

// The types of the top-level boxes in `bytes`.
std::vector<std::string> Boxes(const TBytes& bytes) {
    std::vector<std::string> types;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
                              bytes[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        if (size < 8) break;
        at += size;
    }
    if (at != bytes.size()) types.emplace_back("(cut)");
    return types;
}

struct TReadPacket {
    int64_t Dts;
};

// The packets of an MP4 file as libavformat reads them, times in 90 kHz.
std::vector<TReadPacket> ReadPackets(const std::string& path) {
    std::vector<TReadPacket> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "libavformat cannot open " << path;
        return packets;
    }
    EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVRational base = format->streams[packet->stream_index]->time_base;
        packets.push_back({av_rescale_q(packet->dts, base, AVRational{1, 90'000})});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

struct TStepCase {
    const char* Name;
    int64_t Step;  // 90 kHz ticks between two frames
};

void PrintTo(const TStepCase& c, std::ostream* out) { *out << c.Name; }

class Mp4Fragments : public testing::TestWithParam<TStepCase> {};

TEST_P(Mp4Fragments, EachFrameIsSentWhenItIsAddedAndKeepsItsStep) {
    const TStepCase& c = GetParam();
    const std::vector<TVideoUnit> units = EncodeUnits(12, c.Step);
    ASSERT_EQ(units.size(), 12u);
    ASSERT_TRUE(units[0].Key);
    TMp4Fragments muxer;
    ASSERT_TRUE(muxer.Start(units[0]));
    EXPECT_EQ(muxer.Width(), 176);
    EXPECT_EQ(muxer.Height(), 144);
    TBytes all = muxer.Take();
    const std::vector<std::string> head{"ftyp", "moov", "moof", "mdat"};
    EXPECT_EQ(Boxes(all), head) << "the key frame's fragment comes with the init segment";
    for (size_t i = 1; i < units.size(); ++i) {
        ASSERT_TRUE(muxer.Add(units[i])) << i;
        const TBytes bytes = muxer.Take();
        const std::vector<std::string> fragment{"moof", "mdat"};
        EXPECT_EQ(Boxes(bytes), fragment) << "unit " << i;
        all.insert(all.end(), bytes.begin(), bytes.end());
    }

    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("talvane-fragments-" + std::to_string(::getpid()) + "-" + c.Name + ".mp4");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    const std::vector<TReadPacket> read = ReadPackets(path.string());
    std::filesystem::remove(path);
    ASSERT_EQ(read.size(), units.size());
    for (size_t i = 1; i < read.size(); ++i) {
        // The first frame's length is a guess (one 25 fps frame), which
        // may make the second's length odd; from then on every frame is the
        // camera's own step long, give or take the rounding to the muxer's
        // time scale.
        if (i >= 3) {
            EXPECT_NEAR(read[i].Dts - read[i - 1].Dts, c.Step, 2) << i;
        }
        EXPECT_GT(read[i].Dts, read[i - 1].Dts) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp4Fragments,
                         testing::Values(TStepCase{"fps25", 3600}, TStepCase{"fps30", 3000}, TStepCase{"fps10", 9000}),
                         [](const testing::TestParamInfo<TStepCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::net::web
