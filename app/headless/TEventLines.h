// The headless report's event lines: every recorder event, as it happens,
// one line on standard output ("事件 通道 1: 开始录像 D:\..."), beside the
// periodic status lines. A listener of the recorder's event interface like
// the MQTT client, on a thread of its own, so the recorder never waits for
// the terminal.
#pragma once

#include <memory>
#include <thread>

#include "events/TEventBus.h"

namespace talvane {

class TEventLines {
public:
    TEventLines();
    // Prints what is still queued, then stops.
    ~TEventLines();
    TEventLines(const TEventLines&) = delete;
    TEventLines& operator=(const TEventLines&) = delete;

private:
    void Run(std::stop_token stop);

    std::unique_ptr<TEventSubscription> Events;
    std::jthread Printer;  // last: joined before Events goes
};

}  // namespace talvane
