// The alarm sounds of the window program: a channel that loses its video
// signal plays its Alarm_VideoSound when Alarm_VideoUseAudio is on, until
// the signal returns or AlarmSoundSeconds have passed; motion beginning on a
// channel recording on motion plays its Alarm_SoftSound when
// Alarm_SoftUseAudio is on, for AlarmSoundSeconds. A sound shorter than
// that is started again every second it is not playing, so it loops.
//
// One alarm sound at a time for the whole program: an alarm that comes
// while another sounds is not played (its event still reaches the lines,
// the panes and MQTT).
//
// Events arrive on any thread; their handling, the player and the
// configuration are the UI thread's. Owned by the program entry beside the
// window.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "events/TEventBus.h"

namespace talvane {

class TSoundPlayer;

class TAlarmSounds : public QObject {
    Q_OBJECT

public:
    using TClock = std::chrono::steady_clock;

    // `player` must outlive this. `now` is the clock (tests move it).
    explicit TAlarmSounds(TSoundPlayer& player, TEventBus& bus = RecorderEvents(),
                          std::function<TClock::time_point()> now = &TClock::now);
    ~TAlarmSounds() override;

    // Takes every queued event (UI thread). The queued drain calls it.
    void Drain();
    // Once a second: loops the sound, or ends it when its time is up.
    void Tick();

private:
    struct TSounding {
        int32_t Channel = -1;
        bool VideoLoss = false;  // ends early when the signal returns
        std::string File;
        TClock::time_point Until;
    };

    void Apply(const TRecorderEvent& event);
    void Start(int32_t channel, bool videoLoss, const std::string& file, int32_t seconds);
    void Stop();

    TSoundPlayer& Player;
    const std::function<TClock::time_point()> Now;
    std::optional<TSounding> Sounding;
    QTimer Ticker;
    std::atomic<bool> DrainPending{false};
    std::unique_ptr<TEventSubscription> Events;  // last: gone first, no wake after it
};

}  // namespace talvane
