/*
 * Decides, for each sample, which channels' health goes out and with what rates. A round is due
 * every Interval or when asked for. Outside a round, only channels whose facts differ from their
 * last sent message are returned.
 */
#include "app/mqtt/THealthSchedule.h"

namespace talvane {

std::vector<THealthSchedule::TDue> THealthSchedule::Take(const std::vector<TChannelHealth>& sample,
                                                         TClock::time_point now, bool everyChannel) {
    // The first call is always a round, because LastRound starts empty.
    const bool round = everyChannel || !LastRound || now - *LastRound >= Interval;
    if (round) LastRound = now;
    std::vector<TDue> due;
    for (const TChannelHealth& health : sample) {
        // Negative channels and channels beyond the 16 tracked slots are skipped without a
        // message.
        if (health.Channel < 0 || health.Channel >= static_cast<int32_t>(Channels.size())) continue;
        TLast& last = Channels[static_cast<size_t>(health.Channel)];
        THealthRates rates;
        if (last.Known) {
            // Rates come from the previous sample, not the previous message: 50 more packets over
            // 2 s gives 25.0 per second. The first sample and a zero interval leave the rates at
            // 0.
            const double seconds = std::chrono::duration<double>(now - last.SampledAt).count();
            if (seconds > 0) {
                rates.PacketsPerSecond = static_cast<double>(health.Packets - last.Sampled.Packets) / seconds;
                rates.BytesPerSecond = static_cast<double>(health.Bytes - last.Sampled.Bytes) / seconds;
            }
        }
        const bool changed = !last.Known || !health.SameFacts(last.Sent);
        last.Sampled = health;
        last.SampledAt = now;
        last.Known = true;
        if (!round && !changed) continue;
        last.Sent = health;
        due.push_back({health, rates});
    }
    return due;
}

}  // namespace talvane
