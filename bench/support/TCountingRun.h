// For the benchmarks that run the board library on its own: the stream
// callback that reads every packet and only counts what each channel
// delivers, so the board's own cost is what gets measured.
//
// TChannel needs `Handle` (TMChannelHandle) and `Frames` (an atomic
// counter); a `Bytes` counter, if it has one, gets the packet lengths.
// Called on the board's threads; the run must outlive the callback's
// registration.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/TTmSdk.h"

namespace talvane::bench {

template <class TChannel>
struct TCountingRun {
    TTmSdk* Sdk = nullptr;
    std::vector<std::unique_ptr<TChannel>> Channels;
};

template <class TChannel>
int32_t CountPacket(int32_t index, void* context) {
    auto& run = *static_cast<TCountingRun<TChannel>*>(context);
    thread_local std::vector<uint8_t> buffer(TM_MAX_PACKET_BYTES);
    TChannel& channel = *run.Channels[static_cast<size_t>(index)];
    int32_t length = TM_MAX_PACKET_BYTES, kind = 0;
    if (run.Sdk->MP4Sys_ReadStreamData(channel.Handle, buffer.data(), &length, &kind) == TM_READ_NOTHING) return 0;
    if (kind == TM_PACKET_KEY_FRAME || kind == TM_PACKET_P_FRAME) channel.Frames.fetch_add(1);
    if constexpr (requires { channel.Bytes.fetch_add(1); }) channel.Bytes.fetch_add(static_cast<uint64_t>(length));
    return 0;
}

}  // namespace talvane::bench
