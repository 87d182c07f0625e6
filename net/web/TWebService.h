// The web service: live pictures, recordings, downloads and a JSON API for
// a browser, at http(s)://HOST:WebPort/ (WebRoutes.h lists the paths).
//
// Built on Boost.Beast (HTTP and WebSocket) over Boost.Asio, with TLS when
// TlsCert and TlsKey are set. One thread accepts; each connection is served
// by a thread of its own with blocking reads and writes, each under a
// deadline that a watch thread enforces by shutting the socket down, so a
// stalled browser ends its own connection and nothing else. At most
// MaxConnections connections at once; more are closed at once.
//
// Live pictures come from the channel's stream packets (TapPacket), decoded
// and made into JPEG pictures by one worker per watched channel
// (TLiveChannel), shared by all its viewers.
//
// Threads: Start and the destructor on the UI (or main) thread; TapPacket
// on board threads (copies into a ring and returns). The channel table's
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

    struct TCore;

private:
    explicit TWebService(std::unique_ptr<TCore> core);
    std::unique_ptr<TCore> Core;
};

}  // namespace talvane::net
