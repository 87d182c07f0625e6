/*
 * Counts network streams per channel and decides whether a new one may start. Admit records a
 * stream in Streams and as its client's Making entry, Built moves it to Last, End erases a built
 * stream, and ForgetClient drops only an unbuilt one. Watching counts every entry in Streams, so a
 * stream holds its place from Admit until End or until it is dropped unbuilt.
 */
#include "net/TClientLedger.h"

#include <utility>

namespace talvane::net {
namespace {

bool ValidChannel(int32_t channel) {
    // Channels outside 0..15 are refused as ChannelFull before they index MaxConnections.
    return channel >= 0 && channel < 16;
}

}  // namespace

void TClientLedger::SetLimits(const std::array<int32_t, 16>& maxConnections, bool singleConnect) {
    MaxConnections = maxConnections;
    SingleConnect = singleConnect;
}

int32_t TClientLedger::Watching(int32_t channel) const {
    int32_t count = 0;
    // Built streams and those still in the making count alike: with a limit of 2 and two streams
    // on channel 3, Admit returns ChannelFull.
    for (const auto& [id, stream] : Streams) count += stream.Channel == channel ? 1 : 0;
    return count;
}

TOpenResult TClientLedger::Admit(uint64_t client, const std::string& user, int32_t channel) {
    // A stream in the making that was never built shows nothing: it gives
    // its place back before the limits are looked at.
    if (const auto found = Clients.find(client); found != Clients.end() && found->second.Making != 0) {
        Streams.erase(found->second.Making);
        found->second.Making = 0;
    }
    if (!ValidChannel(channel)) return TOpenResult::ChannelFull;
    if (Watching(channel) >= MaxConnections[static_cast<size_t>(channel)]) return TOpenResult::ChannelFull;
    // Without a log-in there is no user to hold to one channel.
    if (SingleConnect && !user.empty()) {
        // Streams of the same user from other clients count too, even unbuilt ones; a second
        // stream on the same channel is allowed.
        for (const auto& [id, other] : Streams)
            if (other.User == user && other.Channel != channel) return TOpenResult::UserBusy;
    }
    // Ids start at 1, so 0 means no stream in Making, in Last and in the return values of Built
    // and LastBuilt.
    const uint64_t stream = NextStream++;
    Streams[stream] = TLedgerStream{client, user, channel};
    Clients[client].Making = stream;
    return TOpenResult::Opened;
}

uint64_t TClientLedger::Built(uint64_t client) {
    const auto found = Clients.find(client);
    if (found == Clients.end() || found->second.Making == 0) return 0;
    // A second call without a new Admit returns 0, since Making has been cleared.
    found->second.Last = std::exchange(found->second.Making, 0);
    return found->second.Last;
}

uint64_t TClientLedger::LastBuilt(uint64_t client, int32_t channel) const {
    const auto found = Clients.find(client);
    if (found == Clients.end() || found->second.Last == 0) return 0;
    const auto stream = Streams.find(found->second.Last);
    // Returns 0 once the stream has ended, or when it shows another channel.
    return stream != Streams.end() && stream->second.Channel == channel ? stream->first : 0;
}

std::optional<TLedgerStream> TClientLedger::End(uint64_t stream) {
    const auto found = Streams.find(stream);
    if (found == Streams.end()) return std::nullopt;
    const TLedgerStream ended = found->second;
    if (const auto client = Clients.find(ended.Client); client != Clients.end()) {
        // Still in the making: not built, so not this call's to end.
        if (client->second.Making == stream) return std::nullopt;
        // Keeps LastBuilt from returning an id that no longer counts.
        if (client->second.Last == stream) client->second.Last = 0;
    }
    Streams.erase(found);
    return ended;
}

void TClientLedger::ForgetClient(uint64_t client) {
    const auto found = Clients.find(client);
    if (found == Clients.end()) return;
    // Built streams stay in Streams and go on counting against their channel.
    if (found->second.Making != 0) Streams.erase(found->second.Making);
    Clients.erase(found);
}

}  // namespace talvane::net
