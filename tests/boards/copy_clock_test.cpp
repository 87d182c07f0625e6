// The time line of a copied camera, fed packet by packet: the camera's own
// spacing within a connection, the time it was away across a reconnect,
// one frame across a file loop, and decoding times that only ever grow.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "boards/source/CopyClock.h"

namespace talvane::board {
namespace {

constexpr int64_t Frame = 3600;    // 25 fps in 90 kHz ticks
constexpr int64_t Second = 90000;

// One event: a video packet (times may be missing) arriving at `wall`, or a
// restart of the line (a reconnect may name the stream's frame step).
struct TStep {
    enum { Video, Reconnect, Loop } Kind = Video;
    std::optional<int64_t> Dts;
    int64_t Wall = 0;
    std::optional<int64_t> FrameTicks;
};

TStep At(int64_t wall, std::optional<int64_t> dts) { return {TStep::Video, dts, wall, std::nullopt}; }
TStep Reconnect(std::optional<int64_t> frameTicks = std::nullopt) {
    return {TStep::Reconnect, std::nullopt, 0, frameTicks};
}
TStep Loop() { return {TStep::Loop, std::nullopt, 0, std::nullopt}; }

struct TClockCase {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<int64_t> Expected;  // the decoding time of each video packet
};
void PrintTo(const TClockCase& c, std::ostream* out) { *out << c.Name; }

class CopyClockTest : public ::testing::TestWithParam<TClockCase> {};

TEST_P(CopyClockTest, PlacesEveryPacketOnOneGrowingLine) {
    TCopyClock clock;
    std::vector<int64_t> got;
    for (const TStep& step : GetParam().Steps) {
        if (step.Kind == TStep::Reconnect) {
            clock.Restart(true, step.FrameTicks);
            continue;
        }
        if (step.Kind == TStep::Loop) {
            clock.Restart(false);
            continue;
        }
        int64_t pts = 0, dts = 0;
        clock.Video(step.Dts, step.Dts, step.Wall, pts, dts);
        got.push_back(dts);
    }
    EXPECT_EQ(got, GetParam().Expected);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i], got[i - 1]) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CopyClockTest,
    ::testing::Values(
        TClockCase{"CameraSpacingKept",
                   {Reconnect(), At(0, 500), At(Frame, 500 + Frame), At(2 * Frame, 500 + 3 * Frame)},
                   {0, Frame, 3 * Frame}},
        TClockCase{"TimeAwayKeptAcrossAReconnect",
                   {Reconnect(), At(0, 7000), At(Frame, 7000 + Frame), Reconnect(),
                    At(Frame + 8 * Second, 100)},
                   {0, Frame, Frame + 8 * Second}},
        // A camera over RTSP gives its first packets after a reconnect no
        // times: the time away must not be lost on them.
        TClockCase{"TimeAwayKeptWhenTheFirstPacketsHaveNoTimes",
                   {Reconnect(), At(0, 7000), At(Frame, 7000 + Frame), Reconnect(),
                    At(Frame + 8 * Second, std::nullopt), At(Frame + 8 * Second + 10, std::nullopt),
                    At(Frame + 8 * Second + Frame, 0)},
                   {0, Frame, Frame + 8 * Second, Frame + 8 * Second + Frame, Frame + 8 * Second + 2 * Frame}},
        // A connection placed late (its first second handed over at once,
        // at 6 s, though it began at 5 s) ends late; the next one still goes
        // where the steady clock puts it.
        TClockCase{"ALateConnectionIsNotCarriedIntoTheNext",
                   {Reconnect(), At(0, 0), At(Frame, Frame), Reconnect(), At(6 * Second, 0),
                    At(6 * Second, 24 * Frame), At(6 * Second + Frame, 25 * Frame), Reconnect(), At(10 * Second, 0)},
                   {0, Frame, 6 * Second, 6 * Second + 24 * Frame, 6 * Second + 25 * Frame, 10 * Second}},
        // A camera clock that ran ahead of the steady clock: the line never
        // goes back, the next connection starts one frame on.
        TClockCase{"ALineAheadOfTheSteadyClockGoesOnOneFrameLater",
                   {Reconnect(), At(0, 0), At(Frame, 50 * Frame), Reconnect(), At(2 * Frame, 700)},
                   {0, 50 * Frame, 51 * Frame}},
        TClockCase{"TheLineStartsAtAPacketWithoutTimes",
                   {Reconnect(), At(0, std::nullopt), At(Frame, 500), Reconnect(), At(5 * Second, 9000)},
                   {0, Frame, 5 * Second}},
        // A camera back at 25 fps after 10 fps: its first packets without
        // times go a 25 fps frame apart, as its stream says.
        TClockCase{"ACameraBackAtAnotherRate",
                   {Reconnect(), At(0, 0), At(9000, 9000), At(18000, 18000), Reconnect(Frame),
                    At(5 * Second, std::nullopt), At(5 * Second + Frame, 500 + Frame),
                    At(5 * Second + 2 * Frame, 500 + 2 * Frame)},
                   {0, 9000, 18000, 5 * Second, 5 * Second + Frame, 5 * Second + 2 * Frame}},
        TClockCase{"FileLoopGoesOnOneFrameLater",
                   {Reconnect(), At(0, 0), At(Frame, Frame), Loop(), At(10 * Second, 0)},
                   {0, Frame, 2 * Frame}},
        TClockCase{"CameraClockJumpBackStaysRising",
                   {Reconnect(), At(0, 50 * Second), At(Frame, 50 * Second + Frame), At(2 * Frame, 5)},
                   {0, Frame, 2 * Frame}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::board
