// Packets handed to a fake board at a steady rate, as a board's encoders
// produce them: once a tick every channel gets the next packet of its
// stream (the streams over and over). The schedule does not drift: a late
// tick is made up at once, so the rate holds whatever the program's timing.
// The board's delivery threads pass each packet on as soon as it is there.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "support/TFakeBoard.h"

namespace talvane::bench {

// Per channel (index 0, 1, ...) the packets it delivers.
using TStreams = std::vector<std::vector<test::TFakePacket>>;

class TPacer {
public:
    // Starts ticking at once; `board` and `streams` must outlive the pacer.
    TPacer(test::TFakeBoard& board, const TStreams& streams, std::chrono::microseconds tick);
    // Stops and joins the ticking thread; packets already handed over stay
    // with the board.
    ~TPacer() = default;

private:
    std::jthread Thread;
};

}  // namespace talvane::bench
