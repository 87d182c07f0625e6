/*
 * Counts what each address and each user holds, in two maps and a total under one lock, and hands
 * out each admission as a ticket that points back here. Releasing a ticket calls Give, which
 * undoes what Admit, Authenticate or Take added. A connection counts for its address and as
 * anonymous there until Authenticate moves it to a user. Streams and downloads count only per
 * user. An entry whose four counts reach zero is erased, so a refused or finished caller leaves
 * nothing behind.
 */
#include "net/web/TConnectionLimits.h"

#include <utility>

namespace talvane::net::web {
namespace {

// Drops a count that came back to nothing, so the maps hold only the
// addresses and users that hold something now.
template <class Map>
void Forget(Map& map, typename Map::iterator entry) {
    const auto& counts = entry->second;
    if (counts.Connections == 0 && counts.Anonymous == 0 && counts.Streams == 0 && counts.Exports == 0)
        map.erase(entry);
}

}  // namespace

TLimitTicket& TLimitTicket::operator=(TLimitTicket&& other) noexcept {
    if (this != &other) {
        // Gives back this ticket's own place first and then takes the other's; exchange leaves the
        // other without an owner, so its destructor gives nothing back a second time.
        Release();
        Owner = std::exchange(other.Owner, nullptr);
        Kind = other.Kind;
        Address = std::move(other.Address);
        User = std::move(other.User);
    }
    return *this;
}

void TLimitTicket::Release() {
    // Owner is cleared before Give runs, so a second Release or the destructor does nothing.
    if (Owner) std::exchange(Owner, nullptr)->Give(*this);
}

TLimitTicket TConnectionLimits::Admit(const std::string& address) {
    std::lock_guard guard(Lock);
    // operator[] makes an entry for a new address, and on refusal Forget erases it again. The
    // anonymous test can refuse first: with the defaults, the 33rd not-yet-logged-in connection of
    // an address is refused though it holds fewer than 128.
    TCounts& counts = ByAddress[address];
    if (Total >= Limits.Connections || counts.Connections >= Limits.ConnectionsPerAddress ||
        counts.Anonymous >= Limits.AnonymousPerAddress) {
        Forget(ByAddress, ByAddress.find(address));
        return {};
    }
    ++Total;
    ++counts.Connections;
    ++counts.Anonymous;
    TLimitTicket ticket;
    ticket.Owner = this;
    ticket.Kind = TLimitTicket::TKind::Connection;
    ticket.Address = address;
    return ticket;
}

bool TConnectionLimits::Authenticate(TLimitTicket& connection, const std::string& user) {
    // Only a held connection ticket can be authenticated, and naming its user again changes
    // nothing.
    if (!connection || connection.Kind != TLimitTicket::TKind::Connection) return false;
    if (connection.User == user) return true;
    std::lock_guard guard(Lock);
    TCounts& counts = ByUser[user];
    if (counts.Connections >= Limits.ConnectionsPerUser) {
        Forget(ByUser, ByUser.find(user));
        return false;
    }
    ++counts.Connections;
    // The connection leaves its earlier standing: the address's anonymous count if no user was
    // named yet, or else the previous user's count. Switching users therefore moves the connection
    // rather than counting it twice.
    if (connection.User.empty()) {
        --ByAddress[connection.Address].Anonymous;
    } else {
        const auto before = ByUser.find(connection.User);
        --before->second.Connections;
        Forget(ByUser, before);
    }
    connection.User = user;
    return true;
}

TLimitTicket TConnectionLimits::Take(TLimitTicket::TKind kind, const std::string& user) {
    std::lock_guard guard(Lock);
    TCounts& counts = ByUser[user];
    int32_t& held = kind == TLimitTicket::TKind::Stream ? counts.Streams : counts.Exports;
    const int32_t most = kind == TLimitTicket::TKind::Stream ? Limits.StreamsPerUser : Limits.ExportsPerUser;
    if (held >= most) {
        Forget(ByUser, ByUser.find(user));
        return {};
    }
    ++held;
    TLimitTicket ticket;
    ticket.Owner = this;
    ticket.Kind = kind;
    ticket.User = user;
    return ticket;
}

TLimitTicket TConnectionLimits::AdmitStream(const std::string& user) {
    return Take(TLimitTicket::TKind::Stream, user);
}

TLimitTicket TConnectionLimits::AdmitExport(const std::string& user) {
    return Take(TLimitTicket::TKind::Export, user);
}

int32_t TConnectionLimits::Connections() const {
    std::lock_guard guard(Lock);
    return Total;
}

void TConnectionLimits::Give(TLimitTicket& ticket) {
    std::lock_guard guard(Lock);
    switch (ticket.Kind) {
        case TLimitTicket::TKind::Connection: {
            --Total;
            const auto address = ByAddress.find(ticket.Address);
            // The anonymous count or the user's count is undone according to whether Authenticate
            // named a user.
            --address->second.Connections;
            if (ticket.User.empty()) {
                --address->second.Anonymous;
            } else {
                const auto user = ByUser.find(ticket.User);
                --user->second.Connections;
                Forget(ByUser, user);
            }
            Forget(ByAddress, address);
            break;
        }
        case TLimitTicket::TKind::Stream:
        case TLimitTicket::TKind::Export: {
            const auto user = ByUser.find(ticket.User);
            --(ticket.Kind == TLimitTicket::TKind::Stream ? user->second.Streams : user->second.Exports);
            Forget(ByUser, user);
            break;
        }
    }
}

}  // namespace talvane::net::web
