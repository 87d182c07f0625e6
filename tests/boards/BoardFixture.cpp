/*
 * Test helpers that run a simulated capture-board library and check what it produces. TBoardTest
 * writes an ini file into a per-test temp folder and points an environment variable at it before
 * loading the library. It then initialises the DSPs and registers TPacketCollector::Callback,
 * which reads stream data for watched channels and queues the packets under a mutex for waiting
 * tests. Recordings made from those packets can be decoded with libavformat/libavcodec into a
 * TDecodeReport. The rest are helpers: a 24-bit BMP reader, OSD line builders, planar image
 * statistics, a preview surface that records Present calls, and a PTS reader for program-stream
 * packs.
 */
#include "BoardFixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace talvane::boardtest {

// ---------------------------------------------------------------------------
// TPacketCollector

void TPacketCollector::Watch(int channel, TMChannelHandle handle) {
    // Only channels added here are read by Callback; a callback for any other channel is counted
    // and then ignored.
    std::lock_guard lock(Mutex);
    Handles[channel] = handle;
}

// Called by the library with the collector as context. The mutex is held only to look up state and
// to append, not during the delay or the read, so WaitFor and Packets callers are not blocked
// while data is being read.
int32_t TPacketCollector::Callback(int32_t channel, void* context) {
    auto* self = static_cast<TPacketCollector*>(context);
    TMChannelHandle handle = -1;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(self->Mutex);
        ++self->CallCount;
        // ADD_FAILURE records a non-fatal failure, so the packet is still read and stored after
        // it.
        if (self->Forbidden[channel]) ADD_FAILURE() << "stream callback for channel " << channel << " after stop";
        const auto found = self->Handles.find(channel);
        if (found == self->Handles.end()) return 0;
        handle = found->second;
        delay = self->Delay;
    }
    // Sleeping outside the lock lets tests widen the gap between a callback starting and its
    // packet arriving, without stalling waiters.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);

    TReadPacket packet;
    packet.Bytes.resize(TM_MAX_PACKET_BYTES);
    // length is in/out: it passes the buffer capacity in and comes back as the byte count actually
    // written.
    int32_t length = TM_MAX_PACKET_BYTES;
    packet.Result = self->Sdk.MP4Sys_ReadStreamData(handle, packet.Bytes.data(), &length, &packet.Kind);
    // Nothing is stored and no waiter is woken when the read reports no data.
    if (packet.Result == TM_READ_NOTHING) return 0;
    packet.Bytes.resize(static_cast<size_t>(length));
    packet.At = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(self->Mutex);
        self->Received[channel].push_back(std::move(packet));
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once.
    self->Changed.notify_all();
    return 0;
}

// The predicate runs under the lock on the channel's vector at each wake-up; the result is false
// if it still fails at timeout. operator[] creates an empty entry for a channel not yet seen.
bool TPacketCollector::WaitFor(int channel, const std::function<bool(const std::vector<TReadPacket>&)>& predicate,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, timeout, [&] { return predicate(Received[channel]); });
}

bool TPacketCollector::WaitForCount(int channel, size_t count, std::chrono::milliseconds timeout) {
    return WaitFor(channel, [count](const auto& packets) { return packets.size() >= count; }, timeout);
}

std::vector<TReadPacket> TPacketCollector::Packets(int channel) const {
    std::lock_guard lock(Mutex);
    const auto found = Received.find(channel);
    // A copy is returned so the caller can inspect packets without holding the lock.
    return found == Received.end() ? std::vector<TReadPacket>{} : found->second;
}

size_t TPacketCollector::Calls() const {
    std::lock_guard lock(Mutex);
    return CallCount;
}

void TPacketCollector::ForbidCallbacks(int channel) {
    std::lock_guard lock(Mutex);
    // The flag is never cleared, so every later callback for this channel fails the test.
    Forbidden[channel] = true;
}

void TPacketCollector::SetCallbackDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(Mutex);
    Delay = delay;
}

// ---------------------------------------------------------------------------
// TBoardTest

void TBoardTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "simboard-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then names the created directory.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The trailing slash lets paths be built as Folder + name.
    Folder = pattern + "/";
}

void TBoardTest::TearDown() {
    // DeInit runs only if InitDSPs was reached. The Collector, built from *Sdk, is released before
    // Sdk.
    if (Sdk && Initialised) Sdk->MP4Sys_DeInitDSPs();
    Collector.reset();
    Sdk.reset();
    // Cleared so a later test does not pick up this test's config path.
    unsetenv("TALVANE_SIM_CONFIG");
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
}

// The ini must be written and the environment variable set before the SDK object is created and
// loaded. Initialised is set before the DSP-count assertion, so TearDown still deinitialises if
// that assertion returns early. A negative expectedDsps skips the count check.
void TBoardTest::StartBoard(const std::string& ini, int expectedDsps) {
    const std::string path = Folder + "tmSDK.ini";
    std::ofstream(path) << ini;
    setenv("TALVANE_SIM_CONFIG", path.c_str(), 1);
    Sdk = std::make_unique<TTmSdk>(TALVANE_BOARD_LIBRARY);
    ASSERT_TRUE(Sdk->LoadSdk()) << dlerror();
    ASSERT_EQ(Sdk->LoadedPath(), TALVANE_BOARD_LIBRARY);
    Collector = std::make_unique<TPacketCollector>(*Sdk);
    const int32_t dsps = Sdk->MP4Sys_InitDSPs();
    Initialised = true;
    if (expectedDsps >= 0) {
        ASSERT_EQ(dsps, expectedDsps);
    }
    ASSERT_EQ(Sdk->MP4Sys_RegisterStreamReadCallback(&TPacketCollector::Callback, Collector.get()), 0);
}

TMChannelHandle TBoardTest::OpenChannel(int channel) {
    // A negative handle is reported and returned without watching or configuring the channel.
    // Otherwise the channel is watched before configuration, and each setter uses EXPECT so a
    // failing call does not stop the rest from running.
    const TMChannelHandle h = Sdk->MP4Sys_ChannelOpen(channel);
    EXPECT_GE(h, 0) << "channel " << channel;
    if (h < 0) return h;
    Collector->Watch(channel, h);
    EXPECT_EQ(Sdk->MP4Sys_SetLanguage(h, 0), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetVideoPara(h, 127, 63, 63, 127), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetOsd(h, 0), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetStreamType(h, 1), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetEncoderPictureFormat(h, 0), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetVideoStandard(h, TM_STANDARD_PAL), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetDefaultQuant(h, 15, 15, 20), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetIBPMode(h, 25, 2, 1, 25), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetupBitrateControl(h, 0, 0), 0);
    return h;
}

// Packet bytes are written back to back in the given order, followed by a fixed four-byte trailer;
// the returned path is inside the temp folder.
std::string TBoardTest::WriteRecording(const std::vector<TReadPacket>& packets, const std::string& name) {
    const std::string path = Folder + name;
    std::ofstream file(path, std::ios::binary);
    for (const auto& packet : packets)
        file.write(reinterpret_cast<const char*>(packet.Bytes.data()), static_cast<std::streamsize>(packet.Bytes.size()));
    const uint8_t endMark[4] = {0x02, 0x00, 0x00, 0x00};
    file.write(reinterpret_cast<const char*>(endMark), 4);
    return path;
}

// ---------------------------------------------------------------------------
// Decoding a recording with libavformat and libavcodec

TDecodeReport DecodeRecording(const std::string& path) {
    // When open fails, the report comes back with Opened false and every other field at its
    // default. If several streams share a type, the loop keeps the last one. Slot 0 of decoders is
    // video and slot 1 is audio. A slot with no decoder, or whose open failed, stays null and its
    // packets are skipped.
    TDecodeReport report;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return report;
    report.Opened = true;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return report;
    }
    int video = -1;
    int audio = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++report.VideoStreams;
            video = static_cast<int>(i);
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++report.AudioStreams;
            audio = static_cast<int>(i);
        }
    }
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    const int streams[2] = {video, audio};
    for (int k = 0; k < 2; ++k) {
        if (streams[k] < 0) continue;
        const AVCodecParameters* parameters = format->streams[streams[k]]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec) continue;
        if (k == 0) report.CodecName = codec->name;
        decoders[k] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[k], parameters);
        if (avcodec_open2(decoders[k], codec, nullptr) < 0) avcodec_free_context(&decoders[k]);
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // drain takes every frame the decoder has ready. A key frame is recorded by its index in
    // decode order (Frames before the increment), and Width and Height end up as those of the last
    // video frame.
    auto drain = [&](int k) {
        while (avcodec_receive_frame(decoders[k], frame) == 0) {
            if (k == 0) {
                if (frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I) report.KeyFrames.push_back(report.Frames);
                report.Width = frame->width;
                report.Height = frame->height;
                ++report.Frames;
            } else {
                ++report.AudioFrames;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        for (int k = 0; k < 2; ++k) {
            if (packet->stream_index == streams[k] && decoders[k]) {
                // A rejected packet is counted, and the decoder is still drained of any frames
                // already buffered.
                if (avcodec_send_packet(decoders[k], packet) < 0) ++report.DecodeErrors;
                drain(k);
            }
        }
        av_packet_unref(packet);
    }
    for (int k = 0; k < 2; ++k) {
        if (!decoders[k]) continue;
        // A null packet puts the decoder into flush mode, so the drain that follows returns its
        // buffered frames.
        avcodec_send_packet(decoders[k], nullptr);
        drain(k);
        avcodec_free_context(&decoders[k]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return report;
}

// ---------------------------------------------------------------------------
// BMP

TBitmap ReadBitmap(const std::string& path) {
    TBitmap bitmap;
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // 54 bytes is the 14-byte file header plus a 40-byte info header. On every early return Valid
    // stays false, though size fields read so far are kept.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return bitmap;
    auto le32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    auto le16 = [&](size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
    bitmap.FileSize = static_cast<uint32_t>(bytes.size());
    bitmap.DeclaredSize = le32(2);
    const uint32_t offset = le32(10);
    const uint32_t infoSize = le32(14);
    bitmap.Width = static_cast<int32_t>(le32(18));
    const auto height = static_cast<int32_t>(le32(22));
    bitmap.Height = std::abs(height);
    bitmap.BitsPerPixel = le16(28);
    // Accepted only with one plane, compression 0, 24 bits per pixel and a positive width.
    if (infoSize < 40 || le16(26) != 1 || le32(30) != 0 || bitmap.BitsPerPixel != 24 || bitmap.Width <= 0) return bitmap;
    // Rows are padded to four bytes: a width of 5 gives 15 bytes, rounded up to 16.
    const size_t rowBytes = (static_cast<size_t>(bitmap.Width) * 3 + 3) & ~size_t(3);
    if (offset + rowBytes * bitmap.Height > bytes.size()) return bitmap;
    bitmap.Rgb.resize(static_cast<size_t>(bitmap.Width) * bitmap.Height * 3);
    for (int y = 0; y < bitmap.Height; ++y) {
        // A positive height means rows are stored bottom-up, so output row 0 comes from the last
        // file row; a negative height means top-down.
        const int fileRow = height > 0 ? bitmap.Height - 1 - y : y;
        const uint8_t* row = &bytes[offset + rowBytes * fileRow];
        for (int x = 0; x < bitmap.Width; ++x) {
            uint8_t* out = &bitmap.Rgb[(static_cast<size_t>(y) * bitmap.Width + x) * 3];
            // Pixels are stored blue, green, red, so the bytes are reversed into RGB order.
            out[0] = row[x * 3 + 2];
            out[1] = row[x * 3 + 1];
            out[2] = row[x * 3 + 0];
        }
    }
    bitmap.Valid = true;
    return bitmap;
}

// ---------------------------------------------------------------------------
// OSD lines and image statistics

std::vector<uint16_t> ChannelNumberLine(int channel) {
    // Two fixed leading values, then the ASCII digits of channel+1, then a zero terminator;
    // channel 0 gives {8, 22, '1', 0}.
    std::vector<uint16_t> line = {8, 22};
    for (char c : std::to_string(channel + 1)) line.push_back(static_cast<uint16_t>(c));
    line.push_back(0);
    return line;
}

std::vector<uint16_t> DateTimeLine() {
    return {8, 5, 0x9000, 0x2D, 0x9003, 0x2D, 0x9004, 0x20, 0x9007, 0x3A, 0x9009, 0x3A, 0x900A, 0};
}

// Expects a planar layout: width*height luma bytes, then two chroma planes of pixels/2 bytes each.
// For 4x2 that is 8 luma, 4 U and 4 V bytes. Chroma values are centred on 128 before averaging.
TImageStats MeasureImage(const std::vector<uint8_t>& image, int width, int height) {
    TImageStats stats;
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t chroma = pixels / 2;
    double luma = 0, spread = 0, u = 0, v = 0;
    for (size_t i = 0; i < pixels; ++i) luma += image[i];
    for (size_t i = 0; i < chroma; ++i) {
        const int cu = image[pixels + i] - 128;
        const int cv = image[pixels + chroma + i] - 128;
        spread += std::abs(cu) + std::abs(cv);
        u += cu;
        v += cv;
    }
    stats.MeanLuma = luma / pixels;
    stats.ChromaSpread = spread / chroma;
    stats.MeanU = u / chroma;
    stats.MeanV = v / chroma;
    return stats;
}

}  // namespace talvane::boardtest

namespace talvane::boardtest {

// Present is reached through Table with this object as its context.
TRecordingSurface::TRecordingSurface() {
    Table.Context = this;
    Table.Present = &TRecordingSurface::Present;
}

// Each pixel's top byte is checked over the whole width×height, using the byte stride to step
// between rows. The scan runs before the lock is taken. Opaque is ANDed across all presents, so
// one non-opaque frame keeps AllOpaque false from then on.
void TRecordingSurface::Present(void* context, TMChannelHandle, const TMRect* rect, const uint32_t* pixels,
                                int32_t width, int32_t height, int32_t strideBytes) {
    auto* self = static_cast<TRecordingSurface*>(context);
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * strideBytes);
        for (int x = 0; x < width; ++x) opaque = opaque && (row[x] >> 24) == 0xFF;
    }
    {
        std::lock_guard lock(self->Mutex);
        if (self->Forbidden) ADD_FAILURE() << "Present after the preview was stopped";
        ++self->Count;
        self->Rect = *rect;
        self->Width = width;
        self->Height = height;
        self->FirstPixel = pixels[0];
        self->Opaque = self->Opaque && opaque;
    }
    self->Changed.notify_all();
}

size_t TRecordingSurface::Presents() const {
    std::lock_guard lock(Mutex);
    return Count;
}

TMRect TRecordingSurface::LastRect() const {
    std::lock_guard lock(Mutex);
    return Rect;
}

int TRecordingSurface::LastWidth() const {
    std::lock_guard lock(Mutex);
    return Width;
}

int TRecordingSurface::LastHeight() const {
    std::lock_guard lock(Mutex);
    return Height;
}

uint32_t TRecordingSurface::LastFirstPixel() const {
    std::lock_guard lock(Mutex);
    return FirstPixel;
}

bool TRecordingSurface::AllOpaque() const {
    std::lock_guard lock(Mutex);
    return Opaque;
}

bool TRecordingSurface::WaitForPresents(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(Mutex);
    // Returns false if fewer than count presents have arrived by the timeout.
    return Changed.wait_for(lock, timeout, [&] { return Count >= count; });
}

void TRecordingSurface::Forbid() {
    std::lock_guard lock(Mutex);
    Forbidden = true;
}

// Reads the PTS from a pack that starts with a 0xBA pack header. The PES header begins after the
// 14-byte pack header plus the stuffing count in the low three bits of byte 13, so 0xF8 there
// gives pes = 14. It returns false, leaving pts unchanged, when the stream id is below 0xC0 or the
// PTS flag is clear. The 33-bit value is rebuilt from five bytes by dropping their marker bits.
bool PacketPts(const TReadPacket& packet, uint64_t& pts) {
    const auto& b = packet.Bytes;
    if (b.size() < 14 + 14 || b[3] != 0xBA) return false;
    const size_t pes = 14 + (b[13] & 7);
    if (b[pes + 3] < 0xC0 || (b[pes + 7] & 0x80) == 0) return false;
    const uint8_t* p = &b[pes + 9];
    pts = (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
          uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
    return true;
}

}  // namespace talvane::boardtest
