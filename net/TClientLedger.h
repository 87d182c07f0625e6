// Who watches which channel over the network: the one place that decides
// whether another stream may start (MaxConnection per channel, SingleConnect
// per user) and remembers it until the stream ends.
//
// What counts is a stream, not a client: one picture source built for a
// client (for the RTSP service, a media), whichever connection or session it
// serves. A client opening a channel it already has opens another stream,
// and ending one of its streams leaves the others counted.
//
// A stream is admitted before its source is built and counts from then on;
// Built hands its id over once the source exists, End lets it go. A client
// has at most one stream in the making.
//
// Threads: not synchronised; the caller holds its own lock around every call.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace talvane::net {

enum class TOpenResult {
    Opened,       // counted now
    ChannelFull,  // MaxConnection streams show the channel already
    UserBusy,     // SingleConnect: the user watches another channel
};

struct TLedgerStream {
    uint64_t Client = 0;
    std::string User;  // "" for anyone without a log-in
    int32_t Channel = 0;
};

class TClientLedger {
public:
    // Limits per channel index 0..15 (MaxConnection) and the SingleConnect
    // switch; may be set again at any time (streams already counted stay).
    void SetLimits(const std::array<int32_t, 16>& maxConnections, bool singleConnect);

    // Counts a new stream of `client` for `user` on `channel` 0..15 when the
    // limits allow; it is the client's stream in the making until Built. A
    // stream the client had in the making and never built is dropped first.
    TOpenResult Admit(uint64_t client, const std::string& user, int32_t channel);
    // The client's stream in the making has its source now: its id, or 0
    // when none was admitted.
    uint64_t Built(uint64_t client);
    // The stream the client built last, when it still counts and shows
    // `channel`; 0 otherwise.
    uint64_t LastBuilt(uint64_t client, int32_t channel) const;
    // The stream's source is gone: what it was; nothing when it did not
    // count (ended already, or never built).
    std::optional<TLedgerStream> End(uint64_t stream);
    // The client is gone: its stream in the making is dropped; its built
    // streams count until they End.
    void ForgetClient(uint64_t client);

    int32_t Watching(int32_t channel) const;

private:
    struct TClient {
        uint64_t Making = 0;  // admitted, not built yet
        uint64_t Last = 0;    // built last
    };
    std::array<int32_t, 16> MaxConnections{};
    bool SingleConnect = false;
    std::map<uint64_t, TLedgerStream> Streams;  // every counted stream, built or in the making
    std::map<uint64_t, TClient> Clients;
    uint64_t NextStream = 1;
};

}  // namespace talvane::net
