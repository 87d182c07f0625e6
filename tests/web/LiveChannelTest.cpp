// A channel's live pictures from real MPEG-4 packets (encoded here with
// libavcodec and packed as the boards pack them): a viewer who comes between
// key frames gets a picture without waiting for the next one, viewers share
// the pictures, and one that does not take them holds nothing up; an H.264
// channel's units kept as they came for the video viewers, from the last
// key frame, a viewer that fell behind going on from the next one.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/web/TLiveChannel.h"
#include "tests/web/MovingBar.h"
#include "tests/web/TFfmpegLog.h"

namespace talvane::net::web {
namespace {

using namespace std::chrono_literals;
using TBytes = std::vector<uint8_t>;

constexpr int32_t KindKey = 1;
constexpr int32_t KindP = 2;
constexpr int32_t KindHeader = 0x80;

TBytes PackHeader() {
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

TBytes HeaderPacket() {
    TBytes packet = PackHeader();
    const TBytes map = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x0E, 0xE0, 0xFF, 0x00, 0x00, 0x00, 0x04,
                        0x10, 0xE0, 0x00, 0x00, 0, 0, 0, 0};
    packet.insert(packet.end(), map.begin(), map.end());
    return packet;
}

// One frame in one video PES (split when longer than a PES holds).
TBytes FramePacket(const uint8_t* data, size_t size, uint64_t pts) {
    TBytes packet = PackHeader();
    bool first = true;
    while (size > 0) {
        const size_t part = std::min<size_t>(size, 60000);
        TBytes header = {0x80, static_cast<uint8_t>(first ? 0x80 : 0x00), static_cast<uint8_t>(first ? 5 : 0)};
        if (first)
            header.insert(header.end(), {static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                                         static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                                         static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)});
        const size_t length = header.size() + part;
        const TBytes start = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
        packet.insert(packet.end(), start.begin(), start.end());
        packet.insert(packet.end(), header.begin(), header.end());
        packet.insert(packet.end(), data, data + part);
        data += part;
        size -= part;
        first = false;
    }
    return packet;
}

struct TPacket {
    int32_t Kind;
    TBytes Data;
};

// `frames` packets of a 176x144 picture with a moving bar, a key frame
// every `keyInterval`.
std::vector<TPacket> EncodeFrames(int frames, int keyInterval) {
    std::vector<TPacket> packets;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = 176;
    context->height = 144;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->gop_size = keyInterval;
    context->max_b_frames = 0;
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(av_frame_make_writable(frame), 0);
        talvane::test::PaintMovingBar(frame, i * 5 % 176);
        frame->pts = i;
        frame->pict_type = i % keyInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        EXPECT_EQ(avcodec_send_frame(context, frame), 0);
        while (avcodec_receive_packet(context, packet) == 0) {
            const bool key = packet->flags & AV_PKT_FLAG_KEY;
            packets.push_back({key ? KindKey : KindP,
                               FramePacket(packet->data, static_cast<size_t>(packet->size),
                                           static_cast<uint64_t>(packet->pts) * 3600 + 90000)});
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return packets;
}

bool IsJpeg(const TJpeg& jpeg) {
    return jpeg && jpeg->size() > 4 && (*jpeg)[0] == 0xFF && (*jpeg)[1] == 0xD8 && (*jpeg)[jpeg->size() - 2] == 0xFF &&
           (*jpeg)[jpeg->size() - 1] == 0xD9;
}

void Feed(TLiveChannel& channel, const TPacket& packet) {
    channel.TakePacket(packet.Data.data(), static_cast<int32_t>(packet.Data.size()), packet.Kind);
}

TEST(LiveChannel, AViewerBetweenKeyFramesGetsAPictureAtOnce) {
    const std::vector<TPacket> packets = EncodeFrames(12, 50);
    ASSERT_EQ(packets.size(), 12u);
    ASSERT_EQ(packets[0].Kind, KindKey);
    TLiveChannel channel(25);
    const TBytes header = HeaderPacket();
    channel.TakePacket(header.data(), static_cast<int32_t>(header.size()), KindHeader);
    // Nobody watches while the key frame and some frames after it pass.
    for (size_t i = 0; i < 8; ++i) Feed(channel, packets[i]);
    EXPECT_STREQ(channel.CodecName(), "mpeg4");
    const TLiveChannel::TViewer viewer(channel);
    // The next key frame is far off: the picture comes from the frames kept.
    TLivePicture picture;
    for (size_t i = 8; i < packets.size() && !picture.Jpeg; ++i) {
        Feed(channel, packets[i]);
        picture = channel.WaitPicture(0, 2000ms);
    }
    EXPECT_TRUE(IsJpeg(picture.Jpeg));
}

TEST(LiveChannel, ViewersShareThePicturesAndAnIdleOneHoldsNothing) {
    const std::vector<TPacket> packets = EncodeFrames(100, 25);
    TLiveChannel channel(100);
    const TBytes header = HeaderPacket();
    channel.TakePacket(header.data(), static_cast<int32_t>(header.size()), KindHeader);
    // One viewer that never takes a picture.
    const TLiveChannel::TViewer idle(channel);
    std::atomic<bool> fed{false};
    std::jthread board([&] {
        for (const TPacket& packet : packets) {
            Feed(channel, packet);
            std::this_thread::sleep_for(5ms);
        }
        fed = true;
    });
    std::vector<int> seen(3, 0);
    std::vector<std::jthread> viewers;
    for (size_t v = 0; v < seen.size(); ++v)
        viewers.emplace_back([&, v] {
            const TLiveChannel::TViewer viewer(channel);
            uint64_t sequence = 0;
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < until) {
                const TLivePicture picture = channel.WaitPicture(sequence, 200ms);
                if (picture.Sequence > sequence) {
                    EXPECT_TRUE(IsJpeg(picture.Jpeg));
                    sequence = picture.Sequence;
                    ++seen[v];
                } else if (fed) {
                    break;
                }
            }
        });
    for (auto& viewer : viewers) viewer.join();
    board.join();
    for (size_t v = 0; v < seen.size(); ++v) EXPECT_GE(seen[v], 3) << "viewer " << v;
}

TEST(LiveChannel, PicturesLeaveNoScalerLinesInTheLog) {
    const std::vector<TPacket> packets = EncodeFrames(100, 25);
    const test::TFfmpegLog log;
    TLiveChannel channel(100);
    const TBytes header = HeaderPacket();
    channel.TakePacket(header.data(), static_cast<int32_t>(header.size()), KindHeader);
    const TLiveChannel::TViewer viewer(channel);
    uint64_t sequence = 0;
    int pictures = 0;
    for (const TPacket& packet : packets) {
        Feed(channel, packet);
        // One picture per packet, while the worker keeps up.
        const TLivePicture picture = channel.WaitPicture(sequence, 200ms);
        if (picture.Sequence > sequence) {
            EXPECT_TRUE(IsJpeg(picture.Jpeg));
            sequence = picture.Sequence;
            ++pictures;
        }
    }
    EXPECT_GE(pictures, 20);
    const std::vector<std::string> scaler = log.With("[swscaler");
    EXPECT_TRUE(scaler.empty()) << scaler.size() << " lines for " << pictures << " pictures, the first: " << scaler.front();
}

// A 33-bit time stamp in PES form, after its 4-bit prefix.
void AppendTime(TBytes& out, uint64_t time, uint8_t prefix) {
    out.insert(out.end(), {static_cast<uint8_t>((prefix << 4) | ((time >> 29) & 0x0E) | 1), static_cast<uint8_t>(time >> 22),
                           static_cast<uint8_t>(((time >> 14) & 0xFE) | 1), static_cast<uint8_t>(time >> 7),
                           static_cast<uint8_t>(((time << 1) & 0xFE) | 1)});
}

// One access unit in one video PES with both a PTS and a DTS.
TBytes UnitPacket(const TBytes& data, uint64_t pts, uint64_t dts) {
    TBytes packet = PackHeader();
    TBytes header = {0x80, 0xC0, 10};
    AppendTime(header, pts, 0x3);
    AppendTime(header, dts, 0x1);
    const size_t length = header.size() + data.size();
    packet.insert(packet.end(), {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    packet.insert(packet.end(), header.begin(), header.end());
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

TBytes HeaderPacketOf(uint8_t streamType) {
    TBytes packet = HeaderPacket();
    packet[PackHeader().size() + 12] = streamType;
    return packet;
}

struct TUnitIn {
    bool Key;
    uint64_t Pts;
    uint64_t Dts;
    TBytes Data;
};

void FeedUnit(TLiveChannel& channel, const TUnitIn& unit) {
    const TBytes packet = UnitPacket(unit.Data, unit.Pts, unit.Dts);
    channel.TakePacket(packet.data(), static_cast<int32_t>(packet.size()), unit.Key ? KindKey : KindP);
}

// Waits until the channel has handed out unit `sequence`.
bool WaitSequence(TLiveChannel& channel, uint64_t sequence) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        const auto units = channel.WaitVideo(sequence - 1, 200ms);
        if (!units.empty() && units.back()->Sequence >= sequence) return true;
    }
    return false;
}

TEST(LiveChannel, H264UnitsGoOutAsTheyCameFromTheLastKeyFrame) {
    TLiveChannel channel(5);
    const TBytes header = HeaderPacketOf(0x1B);
    channel.TakePacket(header.data(), static_cast<int32_t>(header.size()), KindHeader);
    // Two groups; the second's key frame shows before the frame decoded
    // ahead of it (PTS above DTS).
    const std::vector<TUnitIn> units = {
        {true, 93600, 90000, {0, 0, 0, 1, 0x67, 0x64, 0, 0x0D, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x65, 1, 2, 3}},
        {false, 97200, 93600, {0, 0, 0, 1, 0x41, 4, 5}},
        {false, 100800, 97200, {0, 0, 0, 1, 0x41, 6, 7, 8}},
        {true, 108000, 100800, {0, 0, 0, 1, 0x65, 9}},
        {false, 104400, 104400, {0, 0, 0, 1, 0x01, 10}},
    };
    for (size_t i = 0; i < 3; ++i) FeedUnit(channel, units[i]);
    EXPECT_STREQ(channel.CodecName(), "h264");
    ASSERT_TRUE(WaitSequence(channel, 3));
    // A new viewer gets the group from its key frame, byte for byte.
    const auto first = channel.WaitVideo(0, 0ms);
    ASSERT_EQ(first.size(), 3u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i]->Key, units[i].Key) << i;
        EXPECT_EQ(first[i]->Pts, units[i].Pts) << i;
        EXPECT_EQ(first[i]->Dts, units[i].Dts) << i;
        EXPECT_EQ(first[i]->Data, units[i].Data) << i;
    }
    for (size_t i = 3; i < units.size(); ++i) FeedUnit(channel, units[i]);
    ASSERT_TRUE(WaitSequence(channel, 5));
    // A viewer that took the first unit only has lost the rest of that
    // group: it goes on from the next key frame.
    const auto behind = channel.WaitVideo(first[0]->Sequence, 0ms);
    ASSERT_EQ(behind.size(), 2u);
    EXPECT_TRUE(behind[0]->Key);
    EXPECT_EQ(behind[0]->Data, units[3].Data);
    EXPECT_EQ(behind[1]->Data, units[4].Data);
    // One up to date gets the next unit only.
    const auto next = channel.WaitVideo(behind[0]->Sequence, 0ms);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0]->Data, units[4].Data);
}

TEST(LiveChannel, Mpeg4UnitsAreNotKeptAsVideo) {
    TLiveChannel channel(5);
    const TBytes header = HeaderPacketOf(0x10);
    channel.TakePacket(header.data(), static_cast<int32_t>(header.size()), KindHeader);
    FeedUnit(channel, {true, 93600, 90000, {0, 0, 1, 0xB0, 1}});
    FeedUnit(channel, {false, 97200, 93600, {0, 0, 1, 0xB6, 2}});
    EXPECT_TRUE(channel.WaitVideo(0, 500ms).empty());
    EXPECT_STREQ(channel.CodecName(), "mpeg4");
}

}  // namespace
}  // namespace talvane::net::web
