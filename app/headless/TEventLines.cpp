#include "app/headless/TEventLines.h"

#include <chrono>
#include <cstdio>

#include "events/EventText.h"

namespace talvane {
namespace {

// Events a stalled terminal may leave waiting before the newest are dropped.
constexpr size_t QueuedLines = 1000;

void PrintEvent(const TRecorderEvent& event) {
    // A missing disk is a warning, where start-up problems are told too.
    FILE* out = event.Kind == TEventKind::DriveMissing ? stderr : stdout;
    std::fprintf(out, "%s\n", EventText(event).c_str());
    std::fflush(out);
}

}  // namespace

TEventLines::TEventLines()
    : Events(RecorderEvents().Subscribe(QueuedLines)),
      Printer([this](std::stop_token stop) { Run(stop); }) {}

TEventLines::~TEventLines() {
    Printer.request_stop();
    Printer.join();
    while (const auto event = Events->Queue().TryPop()) PrintEvent(*event);
    if (const uint64_t dropped = Events->Queue().Dropped())
        std::printf("事件: %llu 条未能显示\n", static_cast<unsigned long long>(dropped));
}

void TEventLines::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (const auto event = Events->Queue().WaitPop(std::chrono::seconds(1), stop)) PrintEvent(*event);
    }
}

}  // namespace talvane
