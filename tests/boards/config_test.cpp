// The board's INI: defaults, per-channel overrides, motion schedules, and
// values it cannot use (reported, not applied).
#include <gtest/gtest.h>

#include "boards/BoardConfig.h"

namespace talvane::board {
namespace {

// Checks ParseBoardConfig, which turns INI text into a TBoardConfig with a board-wide channel
// count and one settings entry per channel, reached through For(index). Keys under [board] apply
// to every channel, and [channel N] sections override them for one channel in whatever order the
// sections appear. Motion schedules are half-open ranges in seconds that repeat only when a period
// is given. A value that cannot be used keeps its default and, when a vector is passed in, adds a
// warning.
TEST(BoardConfigTest, EmptyTextGivesFourHealthyChannels) {
    const TBoardConfig config = ParseBoardConfig("");
    EXPECT_EQ(config.Channels, 4);
    EXPECT_FALSE(config.InitFails);
    // The per-channel vector is sized to the channel count, here the default of 4.
    ASSERT_EQ(config.Channel.size(), 4u);
    for (const auto& channel : config.Channel) {
        EXPECT_LT(channel.StallAfterSeconds, 0);
        EXPECT_FALSE(channel.OpenFails);
        EXPECT_EQ(channel.HeaderBytes, 0);
        // The default demo schedule: moving 10 s out of every 30.
        EXPECT_TRUE(channel.Motion.MovingAt(5));
        EXPECT_FALSE(channel.Motion.MovingAt(15));
        EXPECT_TRUE(channel.Motion.MovingAt(35));
    }
}

TEST(BoardConfigTest, BoardKeysApplyToAllChannelsAndSectionsOverride) {
    const TBoardConfig config = ParseBoardConfig(
        "; a comment\n"
        "[Channel 1]\n"          // before [board]: the order of sections does not matter
        "Stall_After = 2.5\n"
        "stall_mode=repeat\n"
        "[BOARD]\n"
        "channels=3\n"
        "scene=bars\n"
        "noise=0\n"
        "[channel 2]\n"
        "open_fails=yes\n"
        "header_bytes=300\n"
        "[channel 7]\n"          // beyond the channel count: ignored
        "open_fails=1\n");
    // Section names and keys match regardless of case, spaces around '=' are allowed, and the
    // [channel 7] section is dropped because only 3 channels exist.
    ASSERT_EQ(config.Channels, 3);
    for (const auto& channel : config.Channel) {
        EXPECT_EQ(channel.Scene, TSceneKind::Bars);
        EXPECT_EQ(channel.NoiseAmplitude, 0);
    }
    EXPECT_DOUBLE_EQ(config.For(1).StallAfterSeconds, 2.5);
    EXPECT_EQ(config.For(1).StallMode, TStallMode::Repeat);
    // A negative StallAfterSeconds means the channel never stalls; only channel 1 was given a
    // stall time.
    EXPECT_LT(config.For(0).StallAfterSeconds, 0);
    EXPECT_TRUE(config.For(2).OpenFails);
    EXPECT_EQ(config.For(2).HeaderBytes, 300);
}

struct TScheduleCase {
    const char* Name;
    const char* Lines;  // the channel section's motion lines
    std::vector<std::pair<double, bool>> Expect;
};

class ScheduleTest : public ::testing::TestWithParam<TScheduleCase> {};

TEST_P(ScheduleTest, MovingAtTheGivenSeconds) {
    const TScheduleCase& c = GetParam();
    // Each case's lines are placed under [channel 0], so only that channel's schedule is checked.
    const TBoardConfig config = ParseBoardConfig(std::string("[channel 0]\n") + c.Lines);
    for (const auto& [seconds, moving] : c.Expect)
        EXPECT_EQ(config.For(0).Motion.MovingAt(seconds), moving) << "at " << seconds << " s";
}

// Ranges include their start but not their end (10 moves, 20 does not; 0.75 does not). With
// motion_period=5, the range 0-1 repeats every 5 s, so 5.5 moves and 6.5 does not. A range whose
// end comes before its start, like 5-2, keeps the default schedule of 10 s out of every 30.
INSTANTIATE_TEST_SUITE_P(
    Schedules, ScheduleTest,
    ::testing::Values(
        TScheduleCase{"Ranges", "motion=10-20,40-50\n", {{9.9, false}, {10, true}, {19.9, true}, {20, false}, {45, true}, {70, false}}},
        TScheduleCase{"RangesGivenAloneDoNotRepeat", "motion=0-1\n", {{0.5, true}, {30.5, false}}},
        TScheduleCase{"PeriodBeforeRanges", "motion_period=5\nmotion=0-1\n", {{0.5, true}, {5.5, true}, {6.5, false}}},
        TScheduleCase{"Fractions", "motion=0.25-0.75\n", {{0.2, false}, {0.5, true}, {0.75, false}}},
        TScheduleCase{"Always", "motion=always\n", {{0, true}, {1e6, true}}},
        TScheduleCase{"Never", "motion=never\n", {{0, false}, {5, false}}},
        TScheduleCase{"UnreadableKeepsTheDefault", "motion=5-2\n", {{5, true}, {15, false}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BoardConfigTest, UnusableValuesAreReportedAndIgnored) {
    std::vector<std::string> warnings;
    const TBoardConfig config = ParseBoardConfig(
        "[board]\nchannels=65\ncolour=blue\n[channel 0]\nnoise=-1\nstall_mode=sometimes\nheader_bytes=70000\n"
        "[camera]\nx=1\njunk line\n",
        &warnings);
    // Each rejected value keeps its default: 65 channels falls back to 4, noise to 6, the unknown
    // stall mode to Silent, and the oversized header to 0. The unknown key, the unknown section
    // and the junk line are also reported, which brings the warnings to seven.
    EXPECT_EQ(config.Channels, 4);
    EXPECT_EQ(config.For(0).NoiseAmplitude, 6);
    EXPECT_EQ(config.For(0).StallMode, TStallMode::Silent);
    EXPECT_EQ(config.For(0).HeaderBytes, 0);
    EXPECT_EQ(warnings.size(), 7u);
}

}  // namespace
}  // namespace talvane::board
