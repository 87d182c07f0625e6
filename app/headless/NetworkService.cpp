#include "app/headless/NetworkService.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "config/Config.h"
#include "config/NetworkSettings.h"
#include "net/TUserStore.h"

namespace talvane {

TNetworkService StartNetworkService(TChannelTable& table) {
    TNetworkService service;
    const TNetworkSettings settings = LoadNetworkSettings(ConfigPath());
    const net::TUserStore users = net::TUserStore::Load(net::UsersPath());
    for (const std::string& problem : users.Problems())
        service.Problems += "[Network] " + net::UsersPath() + ": " + problem + "\n";
    if (!net::RtspServiceWanted(settings, users)) {
        std::fprintf(stderr, "talvane: rtsp: off (%s)\n",
                     settings.ClientAuth ? "no channel served or no enabled user with channels; add one with --user add"
                                         : "no channel served");
        return service;
    }
    if (!settings.ClientAuth)
        std::fprintf(stderr,
                     "talvane: rtsp: ClientAuth=0: every channel served is open to anyone who reaches port %d\n",
                     settings.ServicePort);
    std::string error;
    service.Rtsp = net::TRtspService::Start(settings, users, &error);
    if (!service.Rtsp) {
        service.Problems += "[Network] RTSP service not started: " + error + "\n";
        std::fprintf(stderr, "talvane: rtsp: not started: %s\n", error.c_str());
        return service;
    }
    std::fprintf(stderr, "talvane: rtsp: listening on %s:%d%s\n", settings.ListenAddress.c_str(),
                 service.Rtsp->Port(), settings.Tls() ? " (TLS)" : "");
    table.Tap.store(service.Rtsp.get(), std::memory_order_release);
    return service;
}

void ServeNetworkChannels(TNetworkService& service, TChannelTable& table) {
    if (!service.Rtsp) return;
    // A header delivered before the service listened still names the codecs.
    for (int32_t channel = 0; channel < table.ChannelCount && channel < MaxChannels; ++channel) {
        std::vector<uint8_t> header;
        {
            TChannel& state = table.Channel[static_cast<size_t>(channel)];
            std::lock_guard lock(state.Lock);
            header.assign(state.StreamHeader.begin(), state.StreamHeader.begin() + state.HeaderLength);
        }
        if (!header.empty())
            service.Rtsp->TapPacket(channel, header.data(), static_cast<int32_t>(header.size()), TM_PACKET_HEADER);
    }
    service.Rtsp->ServeChannels(table.ChannelCount);
}

void StopNetworkService(TNetworkService& service, TChannelTable& table) {
    table.Tap.store(nullptr, std::memory_order_release);
    service.Rtsp.reset();
}

}  // namespace talvane
