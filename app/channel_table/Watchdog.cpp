/*
 * Detects recording channels whose stream has stopped and restarts them. ChkDSPTimerTimer compares
 * SHA-1 digests (AreaDigest) of the two halves of each channel's data area under its Lock. When
 * they differ it copies the newer half over the snapshot; when they match it counts the pass in
 * StallCount. At StallResetCount it calls ResetChannel, which takes the channel down and brings it
 * back up through the board library.
 */
#include "app/channel_table/Watchdog.h"

#include <openssl/evp.h>

#include <cstring>
#include <mutex>

#include "app/channel_table/ChannelSettings.h"
#include "app/channel_table/RecorderEvents.h"
#include "app/channel_table/Recording.h"

namespace talvane {

TDigest AreaDigest(const uint8_t* data, size_t length) {
    TDigest digest{};
    unsigned int size = 0;
    // EVP_Digest only fails when out of memory; the zero digest it leaves
    // then makes the pass see "unchanged", never a false change.
    (void)EVP_Digest(data, length, digest.data(), &size, EVP_sha1(), nullptr);
    return digest;
}

void ResetChannel(TChannelTable& table, int32_t channel) {
    TTmSdk& sdk = table.Sdk;
    TChannel& state = table.Channel[channel];
    EmitChannelEvent(TEventKind::WatchdogReset, channel);
    // Finishes the file while the channel's handle is still open, before the channel it records
    // from is closed.
    StopRecording(table, channel);
    sdk.MP4Sys_StopVideoPreview(table.ChannelHandle[channel]);
    sdk.MP4Sys_ChannelClose(table.ChannelHandle[channel]);
    // The DSP's number is the channel index, not the handle.
    sdk.MP4Sys_ResetDSP(channel);
    table.ChannelHandle[channel] = sdk.MP4Sys_ChannelOpen(channel);
    state.Opened = table.ChannelHandle[channel] >= 0;
    if (!state.Opened) return;
    ApplyChannelSettings(table, channel);
    table.Port.StartChannelPreview(channel);
    StartRecording(table, channel);
}

void ChkDSPTimerTimer(TChannelTable& table) {
    // The MaxChannels bound keeps the index inside the 16-slot arrays even if ChannelCount were
    // larger.
    for (int32_t channel = 0; channel < table.ChannelCount && channel < MaxChannels; ++channel) {
        TChannel& state = table.Channel[channel];
        if (!state.Recording) continue;
        bool unchanged;
        {
            std::lock_guard lock(state.Lock);
            unchanged = AreaDigest(state.SnapshotData(), WatchAreaBytes) ==
                        AreaDigest(state.LatestData(), WatchAreaBytes);
            if (!unchanged) std::memcpy(state.SnapshotData(), state.LatestData(), WatchAreaBytes);
        }
        state.StallCount = unchanged ? state.StallCount + 1 : 0;
        // Reached only after the lock_guard block has closed, so the channel's Lock is not held
        // across the reset's board calls. With 30-second passes, a stream that stops is reset
        // after about 150 to 180 s.
        if (state.StallCount >= StallResetCount) ResetChannel(table, channel);
    }
}

}  // namespace talvane
