#include "app/mqtt/MqttReporting.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/MqttSettings.h"

namespace talvane {

std::unique_ptr<TMqttClient> StartMqttReporting(TChannelTable& table) {
    std::string problems;
    TMqttSettings settings = LoadMqttSettings(ConfigPath(), &problems);
    if (!problems.empty()) std::fprintf(stderr, "talvane: %s", problems.c_str());
    if (!settings.Enabled()) return nullptr;
    const int32_t channels = table.ChannelCount < MaxChannels ? table.ChannelCount : MaxChannels;
    auto health = [&table, channels] {
        std::vector<TChannelHealth> sample;
        for (int32_t channel = 0; channel < channels; ++channel)
            sample.push_back(ReadChannelHealth(table, channel));
        return sample;
    };
    return std::make_unique<TMqttClient>(std::move(settings), std::move(health));
}

}  // namespace talvane
