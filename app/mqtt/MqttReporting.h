// MQTT reporting for the program (window or headless): reads [Mqtt] from
// Config.ini and, when it names a host, starts a client that reports the
// recorder's events and the health of the boards' channels. UI thread,
// after the boards were started (the channel count is known).
#pragma once

#include <memory>

#include "app/channel_table/TChannelTable.h"
#include "app/mqtt/TMqttClient.h"

namespace talvane {

// Nothing (and no connection tried) without a Host. Problems with the
// section's values go to standard error. The table must outlive the client.
std::unique_ptr<TMqttClient> StartMqttReporting(TChannelTable& table);

}  // namespace talvane
