// The alarm sounds: which alarm plays which file, for how long, what ends
// it, and one sound at a time. The sound player is the silent one, which
// keeps every request; the clock is moved by the test.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/main_window/TAlarmSounds.h"
#include "config/Config.h"
#include "events/TEventBus.h"
#include "platform/qt/Sound.h"

namespace talvane::test {
namespace {

using namespace std::chrono_literals;
using TClock = TAlarmSounds::TClock;

TClock::time_point TestNow;

class AlarmSoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalConfig = TConfig{};
        for (int channel = 0; channel < 2; ++channel) {
            TDSPConfig& config = GlobalConfig.Dsp[static_cast<size_t>(channel)];
            config.Alarm_VideoUseAudio = true;
            config.Alarm_SoftUseAudio = true;
            config.Alarm_VideoSound = "D:\\lost" + std::to_string(channel) + ".wav";
            config.Alarm_SoftSound = "D:\\motion" + std::to_string(channel) + ".wav";
            config.AlarmSoundSeconds = 10;
        }
        TestNow = TClock::time_point{} + 1000s;
    }
    void TearDown() override { GlobalConfig = TConfig{}; }

    void Emit(TEventKind kind, int32_t channel) {
        TRecorderEvent event;
        event.Kind = kind;
        event.Channel = channel;
        Bus.Emit(event);
        Sounds.Drain();
    }
    // Moves the clock by `seconds`, one tick a second.
    void Pass(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            TestNow += 1s;
            Sounds.Tick();
        }
    }

    TEventBus Bus;
    TSilentSound Player;
    TAlarmSounds Sounds{Player, Bus, [] { return TestNow; }};
};

TEST_F(AlarmSoundsTest, AVideoLossLoopsItsSoundUntilTheSignalReturns) {
    Emit(TEventKind::VideoLost, 1);
    Pass(3);
    EXPECT_EQ(Player.Requests, std::vector<std::string>(4, "D:\\lost1.wav")) << "started, then once a tick";
    EXPECT_EQ(Player.Stops, 0);
    Emit(TEventKind::VideoBack, 0);  // another channel's return ends nothing
    EXPECT_EQ(Player.Stops, 0);
    Emit(TEventKind::VideoBack, 1);
    EXPECT_EQ(Player.Stops, 1);
    Pass(3);
    EXPECT_EQ(Player.Requests.size(), 4u);
}

TEST_F(AlarmSoundsTest, ASoundEndsAfterItsDuration) {
    GlobalConfig.Dsp[0].AlarmSoundSeconds = 5;
    Emit(TEventKind::MotionBegan, 0);
    Pass(4);
    EXPECT_EQ(Player.Stops, 0);
    Pass(1);
    EXPECT_EQ(Player.Stops, 1);
    Pass(10);
    EXPECT_EQ(Player.Requests, std::vector<std::string>(5, "D:\\motion0.wav"));
    // Motion ending does not cut the motion alarm short; a new beginning after
    // the end plays again.
    Emit(TEventKind::MotionEnded, 0);
    Emit(TEventKind::MotionBegan, 0);
    EXPECT_EQ(Player.Requests.size(), 6u);
}

TEST_F(AlarmSoundsTest, OneSoundAtATimeAndNoneWhenItsSwitchIsOff) {
    GlobalConfig.Dsp[1].Alarm_SoftUseAudio = false;
    Emit(TEventKind::MotionBegan, 1);
    EXPECT_TRUE(Player.Requests.empty());
    Emit(TEventKind::VideoLost, 0);
    Emit(TEventKind::MotionBegan, 0);  // while the loss sounds: not played
    Emit(TEventKind::VideoLost, 1);
    EXPECT_EQ(Player.Requests, std::vector<std::string>{"D:\\lost0.wav"});
    Emit(TEventKind::VideoBack, 0);
    Emit(TEventKind::MotionBegan, 0);
    EXPECT_EQ(Player.Requests.back(), "D:\\motion0.wav");
}

}  // namespace
}  // namespace talvane::test
