// Where a channel's picture comes from: the source= text as the board reads
// it (which inputs it takes, with which protocols), the camera keys, and the
// hiding of credentials in everything it shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "boards/BoardConfig.h"
#include "boards/source/CameraInput.h"
#include "tests/boards/TStderrCapture.h"

namespace talvane::board {
namespace {

struct TInputCase {
    const char* Name;
    const char* Source;
    bool Accepted;
    TCameraKind Kind;
    const char* Url;
    const char* Whitelist;
};
void PrintTo(const TInputCase& c, std::ostream* out) { *out << c.Name; }

class CameraInputTest : public ::testing::TestWithParam<TInputCase> {};

TEST_P(CameraInputTest, ReadsTheSource) {
    const TInputCase& c = GetParam();
    const auto input = ParseCameraInput(c.Source);
    ASSERT_EQ(input.has_value(), c.Accepted);
    if (!input) return;
    EXPECT_EQ(input->Kind, c.Kind);
    EXPECT_EQ(input->Url, c.Url);
    EXPECT_EQ(input->ProtocolWhitelist, c.Whitelist);
    // Never "file" for a network input: a stream cannot lead to a local file.
    if (c.Kind == TCameraKind::Network) {
        EXPECT_EQ(input->ProtocolWhitelist.find("file"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CameraInputTest,
    ::testing::Values(
        TInputCase{"Rtsp", "rtsp://cam/live", true, TCameraKind::Network, "rtsp://cam/live", "rtsp,rtp,srtp,udp,tcp"},
        // libavformat knows "rtsp", not "RTSP": the scheme reaches it in lower case.
        TInputCase{"RtspUpperCase", "RTSP://U:P@Cam/Live", true, TCameraKind::Network, "rtsp://U:P@Cam/Live",
                   "rtsp,rtp,srtp,udp,tcp"},
        TInputCase{"HttpMixedCase", "HtTp://cam/v", true, TCameraKind::Network, "http://cam/v", "http,tcp"},
        TInputCase{"Rtsps", "rtsps://cam/live", true, TCameraKind::Network, "rtsps://cam/live",
                   "rtsps,rtsp,rtp,srtp,udp,tcp,tls"},
        TInputCase{"Http", "http://cam/video.mjpg", true, TCameraKind::Network, "http://cam/video.mjpg", "http,tcp"},
        TInputCase{"Https", "https://cam/v", true, TCameraKind::Network, "https://cam/v", "https,http,tcp,tls"},
        TInputCase{"Udp", "udp://0.0.0.0:5000", true, TCameraKind::Network, "udp://0.0.0.0:5000", "udp"},
        TInputCase{"Tcp", "tcp://box:9000", true, TCameraKind::Network, "tcp://box:9000", "tcp"},
        TInputCase{"V4l2", "v4l2:/dev/video0", true, TCameraKind::Device, "/dev/video0", "file"},
        TInputCase{"AbsolutePath", "/srv/clips/a.mp4", true, TCameraKind::File, "file:/srv/clips/a.mp4", "file"},
        TInputCase{"RelativePath", "clips/a b.mkv", true, TCameraKind::File, "file:clips/a b.mkv", "file"},
        TInputCase{"DotPathWithColon", "./a:b.mp4", true, TCameraKind::File, "file:./a:b.mp4", "file"},
        TInputCase{"V4l2NotADevice", "v4l2:/etc/passwd", false, TCameraKind::File, "", ""},
        TInputCase{"Pipe", "pipe:0", false, TCameraKind::File, "", ""},
        TInputCase{"Concat", "concat:/a.ts|/b.ts", false, TCameraKind::File, "", ""},
        TInputCase{"Ftp", "ftp://host/a.mp4", false, TCameraKind::File, "", ""},
        TInputCase{"SchemeOnly", "rtsp://", false, TCameraKind::File, "", ""},
        TInputCase{"MistypedOneSlash", "rtsp:/u:pw@cam/x", false, TCameraKind::File, "", ""},
        TInputCase{"MistypedNoColon", "rtsp//u:pw@cam/x", false, TCameraKind::File, "", ""},
        TInputCase{"MistypedNoColonUpperCase", "HTTP//cam/x", false, TCameraKind::File, "", ""},
        TInputCase{"Empty", "", false, TCameraKind::File, "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TRedactCase {
    const char* Name;
    const char* Text;
    const char* Shown;
};
void PrintTo(const TRedactCase& c, std::ostream* out) { *out << c.Name; }

class RedactTest : public ::testing::TestWithParam<TRedactCase> {};

TEST_P(RedactTest, HidesCredentials) {
    EXPECT_EQ(RedactCredentials(GetParam().Text), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RedactTest,
    ::testing::Values(
        TRedactCase{"UserAndPassword", "rtsp://admin:secret@10.0.0.5:554/ch1", "rtsp://…@10.0.0.5:554/ch1"},
        TRedactCase{"UserOnly", "http://admin@cam/x", "http://…@cam/x"},
        TRedactCase{"NoCredentials", "rtsp://10.0.0.5/ch1?a=b", "rtsp://10.0.0.5/ch1?a=b"},
        TRedactCase{"PasswordWithSlashAndAt", "rtsp://u:p/a@ss@cam/x", "rtsp://…@cam/x"},
        TRedactCase{"PasswordWithAt", "rtsp://u:p@ss@cam/x", "rtsp://…@cam/x"},
        TRedactCase{"PasswordWithQuote", "rtsp://admin:it's@cam/x", "rtsp://…@cam/x"},
        TRedactCase{"PasswordWithDoubleQuote", "rtsp://admin:a\"b@cam/x", "rtsp://…@cam/x"},
        TRedactCase{"PasswordWithSpace", "rtsp://admin:my pass@cam/x", "rtsp://…@cam/x"},
        TRedactCase{"PasswordEndingInSpace", "rtsp://admin:pw @cam/x", "rtsp://…@cam/x"},
        TRedactCase{"PasswordWithHashAndQuery", "rtsp://u:p#1?x=2@cam/x", "rtsp://…@cam/x"},
        TRedactCase{"PercentEncoded", "rtsp://ad%40min:p%20w%3A@cam/x", "rtsp://…@cam/x"},
        TRedactCase{"MissingSlash", "rtsp:/admin:pw@cam/x", "rtsp:/…@cam/x"},
        TRedactCase{"MissingColon", "rtsp//admin:pw@cam/x", "rtsp//…@cam/x"},
        TRedactCase{"ExtraSlash", "rtsp:///admin:pw@cam/x", "rtsp:///…@cam/x"},
        TRedactCase{"NoScheme", "admin:pw@cam/x", "…@cam/x"},
        TRedactCase{"NoSchemeAfterKey", "source=admin:pw@cam/x", "source=…@cam/x"},
        TRedactCase{"NoSchemeInsideALine", "cannot open 'admin:pw@cam': refused", "cannot open '…@cam': refused"},
        TRedactCase{"UpperCaseScheme", "RTSP://ADMIN:PW@CAM/x", "RTSP://…@CAM/x"},
        TRedactCase{"Ipv6Host", "rtsp://admin:pw@[fe80::1]:554/x", "rtsp://…@[fe80::1]:554/x"},
        TRedactCase{"TwoUrlsInALine", "from rtsp://a:b c@h1/x to http://d:e@h2/y", "from rtsp://…@h1/x to http://…@h2/y"},
        TRedactCase{"UrlWithoutThenWithCredentials", "rtsp://h1/x then rtsp://u:p@h2/y",
                    "rtsp://h1/x then rtsp://…@h2/y"},
        TRedactCase{"InsideALogLine", "Connection to rtsp://u:pw@h:1/p failed; retry rtsp://u:pw@h:1/p\n",
                    "Connection to rtsp://…@h:1/p failed; retry rtsp://…@h:1/p\n"},
        TRedactCase{"LibavformatOpenError",
                    "[tcp @ 0x5601a2c0] Connection to tcp://u:p w@127.0.0.1:554?timeout=0 failed: Connection refused\n",
                    "[tcp @ 0x5601a2c0] Connection to tcp://…@127.0.0.1:554?timeout=0 failed: Connection refused\n"},
        TRedactCase{"LibavformatQuotedUrl", "'rtsp://admin:it's me@cam/x': Invalid data found when processing input",
                    "'rtsp://…@cam/x': Invalid data found when processing input"},
        TRedactCase{"LibavformatPrefixAlone", "[rtsp @ 0x55d0c3a2b840] method DESCRIBE failed: 401 Unauthorized\n",
                    "[rtsp @ 0x55d0c3a2b840] method DESCRIBE failed: 401 Unauthorized\n"},
        TRedactCase{"EachLineOnItsOwn", "retry rtsp://a:b c@h/x\n[tcp @ 0x1] plain line\n",
                    "retry rtsp://…@h/x\n[tcp @ 0x1] plain line\n"},
        TRedactCase{"NoUrl", "plain text with a @ sign", "plain text with a @ sign"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SourceConfigTest, CameraKeysPerChannelAndForAll) {
    std::vector<std::string> warnings;
    const TBoardConfig config = ParseBoardConfig("[board]\nchannels=3\nsource=rtsp://u:pw@cam/a\ntimeout_seconds=2\n"
                                                 "[channel 1]\nsource=scene\n"
                                                 "[channel 2]\nsource=/clips/a.mp4\nloop=0\nrtsp_transport=udp\n",
                                                 &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(config.For(0).Source, "rtsp://u:pw@cam/a");
    EXPECT_EQ(config.For(0).TimeoutSeconds, 2);
    EXPECT_FALSE(config.For(0).RtspOverUdp);
    EXPECT_TRUE(config.For(0).Loop);
    EXPECT_EQ(config.For(1).Source, "");
    EXPECT_EQ(config.For(2).Source, "/clips/a.mp4");
    EXPECT_FALSE(config.For(2).Loop);
    EXPECT_TRUE(config.For(2).RtspOverUdp);
    // The default stays the drawn scene.
    EXPECT_EQ(ParseBoardConfig("").For(0).Source, "");
    EXPECT_EQ(ParseBoardConfig("").For(0).TimeoutSeconds, 5);
}

TEST(SourceConfigTest, UnusableCameraValuesAreReportedWithoutTheirPassword) {
    std::vector<std::string> warnings;
    const TBoardConfig config = ParseBoardConfig(
        "[board]\nchannels=1\n[channel 0]\nsource=ftp://u:Hidden1@h/x\nrtsp_transport=sctp\ntimeout_seconds=0\nloop=2\n",
        &warnings);
    EXPECT_EQ(config.For(0).Source, "");
    EXPECT_EQ(config.For(0).TimeoutSeconds, 5);
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_NE(warnings[0].find("ftp://…@h/x"), std::string::npos) << warnings[0];
    for (const auto& warning : warnings) EXPECT_EQ(warning.find("Hidden1"), std::string::npos) << warning;
}

// A comment written after a value is part of it (the INI format keeps all
// after '='): such a value is refused with a line naming the section, never
// used as a camera or file name, nor read in part.
struct TCommentCase {
    const char* Name;
    const char* Section;
    const char* Line;
    const char* Says;  // the warning names this consequence
};
void PrintTo(const TCommentCase& c, std::ostream* out) { *out << c.Name; }

class TrailingCommentTest : public ::testing::TestWithParam<TCommentCase> {};

TEST_P(TrailingCommentTest, RefusedLoudly) {
    const TCommentCase& c = GetParam();
    std::vector<std::string> warnings;
    const TBoardConfig config = ParseBoardConfig(std::string(c.Section) + "\n" + c.Line + "\n", &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string& warning = warnings[0];
    EXPECT_NE(warning.find(c.Section), std::string::npos) << warning;
    EXPECT_NE(warning.find("comment"), std::string::npos) << warning;
    EXPECT_NE(warning.find(c.Says), std::string::npos) << warning;
    EXPECT_EQ(warning.find("Secret7"), std::string::npos) << warning;
    // Nothing of the value was used.
    const TBoardConfig defaults = ParseBoardConfig("");
    EXPECT_EQ(config.Channels, defaults.Channels);
    EXPECT_EQ(config.CountersFile, "");
    for (const TChannelSetup& channel : config.Channel) {
        EXPECT_EQ(channel.Source, "");
        EXPECT_EQ(channel.TimeoutSeconds, defaults.For(0).TimeoutSeconds);
        EXPECT_EQ(channel.Loop, defaults.For(0).Loop);
        EXPECT_EQ(channel.NoiseAmplitude, defaults.For(0).NoiseAmplitude);
    }
    if (std::string(c.Line).rfind("source=", 0) == 0) {
        const bool everyChannel = std::string(c.Section) == "[board]";
        for (size_t i = 0; i < config.Channel.size(); ++i)
            EXPECT_EQ(config.Channel[i].SourceRefused, everyChannel || i == 0) << "channel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TrailingCommentTest,
    ::testing::Values(
        TCommentCase{"SceneWithComment", "[channel 0]", "source=scene ; a comment", "channel 0 shows no signal"},
        TCommentCase{"UrlWithComment", "[channel 0]", "source=rtsp://host/x   ; main stream", "channel 0 shows no signal"},
        TCommentCase{"UrlWithPasswordAndComment", "[channel 0]", "source=rtsp://u:Secret7@host/x ; main",
                     "channel 0 shows no signal"},
        TCommentCase{"FileWithHashComment", "[channel 0]", "source=/clips/a.mp4 # the yard",
                     "channel 0 shows no signal"},
        TCommentCase{"SourceForEveryChannel", "[board]", "source=rtsp://host/x ; all", "every channel"},
        TCommentCase{"Timeout", "[channel 0]", "timeout_seconds=5     ; comment", "ignored"},
        TCommentCase{"Loop", "[channel 0]", "loop=1 ; play again", "ignored"},
        TCommentCase{"Noise", "[board]", "noise=3 ; quiet", "ignored"},
        TCommentCase{"Channels", "[board]", "channels=8 ; two boards", "4 are reported"},
        TCommentCase{"CountersFile", "[board]", "counters_file=/tmp/counts.ini ; written at shutdown",
                     "no counters are written"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A source= that cannot be right shows no signal, with a line naming the
// channel and why; a mistyped URL is no file name.
TEST(SourceConfigTest, RefusedSourceIsNoSignalWithAReason) {
    std::vector<std::string> warnings;
    const TBoardConfig config = ParseBoardConfig(
        "[board]\nchannels=3\n[channel 1]\nsource=rtsp//u:Secret7@cam/x\n[channel 2]\nsource=RTSP://cam/x\n",
        &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("[channel 1]"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("mistyped URL"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("channel 1 shows no signal"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("Secret7"), std::string::npos) << warnings[0];
    EXPECT_FALSE(config.For(0).SourceRefused);
    EXPECT_TRUE(config.For(1).SourceRefused);
    EXPECT_EQ(config.For(1).Source, "");
    EXPECT_FALSE(config.For(2).SourceRefused);
    // A channel's own good source= wins over a refused one for all.
    const TBoardConfig mixed = ParseBoardConfig("[board]\nsource=ftp://x/y\n[channel 3]\nsource=scene\n");
    EXPECT_TRUE(mixed.For(0).SourceRefused);
    EXPECT_FALSE(mixed.For(3).SourceRefused);
}

// tmSDK.ini holding a camera password and readable by group or others: a
// warning on stderr when the board reads it, as the program gives for its
// own Config.ini.
struct TPermissionCase {
    const char* Name;
    const char* Text;
    mode_t Mode;
    bool Warned;
};
void PrintTo(const TPermissionCase& c, std::ostream* out) { *out << c.Name; }

class PasswordFileModeTest : public ::testing::TestWithParam<TPermissionCase> {};

TEST_P(PasswordFileModeTest, WarnsWhenOthersCanReadAPassword) {
    const TPermissionCase& c = GetParam();
    char folder[] = "/tmp/talvane-ini-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/tmSDK.ini";
    {
        std::ofstream file(path);
        file << c.Text;
    }
    ASSERT_EQ(chmod(path.c_str(), c.Mode), 0);
    setenv("TALVANE_SIM_CONFIG", path.c_str(), 1);
    boardtest::TStderrCapture capture(std::string(folder) + "/stderr.txt");
    (void)LoadBoardConfig();
    const std::string text = capture.Text();
    unsetenv("TALVANE_SIM_CONFIG");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(text.find("readable by other users: chmod 600") != std::string::npos, c.Warned) << text;
    EXPECT_EQ(text.find("Hidden9"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PasswordFileModeTest,
    ::testing::Values(
        TPermissionCase{"EveryoneReads", "[channel 0]\nsource=rtsp://admin:Hidden9@cam/x\n", 0644, true},
        TPermissionCase{"GroupReads", "[channel 0]\nsource=rtsp://admin:Hidden9@cam/x\n", 0640, true},
        TPermissionCase{"CommentedOutCamera", "; source=rtsp://admin:Hidden9@cam/x\n", 0604, true},
        TPermissionCase{"OwnerOnly", "[channel 0]\nsource=rtsp://admin:Hidden9@cam/x\n", 0600, false},
        TPermissionCase{"NoPassword", "[channel 0]\nsource=rtsp://cam/x\n", 0644, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::board
