/*
 * Turns the [Mqtt] settings into a running client. Loading collects its problems into the result,
 * and a client is made only when the settings are enabled. The health source given to the client
 * reads the channel table anew each time it is called.
 */
#include "app/mqtt/MqttReporting.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/MqttSettings.h"

namespace talvane {

TMqttReporting StartMqttReporting(TChannelTable& table) {
    TMqttReporting reporting;
    TMqttSettings settings = LoadMqttSettings(ConfigPath(), &reporting.Problems);
    if (!settings.Enabled()) return reporting;
    // Capped at MaxChannels: a table that reports more channels still yields only MaxChannels
    // samples.
    const int32_t channels = table.ChannelCount < MaxChannels ? table.ChannelCount : MaxChannels;
    auto health = [&table, channels] {
        std::vector<TChannelHealth> sample;
        for (int32_t channel = 0; channel < channels; ++channel)
            sample.push_back(ReadChannelHealth(table, channel));
        return sample;
    };
    reporting.Client = std::make_unique<TMqttClient>(std::move(settings), std::move(health));
    return reporting;
}

void PrintMqttProblems(const TMqttReporting& reporting) {
    const std::string& lines = reporting.Problems;
    // Splits on newlines. A trailing newline adds no empty line, because start then equals the
    // size and the loop ends.
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::fprintf(stderr, "talvane: %s\n", lines.substr(start, end - start).c_str());
        start = end + 1;
    }
    std::fflush(stderr);
}

}  // namespace talvane
