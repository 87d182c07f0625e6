// Start-up wiring of the network services for the program (window or
// headless): reads [Network] and Users.ini, starts the RTSP service when
// the settings ask for one and hands it the channel table's packets.
//
//   1. StartNetworkService before the boards start (so the stream headers
//      of capture start reach it);
//   2. ServeNetworkChannels once the boards' channels are known;
//   3. StopNetworkService after the boards were released, then let the
//      value go.
// All on the UI (main) thread. With no served channel, or authentication on
// and no enabled user, nothing is started: no thread, no port.
#pragma once

#include <memory>
#include <string>

#include "app/channel_table/TChannelTable.h"
#include "net/rtsp/TRtspService.h"

namespace talvane {

struct TNetworkService {
    std::unique_ptr<net::TRtspService> Rtsp;
    // Lines for the user ("[Network] ..."), shown where Config.ini problems
    // are shown; empty when all is well.
    std::string Problems;
};

TNetworkService StartNetworkService(TChannelTable& table);
void ServeNetworkChannels(TNetworkService& service, TChannelTable& table);
void StopNetworkService(TNetworkService& service, TChannelTable& table);

}  // namespace talvane
