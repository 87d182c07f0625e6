// The simulated board set: the DSPs (one channel each), the stream callback
// and the per-channel counters, from MP4Sys_InitDSPs to MP4Sys_DeInitDSPs.
//
// One object for the library's life (its destructor, when the library is
// unloaded, closes whatever the program left running). Every member may be
// called from any thread; the control calls refuse on a board thread (see
// BoardChannel.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BoardChannel.h"
#include "BoardConfig.h"

namespace talvane::board {

// Handles are not indices: a program that passes an index where a handle
// belongs gets an error instead of another channel.
constexpr TMChannelHandle FirstHandle = 0x100;

class TBoard {
public:
    static TBoard& Instance();
    ~TBoard();

    // The number of DSPs (0 when the configuration says init fails).
    // Reads the configuration; a second call without DeInitDSPs keeps the
    // running board and answers the same.
    int32_t InitDSPs();
    int32_t DeInitDSPs();
    int32_t TotalDSPs() const;

    TMChannelHandle ChannelOpen(int32_t index);
    int32_t ChannelClose(TMChannelHandle handle);
    int32_t ResetDSP(int32_t index);

    // The open channel of `handle`, or nullptr.
    std::shared_ptr<TBoardChannel> Find(TMChannelHandle handle) const;
    // The channel of a DSP index, open or not, or nullptr.
    std::shared_ptr<TBoardChannel> FindIndex(int32_t index) const;

    TCallbackSlot& Callbacks() { return CallbackSlot; }

    // Counters of the latest InitDSPs, kept after DeInitDSPs.
    bool ReadCounters(int32_t index, uint64_t& packets, uint64_t& bytes) const;

private:
    TBoard() = default;
    void WriteCountersFile(const std::string& path) const;

    mutable std::mutex Mutex;
    bool Initialised = false;
    std::vector<std::shared_ptr<TBoardChannel>> Channels;
    std::vector<std::shared_ptr<TChannelCounters>> Counters;
    std::string CountersFile;
    TCallbackSlot CallbackSlot;
};

}  // namespace talvane::board
