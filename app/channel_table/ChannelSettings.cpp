/*
 * Turns one channel's DSP configuration into board library calls. Small mapping helpers convert
 * config numbers into board values, and the OSD lines are built as zero-ended word arrays.
 * ApplyChannelSettings first resets the stall count and clears both watch areas under the
 * channel's Lock. It then pushes video, OSD, stream, encoder, quantiser, key-frame, motion and
 * bitrate settings in turn, setting MotionMode from RecordsByMotion before motion detection
 * follows it.
 */
#include "app/channel_table/ChannelSettings.h"

#include <cstring>
#include <string>

#include "app/channel_table/RecordFiles.h"
#include "config/Config.h"

namespace talvane {
namespace {

// Truth values the board library takes.
constexpr int32_t BoardTrue = -1;
constexpr int32_t BoardFalse = 0;

// Text to OSD words, byte by byte in the board's code page: a byte above
// 0x80 starts a two-byte character and forms one word with the byte after
// it; any other byte is a word of its own.
void AppendOsdWords(const std::string& text, std::vector<uint16_t>& words) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        // A lead byte at the very end has no partner, so it becomes a word of its own; exactly
        // 0x80 is also a single word, since the test is strict. Example: 0xB0 0xA1 gives the word
        // 0xB0A1.
        if (byte > 0x80 && i + 1 < text.size()) {
            words.push_back(static_cast<uint16_t>(byte * 256 + static_cast<uint8_t>(text[i + 1])));
            ++i;
        } else {
            words.push_back(byte);
        }
    }
}

}  // namespace

int32_t StreamTypeValue(int32_t streamType) {
    switch (streamType) {
        // Config 1 maps to 2 and config 2 to 3; every other value, including 0 and negatives, maps
        // to 1.
        case 1: return 2;
        case 2: return 3;
        default: return 1;
    }
}

int32_t PictureFormatValue(int32_t streamFormat) {
    // Any value outside 1..3 becomes 0.
    return streamFormat >= 1 && streamFormat <= 3 ? streamFormat : 0;
}

uint32_t VideoStandardValue(int32_t videoFormat) {
    switch (videoFormat) {
        case 0: return TM_STANDARD_NONE;
        case 1: return TM_STANDARD_NTSC;
        case 2: return TM_STANDARD_PAL;
        case 3: return TM_STANDARD_SECAM;
        // An unknown format falls back to PAL, the same as format 2.
        default: return TM_STANDARD_PAL;
    }
}

int32_t BQuantValue(int32_t quantLevel) {
    // The B-frame quantiser derives from the shared level. Example: 10 gives 15 and 20 gives 23.
    return quantLevel <= 15 ? quantLevel + 5 : quantLevel + 3;
}

std::vector<uint16_t> OsdLine1(int32_t channel) {
    std::vector<uint16_t> words{8, 22};
    // The number shown is 1-based, so channel 0 shows "1" and gives the words {8, 22, 0x31, 0}.
    AppendOsdWords(std::to_string(channel + 1), words);
    words.push_back(0);
    return words;
}

std::vector<uint16_t> OsdLine2() {
    // 0x9000.. are the board's codes for the running year, month, day,
    // hour, minute and second: "yyyy-mm-dd hh:nn:ss".
    return {8,      5,      0x9000, 0x002D, 0x9003, 0x002D, 0x9004, 0x0020,
            0x9007, 0x003A, 0x9009, 0x003A, 0x900A, 0};
}

void SetupChannelOsd(TChannelTable& table, int32_t channel) {
    const auto line1 = OsdLine1(channel);
    const auto line2 = OsdLine2();
    table.Sdk.MP4Sys_SetOsdDisplayMode(table.ChannelHandle[channel], 255, 0, 0, line1.data(),
                                       line2.data());
}

void SetMotionDetection(TChannelTable& table, int32_t channel, bool on) {
    const TMChannelHandle h = table.ChannelHandle[channel];
    if (on) {
        table.Sdk.MP4Sys_AdjustMotionDetectPrecision(h, 2, 2, 0);
        table.Sdk.MP4Sys_SetupMotionDetection(h, GlobalConfig.Dsp[channel].MotionRect.data(), 4);
        table.Sdk.MP4Sys_StartMotionDetection(h);
    } else {
        table.Sdk.MP4Sys_StopMotionDetection(h);
    }
}

void ApplyChannelSettings(TChannelTable& table, int32_t channel) {
    // An out-of-range channel is ignored and nothing reaches the board.
    if (channel < 0 || channel >= MaxChannels) return;
    TChannel& state = table.Channel[channel];
    const TMChannelHandle h = table.ChannelHandle[channel];
    const TDSPConfig& dsp = GlobalConfig.Dsp[channel];
    TTmSdk& sdk = table.Sdk;

    state.StallCount = 0;
    {
        // The stream routine works under this Lock, so the watch areas are cleared under it too.
        std::lock_guard lock(state.Lock);
        std::memset(state.LatestData(), 0, WatchAreaBytes);
        std::memset(state.SnapshotData(), 0, WatchAreaBytes);
    }
    table.Port.SetChkDSPTimerEnabled(GlobalConfig.CheckDspStatus);

    sdk.MP4Sys_SetLanguage(h, 0);
    sdk.MP4Sys_SetVideoPara(h, dsp.Brightness, dsp.Contrast, dsp.Saturation, dsp.Hue);
    if (dsp.IsShowOSD) {
        SetupChannelOsd(table, channel);
        sdk.MP4Sys_SetOsd(h, BoardTrue);
    } else {
        sdk.MP4Sys_SetOsd(h, BoardFalse);
    }
    sdk.MP4Sys_SetStreamType(h, StreamTypeValue(dsp.StreamType));
    sdk.MP4Sys_SetEncoderPictureFormat(h, PictureFormatValue(dsp.StreamFormat));
    sdk.MP4Sys_SetVideoStandard(h, VideoStandardValue(dsp.VideoFormat));
    sdk.MP4Sys_SetDefaultQuant(h, dsp.QuantLevel, dsp.QuantLevel, BQuantValue(dsp.QuantLevel));
    sdk.MP4Sys_SetIBPMode(h, dsp.KeyFrameIntervals, 2, 1, dsp.FrameRate);

    // Motion detection is started only in motion mode and is stopped otherwise.
    const bool motion = RecordsByMotion(dsp, state.ModeRule);
    state.MotionMode = motion;
    SetMotionDetection(table, channel, motion);

    // A Max_Bps of 10000 or less turns bitrate control off.
    if (dsp.Max_Bps > 10000) {
        sdk.MP4Sys_SetupBitrateControl(h, dsp.Max_Bps, BoardTrue);
    } else {
        sdk.MP4Sys_SetupBitrateControl(h, 0, BoardFalse);
    }
}

}  // namespace talvane
