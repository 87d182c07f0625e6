// How much of the web service one address and one user may hold, so that
// nobody can lock the others out: connections per address, connections of
// an address nobody has logged in on yet, connections, live streams and
// downloads per user, and all connections together.
//
// Every admission is a ticket that gives its place back when destroyed. A
// connection is admitted for its address and counts as anonymous until a
// request on it names a user (TConnectionTicket::Authenticate); from then it
// counts for that user instead.
//
// Threads: any; one lock guards the counts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace talvane::net::web {

struct TLimits {
    int32_t Connections = 4096;           // all addresses together
    int32_t ConnectionsPerAddress = 128;
    int32_t AnonymousPerAddress = 32;     // not yet logged in
    int32_t ConnectionsPerUser = 128;
    int32_t StreamsPerUser = 40;          // live, video and playback streams
    int32_t ExportsPerUser = 2;           // downloads under way
};

class TConnectionLimits;

// A place taken; given back on destruction. Movable, not copyable.
class TLimitTicket {
public:
    TLimitTicket() = default;
    TLimitTicket(TLimitTicket&& other) noexcept { *this = std::move(other); }
    TLimitTicket& operator=(TLimitTicket&& other) noexcept;
    ~TLimitTicket() { Release(); }
    explicit operator bool() const { return Owner != nullptr; }

private:
    friend class TConnectionLimits;
    enum class TKind { Connection, Stream, Export };
    void Release();

    TConnectionLimits* Owner = nullptr;
    TKind Kind = TKind::Connection;
    std::string Address;
    std::string User;  // a connection's, once authenticated
};

class TConnectionLimits {
public:
    explicit TConnectionLimits(TLimits limits = {}) : Limits(limits) {}

    // A new connection from `address`; an empty ticket when the address
    // (or the service) holds all it may.
    TLimitTicket Admit(const std::string& address);
    // The connection's requests name `user`: from now it counts for the user
    // (once; later calls with the same user change nothing). False when the
    // user holds all the connections they may: the connection must end.
    bool Authenticate(TLimitTicket& connection, const std::string& user);
    // A live or playback stream, or a download, of `user`; empty when the
    // user has all they may.
    TLimitTicket AdmitStream(const std::string& user);
    TLimitTicket AdmitExport(const std::string& user);

    const TLimits& Values() const { return Limits; }
    int32_t Connections() const;

private:
    friend class TLimitTicket;
    struct TCounts {
        int32_t Connections = 0;
        int32_t Anonymous = 0;
        int32_t Streams = 0;
        int32_t Exports = 0;
    };
    void Give(TLimitTicket& ticket);
    TLimitTicket Take(TLimitTicket::TKind kind, const std::string& user);

    const TLimits Limits;
    mutable std::mutex Lock;  // guards the counts
    int32_t Total = 0;
    std::map<std::string, TCounts> ByAddress;
    std::map<std::string, TCounts> ByUser;
};

}  // namespace talvane::net::web
