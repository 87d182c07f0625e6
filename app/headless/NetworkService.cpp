/*
 * Starts the RTSP and web services from the [Network] settings and Users.ini, and connects them to
 * the channel table in two ways. The first is the table's Tap pointer, through which packets are
 * handed over. The second is a shared TWebTableLink, through which the web service samples channel
 * health. StartNetworkService chooses the tap, and ServeNetworkChannels replays the stored stream
 * headers and sets the channel count. DetachNetworkChannels and StopNetworkService cut both links
 * before the services are destroyed.
 */
#include "app/headless/NetworkService.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "app/channel_table/ChannelHealth.h"
#include "config/Config.h"
#include "config/NetworkSettings.h"
#include "events/TEventBus.h"
#include "net/TUserStore.h"
#include "platform/PrintableText.h"

namespace talvane {

// Shared between TNetworkService and the web service's Health function, so it lives as long as
// either one holds it; a null Table means detached.
struct TWebTableLink {
    std::mutex Lock;  // held while the table is read, and to detach it
    TChannelTable* Table = nullptr;
};

namespace {

void StartWebService(TNetworkService& service, TChannelTable& table, const TNetworkSettings& settings,
                     const net::TUserStore& users) {
    if (!settings.WebEnabled) return;
    if (!net::WebServiceWanted(settings, users)) {
        std::fprintf(stderr, "talvane: web: off (no enabled user with channels; add one with --user add)\n");
        return;
    }
    net::web::TWebFacts facts;
    service.WebTable = std::make_shared<TWebTableLink>();
    service.WebTable->Table = &table;
    // Captures the shared link rather than the table: after DetachNetworkChannels it returns an
    // empty sample instead of reading a table that may be gone.
    facts.Health = [link = service.WebTable](int32_t count) {
        std::vector<TChannelHealth> sample;
        std::lock_guard guard(link->Lock);
        if (!link->Table) return sample;
        for (int32_t channel = 0; channel < count; ++channel) sample.push_back(ReadChannelHealth(*link->Table, channel));
        return sample;
    };
    // Out-of-range channels get an empty name rather than an index past the 16 Dsp entries.
    facts.Name = [](int32_t channel) {
        return channel >= 0 && channel < MaxChannels ? ConfigSnapshot().Dsp[static_cast<size_t>(channel)].Dsp_Name
                                                     : std::string();
    };
    facts.HostNames = settings.WebHostNames;
    std::string error;
    service.Web = net::TWebService::Start(settings, users, std::move(facts), &error);
    if (!service.Web) {
        service.Problems += "[Network] web service not started: " + error + "\n";
        // The error quotes Config.ini's values (ListenAddress, TlsCert).
        std::fprintf(stderr, "talvane: web: not started: %s\n", PrintableText(error).c_str());
        // Kept so that EmitNetworkEvents can report it once listeners run; it stays empty when the
        // service started or was off.
        service.WebFailure = error;
        return;
    }
    std::fprintf(stderr, "talvane: web: listening on %s://%s:%d/\n", settings.Tls() ? "https" : "http",
                 PrintableText(settings.ListenAddress).c_str(), service.Web->Port());
}

void StartRtspService(TNetworkService& service, const TNetworkSettings& settings,
                      const net::TUserStore& users) {
    if (!net::RtspServiceWanted(settings, users)) {
        std::fprintf(stderr, "talvane: rtsp: off (%s)\n",
                     settings.ClientAuth ? "no channel served or no enabled user with channels; add one with --user add"
                                         : "no channel served");
        return;
    }
    if (!settings.ClientAuth)
        std::fprintf(stderr,
                     "talvane: rtsp: ClientAuth=0: every channel served is open to anyone who reaches port %d\n",
                     settings.ServicePort);
    std::string error;
    service.Rtsp = net::TRtspService::Start(settings, users, &error);
    if (!service.Rtsp) {
        service.Problems += "[Network] RTSP service not started: " + error + "\n";
        std::fprintf(stderr, "talvane: rtsp: not started: %s\n", PrintableText(error).c_str());
        return;
    }
    std::fprintf(stderr, "talvane: rtsp: listening on %s:%d%s\n", PrintableText(settings.ListenAddress).c_str(),
                 service.Rtsp->Port(), settings.Tls() ? " (TLS)" : "");
}

}  // namespace

TNetworkService StartNetworkService(TChannelTable& table) {
    TNetworkService service;
    const TNetworkSettings settings = LoadNetworkSettings(ConfigPath());
    const net::TUserStore users = net::TUserStore::Load(net::UsersPath());
    // Each problem reading Users.ini becomes one Problems line naming the file; start-up goes on
    // with the users that were loaded.
    for (const std::string& problem : users.Problems())
        service.Problems += "[Network] " + net::UsersPath() + ": " + problem + "\n";
    StartRtspService(service, settings, users);
    StartWebService(service, table, settings, users);
    std::fflush(stderr);
    // With both services the table gets one TTapPair that forwards to each; with one, that service
    // itself; with none, Tap stays null. The pointee is on the heap, so moving the returned
    // TNetworkService leaves the stored address valid.
    if (service.Rtsp && service.Web) {
        service.Taps = std::make_unique<TTapPair>(service.Rtsp.get(), service.Web.get());
        table.Tap.store(service.Taps.get(), std::memory_order_release);
    } else if (service.Rtsp) {
        table.Tap.store(service.Rtsp.get(), std::memory_order_release);
    } else if (service.Web) {
        table.Tap.store(service.Web.get(), std::memory_order_release);
    }
    return service;
}

void ServeNetworkChannels(TNetworkService& service, TChannelTable& table) {
    if (!service.Rtsp && !service.Web) return;
    // A header delivered before the service listened still names the codecs.
    for (int32_t channel = 0; channel < table.ChannelCount && channel < MaxChannels; ++channel) {
        std::vector<uint8_t> header;
        {
            TChannel& state = table.Channel[static_cast<size_t>(channel)];
            std::lock_guard lock(state.Lock);
            header.assign(state.StreamHeader.begin(), state.StreamHeader.begin() + state.HeaderLength);
        }
        if (header.empty()) continue;
        if (service.Rtsp)
            service.Rtsp->TapPacket(channel, header.data(), static_cast<int32_t>(header.size()), TM_PACKET_HEADER);
        if (service.Web)
            service.Web->TapPacket(channel, header.data(), static_cast<int32_t>(header.size()), TM_PACKET_HEADER);
    }
    if (service.Rtsp) service.Rtsp->ServeChannels(table.ChannelCount);
    // The web service's count is capped at MaxChannels; RTSP gets ChannelCount as it is.
    if (service.Web) service.Web->ServeChannels(table.ChannelCount < MaxChannels ? table.ChannelCount : MaxChannels);
}

void EmitNetworkEvents(const TNetworkService& service) {
    if (service.WebFailure.empty()) return;
    TRecorderEvent event;
    event.Kind = TEventKind::WebFailed;
    event.Reason = service.WebFailure;
    RecorderEvents().Emit(std::move(event));
}

void DetachNetworkChannels(TNetworkService& service) {
    if (!service.WebTable) return;
    // Taking the lock waits out any Health sample in progress, so once this returns the table is
    // no longer read through the link.
    std::lock_guard guard(service.WebTable->Lock);
    service.WebTable->Table = nullptr;
}

void StopNetworkService(TNetworkService& service, TChannelTable& table) {
    // The web link and the table's tap are cut first so no new reader reaches the services; then
    // the services are destroyed, and Taps, which points at both, goes last.
    DetachNetworkChannels(service);
    table.Tap.store(nullptr, std::memory_order_release);
    service.Web.reset();
    service.Rtsp.reset();
    service.Taps.reset();
}

}  // namespace talvane
