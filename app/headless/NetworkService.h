// Start-up wiring of the network services for the program (window or
// headless): reads [Network] and Users.ini, starts the RTSP service and the
// web service when the settings ask for them and hands them the channel
// table's packets.
//
//   1. StartNetworkService before the boards start (so the stream headers
//      of capture start reach it);
//   2. ServeNetworkChannels once the boards' channels are known;
//   3. EmitNetworkEvents once the event listeners (MQTT) run;
//   4. StopNetworkService after the boards were released, then let the
//      value go.
// All on the UI (main) thread. With no served channel, or authentication on
// and no enabled user, no RTSP service is started; with WebEnabled=0 or no
// enabled user, no web service: no thread, no port. A web service that
// cannot start (its port taken) is said on stderr, in Problems and as a
// web_failed event (EmitNetworkEvents).
#pragma once

#include <memory>
#include <string>

#include "app/channel_table/TChannelTable.h"
#include "app/headless/TTapPair.h"
#include "net/rtsp/TRtspService.h"
#include "net/web/TWebService.h"

namespace talvane {

struct TWebTableLink;

struct TNetworkService {
    std::unique_ptr<net::TRtspService> Rtsp;
    std::unique_ptr<net::TWebService> Web;
    std::unique_ptr<TTapPair> Taps;  // the table's tap while both services run
    // How the web service reads the channel table's facts, until the table
    // goes (DetachNetworkChannels).
    std::shared_ptr<TWebTableLink> WebTable;
    // Lines for the user ("[Network] ..."), shown where Config.ini problems
    // are shown; empty when all is well.
    std::string Problems;
    // Why the web service asked for could not start; empty when it runs or is off.
    std::string WebFailure;
};

TNetworkService StartNetworkService(TChannelTable& table);
void ServeNetworkChannels(TNetworkService& service, TChannelTable& table);
// Tells the recorder's listeners (MQTT, event lines) what went wrong at
// start-up (web_failed); call once they listen.
void EmitNetworkEvents(const TNetworkService& service);
// The channel table is about to go while the services may still run (the
// window program's table goes with its window): the web service stops
// reading it and answers without channel facts from now on.
void DetachNetworkChannels(TNetworkService& service);
void StopNetworkService(TNetworkService& service, TChannelTable& table);

}  // namespace talvane
