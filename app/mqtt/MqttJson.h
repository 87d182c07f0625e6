// The JSON texts the MQTT client publishes. One object per message, UTF-8,
// times in ISO 8601 with the local zone ("2026-12-13T02:05:43.120+01:00"),
// channels numbered as users number them (1..16, null for the program).
//
//   <Topic>/event      {"time":..,"channel":2,"kind":"file_switched",
//                       "details":{"old_file":"D:\\..","file":"D:\\..","bytes":1048590,"drive":"D"}}
//   <Topic>/channel/2  {"time":..,"channel":2,"state":"recording","mode":"continuous",
//                       "motion":false,"file":"D:\\..","bytes":123,"packets_per_second":25.0,
//                       "bytes_per_second":37500.0,"dropped_packets":0,"drive":"D",
//                       "drive_free_mb":51234,"events_dropped":0}
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/channel_table/ChannelHealth.h"
#include "events/TRecorderEvent.h"

namespace talvane {

// ISO 8601 local time with milliseconds and the zone offset.
std::string IsoTime(std::chrono::system_clock::time_point time);

// A JSON string literal (quotes included) for UTF-8 text.
std::string JsonString(std::string_view text);

std::string EventJson(const TRecorderEvent& event);

// An event of the client itself: `count` events were lost while the
// broker was away or slow ("kind":"events_dropped").
std::string DroppedEventsJson(uint64_t count, std::chrono::system_clock::time_point time);

struct THealthRates {
    double PacketsPerSecond = 0;
    double BytesPerSecond = 0;
};
std::string HealthJson(const TChannelHealth& health, const THealthRates& rates, uint64_t eventsDropped,
                       std::chrono::system_clock::time_point time);

}  // namespace talvane
