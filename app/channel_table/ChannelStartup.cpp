/*
 * Brings the boards up and takes them down. StartBoards checks that the library binds every entry
 * point, initialises the boards and clamps the channel count. It then opens each channel and
 * registers the stream callback with the table as its context, and only after that configures and
 * previews the opened channels. ShutdownBoards first stops capture and finishes files channel by
 * channel, then releases the pre-alarm buffers, stops previews, closes channels and releases the
 * boards, with 100 ms pauses between stages.
 */
#include "app/channel_table/ChannelStartup.h"

#include <mutex>

#include "app/channel_table/ChannelSettings.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/RecorderEvents.h"
#include "app/channel_table/StreamIntake.h"

namespace talvane {

// Any null entry point makes the macro below return false at the first one found, so a partly
// bound library never reaches InitDSPs.
bool BoardLibraryUsable(const TTmSdk& sdk) {
    if (!sdk.IsLoaded()) return false;
    const TTmSdkFunctions& f = sdk.Functions();
    // The 30 entry points the program calls.
#define TALVANE_REQUIRE(name) \
    if (f.name == nullptr) return false;
    TALVANE_REQUIRE(InitDSPs) TALVANE_REQUIRE(DeInitDSPs) TALVANE_REQUIRE(ResetDSP)
    TALVANE_REQUIRE(GetTotalDSPs) TALVANE_REQUIRE(ChannelOpen) TALVANE_REQUIRE(ChannelClose)
    TALVANE_REQUIRE(StartVideoPreview) TALVANE_REQUIRE(StopVideoPreview)
    TALVANE_REQUIRE(RegisterStreamReadCallback) TALVANE_REQUIRE(ReadStreamData)
    TALVANE_REQUIRE(StartVideoCapture) TALVANE_REQUIRE(StopVideoCapture)
    TALVANE_REQUIRE(CaptureIFrame) TALVANE_REQUIRE(SetVideoPara) TALVANE_REQUIRE(SetVideoStandard)
    TALVANE_REQUIRE(SetStreamType) TALVANE_REQUIRE(SetEncoderPictureFormat)
    TALVANE_REQUIRE(SetIBPMode) TALVANE_REQUIRE(SetDefaultQuant) TALVANE_REQUIRE(SetupBitrateControl)
    TALVANE_REQUIRE(SetLanguage) TALVANE_REQUIRE(SetOsd) TALVANE_REQUIRE(SetOsdDisplayMode)
    TALVANE_REQUIRE(SetupMotionDetection) TALVANE_REQUIRE(StartMotionDetection)
    TALVANE_REQUIRE(StopMotionDetection) TALVANE_REQUIRE(AdjustMotionDetectPrecision)
    TALVANE_REQUIRE(MotionAnalyzer) TALVANE_REQUIRE(GetOriginalImage)
    TALVANE_REQUIRE(SaveYUVToBmpFile)
#undef TALVANE_REQUIRE
    return true;
}

void StartBoards(TChannelTable& table) {
    TTmSdk& sdk = table.Sdk;
    table.ChannelCount = 0;
    // Loads the library unless the binding already has one (true at once).
    (void)sdk.LoadSdk();
    if (!BoardLibraryUsable(sdk)) {
        table.Port.ShowError(BoardInitFailedText);
        return;
    }
    // A failed InitDSPs only shows the message: start-up continues and relies on the channel count
    // and the opens below.
    if (sdk.MP4Sys_InitDSPs() <= 0) table.Port.ShowError(BoardInitFailedText);

    const int32_t reported = sdk.MP4Sys_GetTotalDSPs();
    // Negative counts become 0 and large ones are capped, so a report of -1 opens nothing and one
    // of 20 opens MaxChannels channels.
    table.ChannelCount = reported < 0 ? 0 : (reported > MaxChannels ? MaxChannels : reported);

    for (int32_t channel = 0; channel < table.ChannelCount; ++channel) {
        table.ChannelHandle[channel] = sdk.MP4Sys_ChannelOpen(channel);
        table.Channel[channel].Opened = table.ChannelHandle[channel] >= 0;
    }

    // Registration comes after every ChannelHandle entry is stored and before any channel gets its
    // settings or preview.
    sdk.MP4Sys_RegisterStreamReadCallback(&StreamReadCallback, &table);

    for (int32_t channel = 0; channel < table.ChannelCount; ++channel) {
        if (!table.Channel[channel].Opened) continue;
        table.Port.EnableRecordIndicator(channel);
        ApplyChannelSettings(table, channel);
        table.Port.StartChannelPreview(channel);
    }
}

void ShutdownBoards(TChannelTable& table) {
    TTmSdk& sdk = table.Sdk;
    for (int32_t channel = 0; channel < table.ChannelCount; ++channel) {
        TChannel& state = table.Channel[channel];
        // FileHandle is read under the Lock, which is released again so the stop call below is
        // made without holding it.
        bool fileOpen;
        {
            std::lock_guard lock(state.Lock);
            fileOpen = state.FileHandle != -1;
        }
        if (state.Capturing || state.Recording || fileOpen) {
            sdk.MP4Sys_StopVideoCapture(table.ChannelHandle[channel]);
            state.Capturing = false;
        }
        std::lock_guard lock(state.Lock);
        // The event is emitted before FinishRecordFile, because that call clears FilePath.
        if (state.Recording)
            EmitChannelEvent(TEventKind::RecordingStopped, channel, state.FilePath, state.FileBytes);
        FinishRecordFile(state);
    }

    // This walks every entry of the table, not only the first ChannelCount, so unopened channels
    // lose their buffers too.
    for (auto& state : table.Channel) {
        std::lock_guard lock(state.Lock);
        state.AlarmBuffer.reset();
    }

    table.Sleep(std::chrono::milliseconds(100));
    table.Port.StopAllPreviews();
    for (int32_t channel = 0; channel < table.ChannelCount; ++channel) {
        // Channels whose open returned a negative handle are skipped, so no such handle reaches
        // ChannelClose.
        if (table.Channel[channel].Opened) sdk.MP4Sys_ChannelClose(table.ChannelHandle[channel]);
    }
    table.Sleep(std::chrono::milliseconds(100));
    sdk.MP4Sys_DeInitDSPs();
}

}  // namespace talvane
