// What a user of motion recording needs, on the real program and the
// simulated boards: every moment of motion is on disk. The oracle is the
// board's own motion ranges (motion=, seconds of stream after the capture
// start): for each burst, from its start back by the history kept (5 s, or
// the pre-record seconds) on to its end and the post-alarm span after it,
// the channel's files hold every frame without a gap larger than one frame
// step. Every file holds pictures, starts at a key frame and decodes; a
// channel whose motion writes nothing leaves no file.
//
// A run records several channels side by side, one case each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/boards_camera/TServerProcess.h"
#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr double FrameStep = 1.0 / 25;
// After the last alarm of a burst, 100 frame units (frames and motion
// packets, 30 a second at 25 fps) are written: more than 3 s.
constexpr double PostSeconds = 3.0;
// Without pre-record the history reaches back 5 s.
constexpr double DefaultHistorySeconds = 5.0;
// The board's frame clock lags the pack clock it is sent with by 0.2 s.
constexpr double PresentationDelay = 0.2;

struct TBurst {
    double From;
    double To;
};

struct TChannelCase {
    const char* Name;
    int KeyEvery = 25;          // KeyFrameIntervals
    std::string Motion;         // the board's motion= ranges
    std::vector<TBurst> Bursts;  // the same as numbers
    int PreRecordSeconds = 0;   // 0: pre-record off
    int MaxFileSize = 0;        // MB; 0: as configured by default
    bool AlarmRecord = true;
    // Continuous until the border a quarter of a minute after launch,
    // motion after it.
    bool ContinuousThenMotion = false;
};

struct TRunCase {
    const char* Name;
    int Seconds;
    int PackageMinutes = 0;
    std::vector<TChannelCase> Channels;
};

void PrintTo(const TRunCase& c, std::ostream* os) { *os << c.Name; }

// The stream times (seconds after the capture start) of every frame in the
// channel's files, in order.
std::vector<double> FrameTimes(const std::vector<TReadBack>& files) {
    std::vector<double> times;
    for (const TReadBack& file : files) {
        if (file.Layout.Packs.empty() || !file.Layout.Packs[0].IsHeader) continue;
        // Every file opens with the stream header, whose clock is the
        // capture start.
        const uint64_t origin = file.Layout.Packs[0].Scr;
        for (const TVideoFrame& frame : file.Layout.Frames)
            if (frame.Pts) times.push_back(ClockSeconds(*frame.Pts, origin) - PresentationDelay);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Empty when every frame step of [from, to] is in `times`; else what is not.
std::string Uncovered(const std::vector<double>& times, double from, double to) {
    const double slack = FrameStep / 2;
    auto at = std::upper_bound(times.begin(), times.end(), from + slack);
    if (at == times.begin()) {
        char text[128];
        std::snprintf(text, sizeof text, "nothing at %.2f s (the first frame kept is at %.2f s)", from,
                      times.empty() ? -1.0 : times.front());
        return text;
    }
    for (--at; at + 1 != times.end() && *at < to - slack; ++at) {
        if (at[1] - at[0] > FrameStep + slack) {
            char text[128];
            std::snprintf(text, sizeof text, "a gap from %.2f s to %.2f s", at[0], at[1]);
            return text;
        }
    }
    if (*at < to - slack) {
        char text[128];
        std::snprintf(text, sizeof text, "the frames end at %.2f s, before %.2f s", *at, to);
        return text;
    }
    return {};
}

// Every burst of `bursts` asks for its history before it and the span after
// it, up to what the capture sent.
void ExpectBurstsCovered(const std::vector<double>& times, const std::vector<TBurst>& bursts, double history,
                         double streamEnd, double margin = 0) {
    for (const TBurst& burst : bursts) {
        const double from = std::max(0.0, burst.From - history + margin);
        const double to = std::min(burst.To + PostSeconds - margin, streamEnd);
        EXPECT_EQ(Uncovered(times, from, to), "")
            << "motion " << burst.From << "-" << burst.To << " s asks for " << from << "-" << to << " s";
    }
}

// Motion recording keeps only what motion asks for: no frame lies further
// than one key-frame interval before a burst's history, or well after its
// post-alarm span (it ends a little over PostSeconds after the last alarm).
void ExpectNothingUnasked(const std::vector<double>& times, const std::vector<TBurst>& bursts, double history,
                          double keySeconds) {
    int unasked = 0;
    double first = -1;
    for (const double t : times) {
        bool asked = false;
        for (const TBurst& burst : bursts)
            asked = asked || (t >= burst.From - history - keySeconds - 1.5 && t <= burst.To + PostSeconds + 1.5);
        if (!asked && unasked++ == 0) first = t;
    }
    EXPECT_EQ(unasked, 0) << "frames no motion asked for, the first at " << first << " s";
}

// The stretches `BrennPlayer --list` shows for a channel and day, as wall
// times in ms, those that follow each other within a frame joined.
struct TStretch {
    int64_t FromMs;
    int64_t ToMs;
};

int64_t ListedMs(const std::string& text) {
    std::tm local{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec, &ms) != 7)
        return -1;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    return int64_t{std::mktime(&local)} * 1000 + ms;
}

std::vector<TStretch> ListedStretches(const TProgramFolder& folder, int channel, const std::string& day) {
    const std::string prog = folder.Root() + "/prog";
    std::error_code error;
    std::filesystem::create_hard_link(TALVANE_PLAYER_PATH, prog + "/BrennPlayer", error);
    if (error) std::filesystem::copy_file(TALVANE_PLAYER_PATH, prog + "/BrennPlayer", error);
    const std::string out = folder.Root() + "/list.txt";
    const std::string command = "'" + prog + "/BrennPlayer' --list --channel " + std::to_string(channel + 1) +
                                " --day " + day + " > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadTextFile(out);
    std::vector<TStretch> stretches;
    std::istringstream lines(ReadTextFile(out));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const TStretch stretch{ListedMs(line.substr(0, tab)), ListedMs(line.substr(tab + 1))};
        if (!stretches.empty() && stretch.FromMs - stretches.back().ToMs <= 1000 * FrameStep * 1.5)
            stretches.back().ToMs = std::max(stretches.back().ToMs, stretch.ToMs);
        else
            stretches.push_back(stretch);
    }
    return stretches;
}

// The player shows every burst's window (wall times from the capture's
// first picture, `firstFrameMs`) inside one stretch, allowing a quarter of
// a second for the player's frame times (within 0.1 s on a quiet machine)
// on a loaded one.
void ExpectListedAsRecorded(const std::vector<TStretch>& stretches, const std::vector<TBurst>& bursts,
                            double history, double streamEnd, int64_t firstFrameMs) {
    for (const TBurst& burst : bursts) {
        const int64_t from = firstFrameMs + static_cast<int64_t>(std::max(0.0, burst.From - history) * 1000) + 250;
        const int64_t to = firstFrameMs + static_cast<int64_t>(std::min(burst.To + PostSeconds, streamEnd) * 1000) - 250;
        bool shown = false;
        for (const TStretch& stretch : stretches) shown = shown || (stretch.FromMs <= from && stretch.ToMs >= to);
        EXPECT_TRUE(shown) << "BrennPlayer --list shows no stretch over motion " << burst.From << "-" << burst.To
                           << " s (" << stretches.size() << " stretches)";
    }
}

class MotionCoverage : public testing::TestWithParam<TRunCase> {};

TEST_P(MotionCoverage, EveryMomentOfMotionIsOnDisk) {
    const TRunCase& run = GetParam();
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');

    TIniText config;
    config.Set("Config", "CheckDspStatus", 0).Set("Drives", "D", drive);
    if (run.PackageMinutes) config.Set("Config", "PackageMinutes", run.PackageMinutes);
    TIniText boards;
    boards.Set("board", "channels", static_cast<int>(run.Channels.size()))
        .Set("board", "counters_file", folder.CountersFile());
    bool zoned = false;
    for (size_t i = 0; i < run.Channels.size(); ++i) {
        const TChannelCase& c = run.Channels[i];
        const std::string section = std::to_string(i);
        config.Set(section, "IsMotion", 1).Set(section, "KeyFrameIntervals", c.KeyEvery);
        if (c.PreRecordSeconds) config.Set(section, "PreRecord", 1).Set(section, "PreRecordSeconds", c.PreRecordSeconds);
        if (c.MaxFileSize) config.Set(section, "MaxFileSize", c.MaxFileSize);
        if (!c.AlarmRecord) config.Set(section, "AlarmRecord", 0);
        if (c.ContinuousThenMotion) {
            config.Set(section, "Schedule1", "1-7 10:00-11:00 continuous")
                .Set(section, "Schedule2", "1-7 11:00-12:00 motion");
            zoned = true;
        }
        boards.Set("channel " + section, "motion", c.Motion);
    }
    folder.WriteConfig(config);
    folder.WriteBoards(boards);

    TRunOptions options;
    // The border at 11:00:00 comes 15 s after the launch.
    if (zoned) options.Set = {"TZ=" + ZoneShowing(10 * 3600 + 59 * 60 + 45)};
    TProgramRun program(folder, {"--headless", "--run-seconds=" + std::to_string(run.Seconds), "--status-seconds=5"},
                        options);
    ASSERT_TRUE(program.Started());
    const auto status = program.WaitExit(std::chrono::seconds(run.Seconds + 120));
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << program.Errors();

    const auto all = ListRecordings('D', drive);
    for (size_t i = 0; i < run.Channels.size(); ++i) {
        const TChannelCase& c = run.Channels[i];
        SCOPED_TRACE(std::string("channel ") + std::to_string(i + 1) + ": " + c.Name);
        const auto files = ReadBackAll(OfChannel(all, static_cast<int>(i)));
        for (const TReadBack& file : files) {
            EXPECT_EQ(file.File.Problem, "") << file.File.Relative;
            EXPECT_FALSE(file.Layout.Frames.empty()) << file.File.Relative << " holds no picture";
            EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true)) << file.File.Relative;
            EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file)) << file.File.Relative;
            EXPECT_TRUE(DecodesCleanly(file)) << file.File.Relative;
        }
        if (!c.AlarmRecord || c.Bursts.empty()) {
            EXPECT_TRUE(files.empty()) << files.size() << " files, the first " << files.front().File.Relative;
            continue;
        }
        ASSERT_FALSE(files.empty()) << program.Output();
        const std::vector<double> times = FrameTimes(files);
        ASSERT_FALSE(times.empty());
        // The capture runs until shortly before the program ends; what it
        // never sent cannot be asked for.
        const double streamEnd = run.Seconds - 3.0;
        const double history = c.PreRecordSeconds ? c.PreRecordSeconds : DefaultHistorySeconds;
        ExpectBurstsCovered(times, c.Bursts, history, streamEnd);
        if (!c.ContinuousThenMotion) ExpectNothingUnasked(times, c.Bursts, history, c.KeyEvery * FrameStep);
        // The player's index shows the same: the stretches are where the
        // pack times say pictures are (in the program's zone only).
        if (!zoned) {
            const auto delivered = ReadCounters(folder.CountersFile());
            ASSERT_TRUE(delivered.count(static_cast<int>(i)));
            ExpectListedAsRecorded(ListedStretches(folder, static_cast<int>(i), files[0].File.Stamp.substr(0, 8)),
                                   c.Bursts, history, streamEnd, delivered.at(static_cast<int>(i)).FirstFrameMs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Motion, MotionCoverage,
    testing::Values(
        TRunCase{"KeyFrameIntervals", 32, 0,
                 {{"KeyEvery25", 25, "3-5,20-22", {{3, 5}, {20, 22}}},
                  {"KeyEvery100", 100, "3-5,20-22", {{3, 5}, {20, 22}}},
                  {"KeyEvery200", 200, "3-5,20-22", {{3, 5}, {20, 22}}},
                  {"KeyEvery250", 250, "3-5,20-22", {{3, 5}, {20, 22}}}}},
        TRunCase{"Bursts", 32, 0,
                 {{"AtCaptureStartAnd15sApart", 200, "0-2,17-19", {{0, 2}, {17, 19}}},
                  {"LateFirstBurst", 200, "8-10,20-22", {{8, 10}, {20, 22}}},
                  {"OneSecond", 200, "10-11", {{10, 11}}},
                  {"OneAndFiveSecondsApart", 200, "4-6,7-9,14-16,21-23", {{4, 6}, {7, 9}, {14, 16}, {21, 23}}}}},
        TRunCase{"LongAndFiles", 75, 1,
                 {{"SixtySeconds", 200, "5-65", {{5, 65}}},
                  {"AlwaysWithOneMegabyteFiles", 200, "always", {{0, 75}}, 0, 1},
                  {"PreRecord30s", 250, "45-47", {{45, 47}}, 30},
                  {"PreRecord5s", 100, "20-22", {{20, 22}}, 5}}},
        TRunCase{"ScheduleAndNothingWritten", 32, 0,
                 {{"ContinuousThenMotion", 25, "17-19", {{17, 19}}, 0, 0, true, true},
                  {"MotionOnlyAlarms", 25, "3-5", {{3, 5}}, 0, 0, false},
                  {"NoMotion", 25, "never", {}}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A copied RTSP camera (H.264, a key frame every 2 s) whose picture moves
// only in set spans (a still pattern without noise, scrolled sideways in
// them): its own key frames, its own times. The camera's spans
// count from its first picture, the recording's from its first packet: a
// quarter second at each end allows for the connection between the two.
TEST(MotionCoverageCamera, ACopiedCameraKeepsEveryMomentOfMotion) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    const std::string drive = folder.Drive('D');
    const int port = boardtest::FreePort(false);
    const std::vector<TBurst> bursts = {{8, 10}, {22, 23}};
    boardtest::TServerProcess camera({"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(port), "circular", "120",
                                      "352x288", "gop=50", "moving=8-10,22-23"},
                                     folder.Root() + "/rtsp.log");
    ASSERT_TRUE(camera.Started());

    TIniText config;
    config.Set("Config", "CheckDspStatus", 0).Set("Drives", "D", drive).Set("0", "IsMotion", 1);
    folder.WriteConfig(config);
    folder.WriteBoards(TIniText()
                           .Set("board", "channels", 1)
                           .Set("board", "counters_file", folder.CountersFile())
                           .Set("channel 0", "source", "rtsp://127.0.0.1:" + std::to_string(port) + "/cam")
                           .Set("channel 0", "record", "copy"));
    constexpr int Seconds = 32;
    TProgramRun program(folder, {"--headless", "--run-seconds=" + std::to_string(Seconds), "--status-seconds=5"});
    ASSERT_TRUE(program.Started());
    const auto status = program.WaitExit(std::chrono::seconds(Seconds + 120));
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << program.Errors();

    const auto files = ReadBackAll(OfChannel(ListRecordings('D', drive), 0));
    ASSERT_FALSE(files.empty()) << program.Output() << program.Errors();
    for (const TReadBack& file : files) {
        EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true)) << file.File.Relative;
        ASSERT_FALSE(file.Layout.Frames.empty()) << file.File.Relative << " holds no picture";
        EXPECT_EQ(file.Layout.Frames.front().PackIndex, 1u) << "the first picture right after the header";
        // Every picture decodes from the file's first byte: a file that
        // began without its key frame would lose its first pictures.
        EXPECT_EQ(file.Decoded.Codec, "h264") << file.File.Relative;
        EXPECT_EQ(file.Decoded.Errors, 0) << file.File.Relative;
        EXPECT_EQ(file.Decoded.Frames, static_cast<int>(file.Layout.Frames.size())) << file.File.Relative;
    }
    const std::vector<double> times = FrameTimes(files);
    ExpectBurstsCovered(times, bursts, DefaultHistorySeconds, Seconds - 4.0, 0.25);
    ExpectNothingUnasked(times, bursts, DefaultHistorySeconds, 2.0);
}

}  // namespace
}  // namespace talvane::e2e
