#include "net/TClientLedger.h"

namespace talvane::net {
namespace {

bool ValidChannel(int32_t channel) {
    return channel >= 0 && channel < 16;
}

}  // namespace

void TClientLedger::SetLimits(const std::array<int32_t, 16>& maxConnections, bool singleConnect) {
    MaxConnections = maxConnections;
    SingleConnect = singleConnect;
}

int32_t TClientLedger::Watching(int32_t channel) const {
    int32_t count = 0;
    for (const auto& [id, client] : Clients) count += client.Channels.count(channel) ? 1 : 0;
    return count;
}

TOpenResult TClientLedger::TryOpen(uint64_t client, const std::string& user, int32_t channel) {
    if (!ValidChannel(channel)) return TOpenResult::ChannelFull;
    if (const auto found = Clients.find(client); found != Clients.end() && found->second.Channels.count(channel))
        return TOpenResult::AlreadyOpen;
    if (Watching(channel) >= MaxConnections[static_cast<size_t>(channel)]) return TOpenResult::ChannelFull;
    // Without a log-in there is no user to hold to one channel.
    if (SingleConnect && !user.empty()) {
        for (const auto& [id, other] : Clients) {
            if (other.User != user) continue;
            for (const int32_t open : other.Channels)
                if (open != channel) return TOpenResult::UserBusy;
        }
    }
    TClient& entry = Clients[client];
    entry.User = user;
    entry.Channels.insert(channel);
    return TOpenResult::Opened;
}

bool TClientLedger::Close(uint64_t client, int32_t channel) {
    const auto found = Clients.find(client);
    if (found == Clients.end() || found->second.Channels.erase(channel) == 0) return false;
    if (found->second.Channels.empty()) Clients.erase(found);
    return true;
}

std::vector<int32_t> TClientLedger::CloseClient(uint64_t client) {
    const auto found = Clients.find(client);
    if (found == Clients.end()) return {};
    std::vector<int32_t> channels(found->second.Channels.begin(), found->second.Channels.end());
    Clients.erase(found);
    return channels;
}

}  // namespace talvane::net
