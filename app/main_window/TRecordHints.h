// The window's listener of the recorder's events: each channel's record
// indicator names, in its hint, what the channel records into right now
// ("通道 1 录像 D:\DVRDAT\...\0-1-20261213093000.MPG", "通道 1 录像 无文件：<why>",
// "通道 1 空闲"), from the same events the status lines and MQTT report; a
// drive whose disk is missing is told in a warning box that does not block.
//
// Events arrive on any thread; the wake only posts one queued drain (per
// burst) to the UI thread, where the hints change. Owned by the program
// entry beside the window, which must outlive it.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>

#include "events/TEventBus.h"

namespace talvane {

class TFrmMain;

class TRecordHints : public QObject {
    Q_OBJECT

public:
    explicit TRecordHints(TFrmMain& window, TEventBus& bus = RecorderEvents());
    ~TRecordHints() override;

    // Takes every queued event and updates the hints (UI thread). The queued
    // drain calls it; tests may call it directly.
    void Drain();

private:
    void Apply(const TRecorderEvent& event);
    void TellDriveMissing(const TRecorderEvent& event);

    TFrmMain& Window;
    std::atomic<bool> DrainPending{false};
    std::unique_ptr<TEventSubscription> Events;  // last: gone first, no wake after it
};

}  // namespace talvane
