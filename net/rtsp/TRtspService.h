// The RTSP service: channel N live at rtsp://HOST:ServicePort/chN (N 1..16)
// to the users allowed to see it, without transcoding.
//
// Built on GStreamer's RTSP server. Each client gets its own media whose
// appsrc is fed by the channel's path (TChannelPath), so every client has
// its own bounded queue. Packets reach the paths through TapPacket, which
// only copies a packet into a lock-free ring (TPacketRing) and returns; a
// fan-out thread of the service empties the rings. A full ring loses the
// packet for the network only (counted; the readers resume at the next key
// frame); the recording never waits.
//
// Access: with ClientAuth, Digest authentication (realm "Talvane") against
// the HA1 of the enabled users of Users.ini, an answer taken only for the
// request whose URI it names; each user reaches only the channels listed for
// them. A channel that is not served, not reported, or not granted answers
// 404 Not Found exactly like a path that does not exist. MaxConnection (per
// channel) and SingleConnect (per user) refuse with 503 Service Unavailable;
// they count streams (each media built for a client: a session's, or a
// DESCRIBE's kept for its SETUP) from the request that asks for one until
// GStreamer lets its media go, whatever connection or session holds it. A
// failed log-in makes its address wait a growing time (1 s doubling to 60 s)
// in which every further log-in from it fails; it is logged without the
// password. With TlsCert and TlsKey the service speaks RTSP over TLS only.
//
// Events: ClientConnected / ClientDisconnected / ClientRefused on the
// recorder's event bus, one connected and one disconnected per stream.
// Messages go to standard error as "talvane: rtsp: ..."; what a client sent
// (a user name) is escaped in both.
//
// Threads: Start, ServeChannels and the destructor on the UI (or main)
// thread; TapPacket on board threads. The service runs two threads of its
// own (the server's main loop and the fan-out) from Start to destruction.
// The channel table's Tap must be cleared (or the boards released) before
// the service is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/channel_table/PacketTap.h"
#include "config/NetworkSettings.h"
#include "net/TUserStore.h"

namespace talvane::net {

// Whether the settings ask for a service at all: some channel served and,
// with ClientAuth, at least one enabled user. Otherwise no thread or port is
// opened.
bool RtspServiceWanted(const TNetworkSettings& settings, const TUserStore& users);

class TRtspService final : public TPacketTap {
public:
    // Listens on ListenAddress:ServicePort. Nothing, with `error` saying
    // why, when the port cannot be opened or the certificate not read.
    static std::unique_ptr<TRtspService> Start(const TNetworkSettings& settings, const TUserStore& users,
                                               std::string* error);
    ~TRtspService() override;
    TRtspService(const TRtspService&) = delete;
    TRtspService& operator=(const TRtspService&) = delete;

    // Serves the served channels among 0 .. count-1 (the boards' channels).
    void ServeChannels(int32_t count);

    void TapPacket(int32_t channel, const uint8_t* packet, int32_t length, int32_t kind) noexcept override;

    int32_t Port() const;
    // Packets the rings refused since start (the network lost them, the
    // recording did not).
    uint64_t LostPackets() const;

    struct TCore;

private:
    explicit TRtspService(std::unique_ptr<TCore> core);
    std::unique_ptr<TCore> Core;
};

}  // namespace talvane::net
