/*
 * A thread hands every channel with a non-empty stream one packet per round, cycling through its
 * stream, then waits until a deadline that advances by one tick from the last deadline, not from
 * now, so a late round is followed at once by the next. Only a stop request cuts the wait short.
 */
#include "bench/support/TPacer.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace talvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

void Tick(test::TFakeBoard& board, const TStreams& streams, std::chrono::microseconds tick,
          std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;  // only the stop request wakes it early
    auto next = Clock::now();
    for (size_t i = 0; !stop.stop_requested(); ++i) {
        for (size_t channel = 0; channel < streams.size(); ++channel) {
            const auto& stream = streams[channel];
            if (stream.empty()) continue;
            // Round i takes packet i mod the stream's size; with 251 packets, round 251 starts
            // again at packet 0.
            board.Append(static_cast<int32_t>(channel), {stream[i % stream.size()]});
        }
        next += tick;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, next, [] { return false; });
    }
}

}  // namespace

TPacer::TPacer(test::TFakeBoard& board, const TStreams& streams, std::chrono::microseconds tick)
    : Thread([&board, &streams, tick](std::stop_token stop) {
          Tick(board, streams, tick, stop);
      }) {}

}  // namespace talvane::bench
