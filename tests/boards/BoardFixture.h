// Shared pieces of the simulated board tests: a fixture that writes the
// board's INI into a fresh folder and loads libtmSDK.so through TTmSdk, and a
// stream collector that plays the program's stream callback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "boards/BoardTesting.h"
#include "capture/TTmSdk.h"

namespace talvane::boardtest {

struct TReadPacket {
    int32_t Kind = 0;
    int32_t Result = 0;
    std::vector<uint8_t> Bytes;
    std::chrono::steady_clock::time_point At;
};

// Reads one packet per callback, as the program's stream callback does, and
// keeps them per channel index.
class TPacketCollector {
public:
    explicit TPacketCollector(const TTmSdk& sdk) : Sdk(sdk) {}

    void Watch(int channel, TMChannelHandle handle);
    static int32_t Callback(int32_t channel, void* context);

    // Waits until `predicate` holds for the channel's packets (checked after
    // every packet) or `timeout` passes; true when it held.
    bool WaitFor(int channel, const std::function<bool(const std::vector<TReadPacket>&)>& predicate,
                 std::chrono::milliseconds timeout);
    bool WaitForCount(int channel, size_t count, std::chrono::milliseconds timeout);
    std::vector<TReadPacket> Packets(int channel) const;
    size_t Calls() const;
    // Set, a callback for that channel fails the test (after capture stop).
    void ForbidCallbacks(int channel);
    // Each callback sleeps this long before reading (a slow disk).
    void SetCallbackDelay(std::chrono::milliseconds delay);

private:
    const TTmSdk& Sdk;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::map<int, TMChannelHandle> Handles;
    std::map<int, std::vector<TReadPacket>> Received;
    std::map<int, bool> Forbidden;
    size_t CallCount = 0;
    std::chrono::milliseconds Delay{0};
};

class TBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the INI and loads the library, then MP4Sys_InitDSPs.
    void StartBoard(const std::string& ini, int expectedDsps = -1);
    // Opens a channel with the program's usual set-up and the given
    // overrides (a rate of 0 keeps the standard's).
    TMChannelHandle OpenChannel(int channel);
    // Writes header + packets + end mark to a file; its path.
    std::string WriteRecording(const std::vector<TReadPacket>& packets, const std::string& name);

    std::string Folder;
    std::unique_ptr<TTmSdk> Sdk;
    std::unique_ptr<TPacketCollector> Collector;
    bool Initialised = false;
};

// Decoded facts of a recording file.
struct TDecodeReport {
    bool Opened = false;
    int VideoStreams = 0;
    int AudioStreams = 0;
    int Width = 0;
    int Height = 0;
    int Frames = 0;
    int AudioFrames = 0;
    int DecodeErrors = 0;
    std::vector<int> KeyFrames;  // frame numbers of key frames, in order
    std::string CodecName;
};
TDecodeReport DecodeRecording(const std::string& path);

// Parses a 24-bit BMP file as written by MP4Sys_SaveYUVToBmpFile.
struct TBitmap {
    bool Valid = false;
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
    uint32_t FileSize = 0;
    uint32_t DeclaredSize = 0;
    std::vector<uint8_t> Rgb;  // top-down, 3 bytes per pixel R, G, B
};
TBitmap ReadBitmap(const std::string& path);

// The two OSD lines the program sets: channel number and running date/time.
std::vector<uint16_t> ChannelNumberLine(int channel);
std::vector<uint16_t> DateTimeLine();

// Mean luma and chroma spread of a planar 4:2:2 image.
struct TImageStats {
    double MeanLuma = 0;
    double ChromaSpread = 0;  // mean |U-128| + |V-128|
    double MeanU = 0;
    double MeanV = 0;
};
TImageStats MeasureImage(const std::vector<uint8_t>& image, int width, int height);

}  // namespace talvane::boardtest

namespace talvane::boardtest {

// A preview surface that records what it is handed.
class TRecordingSurface {
public:
    TRecordingSurface();
    TMPreviewSurface* Surface() { return &Table; }

    size_t Presents() const;
    TMRect LastRect() const;
    int LastWidth() const;
    int LastHeight() const;
    uint32_t LastFirstPixel() const;
    bool AllOpaque() const;
    bool WaitForPresents(size_t count, std::chrono::milliseconds timeout);
    // Set, a Present fails the test (after the preview was stopped).
    void Forbid();

private:
    static void Present(void* context, TMChannelHandle channel, const TMRect* rect, const uint32_t* pixels,
                        int32_t width, int32_t height, int32_t strideBytes);

    TMPreviewSurface Table{};
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    size_t Count = 0;
    TMRect Rect{};
    int Width = 0;
    int Height = 0;
    uint32_t FirstPixel = 0;
    bool Opaque = true;
    bool Forbidden = false;
};

// The presentation time of a frame packet (pack header, then a PES with PTS).
bool PacketPts(const TReadPacket& packet, uint64_t& pts);

}  // namespace talvane::boardtest
