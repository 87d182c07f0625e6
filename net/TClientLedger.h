// Who watches which channel over the network: the one place that decides
// whether another client may open a channel (MaxConnection per channel,
// SingleConnect per user) and remembers it until the client lets go.
//
// A "client" is one connection (an id the service gives it); a client may
// open several channels unless SingleConnect holds for its user.
//
// Threads: not synchronised; the RTSP service uses it on its main-loop
// thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace talvane::net {

enum class TOpenResult {
    Opened,         // counted now
    AlreadyOpen,    // this client already counts on this channel
    ChannelFull,    // MaxConnection clients watch it already
    UserBusy,       // SingleConnect: the user watches another channel
};

class TClientLedger {
public:
    // Limits per channel index 0..15 (MaxConnection) and the SingleConnect
    // switch; may be set again at any time (clients already counted stay).
    void SetLimits(const std::array<int32_t, 16>& maxConnections, bool singleConnect);

    // Counts `client` of `user` ("" for anyone without a log-in) on
    // `channel` 0..15 when the limits allow.
    TOpenResult TryOpen(uint64_t client, const std::string& user, int32_t channel);
    // The client let go of one channel; false when it did not count there.
    bool Close(uint64_t client, int32_t channel);
    // The client is gone: the channels it counted on, in order.
    std::vector<int32_t> CloseClient(uint64_t client);

    int32_t Watching(int32_t channel) const;

private:
    struct TClient {
        std::string User;
        std::set<int32_t> Channels;
    };
    std::array<int32_t, 16> MaxConnections{};
    bool SingleConnect = false;
    std::map<uint64_t, TClient> Clients;
};

}  // namespace talvane::net
