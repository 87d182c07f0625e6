// MQTT reporting for the program (window or headless): reads [Mqtt] from
// Config.ini and, when it names a host, starts a client that reports the
// recorder's events and the health of the boards' channels. UI thread,
// after the boards were started (the channel count is known).
#pragma once

#include <memory>
#include <string>

#include "app/channel_table/TChannelTable.h"
#include "app/mqtt/TMqttClient.h"

namespace talvane {

struct TMqttReporting {
    // Nothing (and no connection tried) without a Host, or when a value of
    // the section cannot be right.
    std::unique_ptr<TMqttClient> Client;
    // What the user must hear about [Mqtt] at start-up, one line each
    // ("[Mqtt] ..."); empty when all is well. The caller shows it where it
    // shows other Config.ini problems: standard error headless, the
    // start-up message box in the window.
    std::string Problems;
};

// The table must outlive the client.
TMqttReporting StartMqttReporting(TChannelTable& table);

// Problems on standard error, each line as "talvane: [Mqtt] ...".
void PrintMqttProblems(const TMqttReporting& reporting);

}  // namespace talvane
