/*
 * A process-wide board whose channels and per-channel counters InitDSPs builds from
 * LoadBoardConfig under Mutex. Handles are indices offset by FirstHandle, and every lookup goes
 * through FindIndex under that lock. DeInitDSPs detaches the channels under the lock, closes them
 * outside it, and writes the counters if a file is configured. Counters live apart from channels
 * and outlast a shutdown.
 */
#include "Board.h"

#include <cstdio>
#include <fstream>

namespace talvane::board {

TBoard& TBoard::Instance() {
    static TBoard board;
    return board;
}

TBoard::~TBoard() { (void)DeInitDSPs(); }

int32_t TBoard::InitDSPs() {
    // A call from a board thread is refused here (0) and in DeInitDSPs (-1), where closing would
    // join the calling thread itself.
    if (OnBoardThread()) return 0;
    std::lock_guard lock(Mutex);
    // A repeated call keeps the existing channels and returns their count.
    if (Initialised) return static_cast<int32_t>(Channels.size());

    const TBoardConfig config = LoadBoardConfig();
    Counters.clear();
    Channels.clear();
    // A configured failure leaves no channels or counters, and Initialised stays false.
    if (config.InitFails) return 0;
    for (int i = 0; i < config.Channels; ++i) {
        Counters.push_back(std::make_shared<TChannelCounters>());
        // Channel i gets handle FirstHandle + i, which Find reverses.
        Channels.push_back(std::make_shared<TBoardChannel>(i, FirstHandle + i, config.For(i), CallbackSlot, Counters.back()));
    }
    CountersFile = config.CountersFile;
    Initialised = true;
    return static_cast<int32_t>(Channels.size());
}

int32_t TBoard::DeInitDSPs() {
    if (OnBoardThread()) return -1;
    std::vector<std::shared_ptr<TBoardChannel>> channels;
    std::string countersFile;
    {
        std::lock_guard lock(Mutex);
        if (!Initialised) return 0;
        // Swapping the list out makes every later lookup find nothing, while the local vector
        // keeps the channels alive until closed.
        channels.swap(Channels);
        countersFile = CountersFile;
        Initialised = false;
    }
    // Outside the lock: closing joins board threads, whose callbacks may
    // still be asking us for their channel (they get nothing now).
    for (const auto& channel : channels) channel->Close();
    if (!countersFile.empty()) WriteCountersFile(countersFile);
    return 0;
}

int32_t TBoard::TotalDSPs() const {
    std::lock_guard lock(Mutex);
    return Initialised ? static_cast<int32_t>(Channels.size()) : 0;
}

TMChannelHandle TBoard::ChannelOpen(int32_t index) {
    const auto channel = FindIndex(index);
    // -1 for an unknown index or when the channel's setup makes opening fail.
    if (!channel || channel->Setup().OpenFails) return -1;
    channel->Open();
    return channel->Handle();
}

int32_t TBoard::ChannelClose(TMChannelHandle handle) {
    const auto channel = Find(handle);
    return channel ? channel->Close() : -1;
}

int32_t TBoard::ResetDSP(int32_t index) {
    const auto channel = FindIndex(index);
    return channel ? channel->Reset() : -1;
}

std::shared_ptr<TBoardChannel> TBoard::Find(TMChannelHandle handle) const {
    // A handle below the first one is no channel (and would overflow).
    if (handle < FirstHandle) return nullptr;
    auto channel = FindIndex(handle - FirstHandle);
    // A closed channel's handle counts as no channel, so ChannelClose on it returns -1.
    return channel && channel->IsOpen() ? channel : nullptr;
}

std::shared_ptr<TBoardChannel> TBoard::FindIndex(int32_t index) const {
    std::lock_guard lock(Mutex);
    if (!Initialised || index < 0 || index >= static_cast<int32_t>(Channels.size())) return nullptr;
    return Channels[static_cast<size_t>(index)];
}

bool TBoard::ReadCounters(int32_t index, uint64_t& packets, uint64_t& bytes) const {
    std::lock_guard lock(Mutex);
    // DeInitDSPs leaves Counters in place, so totals stay readable after shutdown until the next
    // InitDSPs clears them.
    if (index < 0 || index >= static_cast<int32_t>(Counters.size())) return false;
    packets = Counters[static_cast<size_t>(index)]->Packets.load();
    bytes = Counters[static_cast<size_t>(index)]->Bytes.load();
    return true;
}

void TBoard::WriteCountersFile(const std::string& path) const {
    std::ofstream file(path, std::ios::trunc);
    if (!file) {
        std::fprintf(stderr, "tmSDK: cannot write the counters to %s\n", path.c_str());
        return;
    }
    // The lock covers only the walk over Counters, not opening the file.
    std::lock_guard lock(Mutex);
    for (size_t i = 0; i < Counters.size(); ++i)
        file << "[channel " << i << "]\npackets=" << Counters[i]->Packets.load()
             << "\nbytes=" << Counters[i]->Bytes.load() << "\nfirst_frame_ms=" << Counters[i]->FirstFrameMs.load()
             << "\n";
}

}  // namespace talvane::board
