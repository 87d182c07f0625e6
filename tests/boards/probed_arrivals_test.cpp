// When the packets libavformat held from probing a new connection came from
// the camera: by the camera's own times, back from the moment each was seen
// at the latest, a frame step apart where times are missing.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "boards/source/ProbedPackets.h"

namespace talvane::board {
namespace {

constexpr int64_t Frame = 3600;          // 25 fps in 90 kHz ticks
constexpr int64_t Probed = 1000 * 90000;  // when probing ended
constexpr int Video = 0;
constexpr int Sound = 1;

// A packet probing held, seen when probing ended.
TProbedTime Held(int stream, std::optional<int64_t> ticks) { return {stream, ticks, Probed}; }
// The packet read from the camera after them, seen at `seen`.
TProbedTime Read(int stream, std::optional<int64_t> ticks, int64_t seen) { return {stream, ticks, seen}; }

struct TArrivalCase {
    const char* Name;
    std::vector<TProbedTime> Packets;
    std::vector<int64_t> Expected;  // when each came
};
void PrintTo(const TArrivalCase& c, std::ostream* out) { *out << c.Name; }

class ProbedArrivalsTest : public ::testing::TestWithParam<TArrivalCase> {};

TEST_P(ProbedArrivalsTest, DatesEveryPacket) {
    EXPECT_EQ(ProbedArrivals(GetParam().Packets, Frame), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, ProbedArrivalsTest,
    ::testing::Values(
        TArrivalCase{"NothingHeld", {}, {}},
        TArrivalCase{"TheNewestCameWhenProbingEnded",
                     {Held(Video, 500), Held(Video, 500 + Frame), Held(Video, 500 + 2 * Frame)},
                     {Probed - 2 * Frame, Probed - Frame, Probed}},
        // As many RTSP cameras' first picture.
        TArrivalCase{"FirstPacketsWithoutTimesAFrameBeforeTheNextOne",
                     {Held(Video, std::nullopt), Held(Video, std::nullopt), Held(Video, 2 * Frame),
                      Held(Video, 3 * Frame)},
                     {Probed - 3 * Frame, Probed - 2 * Frame, Probed - Frame, Probed}},
        TArrivalCase{"APacketWithoutATimeAFrameAfterTheOneBefore",
                     {Held(Video, 0), Held(Video, std::nullopt), Held(Video, 2 * Frame)},
                     {Probed - 2 * Frame, Probed - Frame, Probed}},
        TArrivalCase{"NothingCameAfterItWasSeen",
                     {Held(Video, 0), Held(Video, Frame), Held(Video, std::nullopt)},
                     {Probed - Frame, Probed, Probed}},
        // Sound on a clock of its own, each stream's newest packet seen last.
        TArrivalCase{"EachStreamByItsOwnTimes",
                     {Held(Video, 0), Held(Sound, 700000), Held(Video, Frame), Held(Sound, 700000 + 1920),
                      Held(Video, 2 * Frame)},
                     {Probed - 2 * Frame, Probed - 1920, Probed - Frame, Probed, Probed}},
        TArrivalCase{"AStreamWithoutTimesCameWhenSeen",
                     {Held(Video, 0), Held(Sound, std::nullopt), Held(Sound, std::nullopt)},
                     {Probed, Probed, Probed}},
        // The first packet read from the camera came sooner after the held
        // ones than probing's end says: they all came that much earlier.
        TArrivalCase{"AnEarlierSightingDatesThemAll",
                     {Held(Video, 0), Held(Video, Frame), Held(Video, 2 * Frame),
                      Read(Video, 3 * Frame, Probed + Frame - 500)},
                     {Probed - 2 * Frame - 500, Probed - Frame - 500, Probed - 500, Probed + Frame - 500}},
        TArrivalCase{"ALaterSightingChangesNothing",
                     {Held(Video, 0), Held(Video, Frame), Held(Video, 2 * Frame),
                      Read(Video, 3 * Frame, Probed + 9 * Frame)},
                     {Probed - 2 * Frame, Probed - Frame, Probed, Probed + Frame}},
        // A camera that sent a second it had kept as soon as it was asked:
        // those pictures came as long before as their times say.
        TArrivalCase{"ABurstIsDatedByItsTimes",
                     {Held(Video, 0), Held(Video, 25 * Frame), Held(Video, 50 * Frame)},
                     {Probed - 50 * Frame, Probed - 25 * Frame, Probed}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::board
