// When a channel's health message is due, and its rates.
//
// The client samples every channel about once a second. A channel's
// message is due when its facts changed since its last message (state,
// mode, file, drive: TChannelHealth::SameFacts), when the interval has
// passed since the last round, or when a full round is asked for (after a
// (re)connection). Rates are the intake's packets and bytes per second
// between the last two samples. One thread (the client's).
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "app/channel_table/ChannelHealth.h"
#include "app/mqtt/MqttJson.h"

namespace talvane {

class THealthSchedule {
public:
    using TClock = std::chrono::steady_clock;

    explicit THealthSchedule(std::chrono::seconds interval) : Interval(interval) {}

    struct TDue {
        TChannelHealth Health;
        THealthRates Rates;
    };
    // The messages due for `sample` taken at `now`; `everyChannel` asks for
    // a full round. What is returned counts as sent.
    std::vector<TDue> Take(const std::vector<TChannelHealth>& sample, TClock::time_point now,
                           bool everyChannel);

private:
    struct TLast {
        TChannelHealth Sent;       // facts of the last message
        TChannelHealth Sampled;    // counters of the last sample
        TClock::time_point SampledAt{};
        bool Known = false;
    };
    const std::chrono::seconds Interval;
    std::optional<TClock::time_point> LastRound;
    std::array<TLast, 16> Channels{};
};

}  // namespace talvane
