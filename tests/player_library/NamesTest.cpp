// File names of the recording layout and the times of the command line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "player/library/PackParse.h"
#include "player/library/RecordingName.h"

namespace talvane::player {
namespace {

// Day, Channel and Kind are the three folder names above File; when Valid, the parsed channel,
// kind and clash attempt must equal the Expect fields, which are otherwise unused.
struct TNameCase {
    const char* Name;
    const char* Day;
    const char* Channel;
    const char* Kind;
    const char* File;
    bool Valid;
    int ExpectChannel;
    TRecordKind ExpectKind;
    int ExpectAttempt;
};

// File channel numbers are one below the folder's (file 15 in folder 16), CC or AC selects
// continuous or motion in either letter case, and a name without a suffix is attempt 1; _1,
// leading zeros, impossible dates or hours, other extensions and other name shapes are refused.
TEST(PlayerNames, TheRecordingLayoutIsReadBackAndAnythingElseRefused) {
    const TNameCase cases[] = {
        {"continuous", "20240102", "1", "CC", "0-1-20240102030405.MPG", true, 1, TRecordKind::Continuous, 1},
        {"motion, channel 16", "20241231", "16", "AC", "15-1-20241231235958.MPG", true, 16, TRecordKind::Motion, 1},
        {"clash suffix", "20240102", "3", "CC", "2-1-20240102030405_2.MPG", true, 3, TRecordKind::Continuous, 2},
        {"big clash suffix", "20240102", "3", "CC", "2-1-20240102030405_9999.MPG", true, 3, TRecordKind::Continuous,
         9999},
        {"either case", "20240102", "1", "cc", "0-1-20240102030405.mpg", true, 1, TRecordKind::Continuous, 1},
        {"channel of the name differs from the folder", "20240102", "2", "CC", "0-1-20240102030405.MPG", false, 0,
         TRecordKind::Continuous, 0},
        {"channel 17", "20240102", "17", "CC", "16-1-20240102030405.MPG", false, 0, TRecordKind::Continuous, 0},
        {"channel folder 01", "20240102", "01", "CC", "0-1-20240102030405.MPG", false, 0, TRecordKind::Continuous,
         0},
        {"other kind folder", "20240102", "1", "XX", "0-1-20240102030405.MPG", false, 0, TRecordKind::Continuous, 0},
        {"impossible date in the name", "20240230", "1", "CC", "0-1-20240230030405.MPG", false, 0,
         TRecordKind::Continuous, 0},
        {"impossible time", "20240102", "1", "CC", "0-1-20240102250405.MPG", false, 0, TRecordKind::Continuous, 0},
        {"suffix _1", "20240102", "1", "CC", "0-1-20240102030405_1.MPG", false, 0, TRecordKind::Continuous, 0},
        {"suffix _02", "20240102", "1", "CC", "0-1-20240102030405_02.MPG", false, 0, TRecordKind::Continuous, 0},
        {"short stamp", "20240102", "1", "CC", "0-1-2024010203040.MPG", false, 0, TRecordKind::Continuous, 0},
        {"other extension", "20240102", "1", "CC", "0-1-20240102030405.MPG.bak", false, 0, TRecordKind::Continuous,
         0},
        {"I-frame capture name", "20240102", "1", "CC", "CaptureIframe_0_20240102030405.MPG", false, 0,
         TRecordKind::Continuous, 0},
    };
    for (const TNameCase& row : cases) {
        SCOPED_TRACE(row.Name);
        const auto name = ParseRecordingName(row.Day, row.Channel, row.Kind, row.File);
        // ASSERT leaves the whole test on the first wrong verdict, so fields are only read from a
        // parsed name.
        ASSERT_EQ(name.has_value(), row.Valid);
        if (!name) continue;
        EXPECT_EQ(name->Channel, row.ExpectChannel);
        EXPECT_EQ(name->Kind, row.ExpectKind);
        EXPECT_EQ(name->Attempt, row.ExpectAttempt);
    }
}

TEST(PlayerNames, LocalTimesRoundTripAndBadTextsAreRefused) {
    // A zone with summer time, so hours are not all alike.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // The texts include a time just after the clocks go forward, one just before the repeated
    // autumn hour and a leap day; each must format back to itself.
    for (const char* text : {"2024-01-02 03:04:05", "2024-03-31 03:30:00", "2024-10-27 01:59:59", "2024-02-29 23:59:59"}) {
        const auto ms = ParseLocalTime(text);
        ASSERT_TRUE(ms.has_value()) << text;
        EXPECT_EQ(FormatLocalTime(*ms), text);
    }
    // The hour after the clocks went forward is one hour after the one before.
    EXPECT_EQ(*ParseLocalTime("2024-03-31 03:00:00") - *ParseLocalTime("2024-03-31 01:00:00"), 3600 * 1000);
    // A missing time means midnight and missing seconds mean :00.
    EXPECT_EQ(*ParseLocalTime("2024-01-02"), *ParseLocalTime("2024-01-02 00:00:00"));
    EXPECT_EQ(*ParseLocalTime("2024-01-02 03:04"), *ParseLocalTime("2024-01-02 03:04:00"));
    // Refused: empty text, an impossible day, unpadded fields, a T separator, hour 24, second 60,
    // a trailing space, no separators and a placeholder pattern.
    for (const char* bad : {"", "2024-02-30 00:00:00", "2024-1-02 03:04:05", "2024-01-02T03:04:05", "2024-01-02 24:00:00",
                            "2024-01-02 03:04:05 ", "2024-01-02 03:04:60", "20240102030405", "yyyy-mm-dd hh:nn:ss"})
        EXPECT_FALSE(ParseLocalTime(bad).has_value()) << bad;
    // DayOf gives the local day as a yyyymmdd number, and DayStartMs maps such a number back to
    // local midnight.
    EXPECT_EQ(DayOf(*ParseLocalTime("2024-12-31 23:59:59")), 20241231);
    EXPECT_EQ(FormatLocalTime(DayStartMs(20240331)), "2024-03-31 00:00:00");
    // TZ is unset again so later tests run in the default zone.
    unsetenv("TZ");
    tzset();
}

// Time stamps count 90000 ticks per second and wrap at TimestampModulo: TicksBetween gives the
// signed short way round, so from 10 below the modulo to 20 is +30 across the wrap.
TEST(PlayerPacks, TimeStampsWrapAtThirtyThreeBits) {
    EXPECT_EQ(TicksBetween(100, 190), 90);
    EXPECT_EQ(TicksBetween(190, 100), -90);
    EXPECT_EQ(TicksBetween(TimestampModulo - 10, 20), 30);
    EXPECT_EQ(TicksToMs(90000), 1000);
}

TEST(PlayerPacks, APackIsWholeTornOrNoPack) {
    // Pack header (14 bytes, no stuffing), then one video PES with a PTS of
    // 90000 and an intra VOP.
    const uint8_t pack[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8,
                            0, 0, 1, 0xE0, 0, 15, 0x81, 0x80, 5, 0x21, 0x00, 0x05, 0xBF, 0x21,
                            0, 0, 1, 0xB6, 0x00, 0x11, 0x22};
    TPackInfo info;
    // A whole pack reports its full length and its video fields; cutting its last 3 bytes gives
    // Torn rather than NotAPack.
    ASSERT_EQ(ParsePack(pack, sizeof pack, true, info), TPackResult::Whole);
    EXPECT_EQ(info.Length, sizeof pack);
    EXPECT_TRUE(info.HasVideo);
    EXPECT_EQ(info.VideoPts, 90000u);
    EXPECT_TRUE(info.IsKeyFrame);
    EXPECT_EQ(ParsePack(pack, sizeof pack - 3, true, info), TPackResult::Torn);
    // EndMark is recognised only when the third argument is true; otherwise the same bytes are
    // NotAPack.
    EXPECT_EQ(ParsePack(EndMark, sizeof EndMark, true, info), TPackResult::EndMark);
    EXPECT_EQ(ParsePack(EndMark, sizeof EndMark, false, info), TPackResult::NotAPack);
    // sizeof includes the terminating NUL of the string.
    const uint8_t text[] = "not a pack at all";
    EXPECT_EQ(ParsePack(text, sizeof text, true, info), TPackResult::NotAPack);
}

}  // namespace
}  // namespace talvane::player
