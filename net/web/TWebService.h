// The web service: live pictures, recordings, downloads and a JSON API for
// a browser, at http(s)://HOST:WebPort/ (WebRoutes.h lists the paths).
//
// Built on Boost.Beast (HTTP and WebSocket) over Boost.Asio, with TLS when
// TlsCert and TlsKey are set, on a small fixed set of threads whatever the
// number of connections: two network threads carry every connection
// asynchronously (TWebConnection.h), and a work pool runs what may wait
// (log-in checks, downloads' indexes, decoding recordings). Nobody can lock
// the others out: connections per address, connections nobody has logged
// in on, and connections, streams and downloads per user are bounded
// (TConnectionLimits.h); a connection past a limit is closed at once.
//
// Live pictures come from the channel's stream packets (TapPacket), decoded
// and made into JPEG pictures by one worker per watched channel
// (TLiveChannel), shared by all its viewers.
//
// Threads: Start and the destructor on the UI (or main) thread; TapPacket
// on board threads (copies into a ring and returns). The destructor ends
// every connection and waits for the service's threads. The channel table's
// Tap must be cleared (or the boards released) before the service goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/channel_table/PacketTap.h"
#include "config/NetworkSettings.h"
#include "net/TUserStore.h"
#include "net/web/WebRoutes.h"

namespace talvane::net {

// Whether the settings ask for the web service: WebEnabled and at least
// one enabled user with a channel (the service never serves anonymously).
bool WebServiceWanted(const TNetworkSettings& settings, const TUserStore& users);

class TWebService final : public TPacketTap {
public:
    // Listens on ListenAddress:WebPort. Nothing, with `error` saying why,
    // when the port cannot be opened or the certificate not read.
    static std::unique_ptr<TWebService> Start(const TNetworkSettings& settings, const TUserStore& users,
                                              web::TWebFacts facts, std::string* error);
    ~TWebService() override;
    TWebService(const TWebService&) = delete;
    TWebService& operator=(const TWebService&) = delete;

    // Serves channels 0 .. count-1 (the boards' channels).
    void ServeChannels(int32_t count);

    void TapPacket(int32_t channel, const uint8_t* packet, int32_t length, int32_t kind) noexcept override;

    int32_t Port() const;
    // The service's own threads: the same however many connections it has.
    static constexpr int NetworkThreads = 2;
    static constexpr int WorkThreads = 6;

    struct TCore;

private:
    explicit TWebService(std::unique_ptr<TCore> core);
    std::unique_ptr<TCore> Core;
};

}  // namespace talvane::net
