/*
 * Plays alarm sounds for recorder events on the UI thread. A bus subscription queues events from
 * any thread, and its wake callback posts one Drain, which applies each event to start or stop a
 * sound. A one-second ticker restarts the sound while it is due and stops it when its end time
 * passes. Only one sound is held at a time.
 */
#include "app/main_window/TAlarmSounds.h"

#include "config/Config.h"
#include "platform/qt/Sound.h"

namespace talvane {
namespace {

// Alarms are rare; a burst of motion edges on 16 channels fits easily.
constexpr size_t QueuedEvents = 256;

}  // namespace

TAlarmSounds::TAlarmSounds(TSoundPlayer& player, TEventBus& bus, std::function<TClock::time_point()> now)
    : Player(player), Now(std::move(now)) {
    Ticker.setInterval(1000);
    connect(&Ticker, &QTimer::timeout, this, [this] { Tick(); });
    Ticker.start();
    // The exchange lets only the first wake of a burst post a Drain; later wakes find the flag set
    // and return.
    Events = bus.Subscribe(QueuedEvents, [this] {
        if (DrainPending.exchange(true)) return;
        QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
    });
}

TAlarmSounds::~TAlarmSounds() {
    // The subscription goes first, so no wake can post a Drain to an object being destroyed.
    Events.reset();
    if (Sounding) Player.StopSound();
}

void TAlarmSounds::Drain() {
    // The flag is cleared before popping, so an event queued during this drain posts another Drain
    // instead of waiting.
    DrainPending.store(false);
    while (const auto event = Events->Queue().TryPop()) Apply(*event);
}

void TAlarmSounds::Apply(const TRecorderEvent& event) {
    // Events with channel -1, or beyond the configured channels, are ignored.
    if (event.Channel < 0 || event.Channel >= static_cast<int32_t>(GlobalConfig.Dsp.size())) return;
    const TDSPConfig& config = GlobalConfig.Dsp[static_cast<size_t>(event.Channel)];
    switch (event.Kind) {
        case TEventKind::VideoLost:
            if (config.Alarm_VideoUseAudio)
                Start(event.Channel, true, config.Alarm_VideoSound, config.AlarmSoundSeconds);
            break;
        case TEventKind::VideoBack:
            // Only a video-loss sound of the same channel ends when its signal returns; a motion
            // sound plays on.
            if (Sounding && Sounding->VideoLoss && Sounding->Channel == event.Channel) Stop();
            break;
        case TEventKind::MotionBegan:
            if (config.Alarm_SoftUseAudio)
                Start(event.Channel, false, config.Alarm_SoftSound, config.AlarmSoundSeconds);
            break;
        default:
            break;
    }
}

void TAlarmSounds::Start(int32_t channel, bool videoLoss, const std::string& file, int32_t seconds) {
    if (Sounding) return;  // one alarm sound at a time
    // The end time is fixed here. With 10 seconds, a sound started at t gets Until t+10, and the
    // first tick at or after t+10 stops it.
    Sounding = TSounding{channel, videoLoss, file, Now() + std::chrono::seconds(seconds)};
    Player.PlaySoundFile(file);
}

void TAlarmSounds::Tick() {
    if (!Sounding) return;
    if (Now() >= Sounding->Until) {
        Stop();
        return;
    }
    // Dropped by the player while the sound still plays; taken when it ended.
    Player.PlaySoundFile(Sounding->File);
}

void TAlarmSounds::Stop() {
    Sounding.reset();
    Player.StopSound();
}

}  // namespace talvane
