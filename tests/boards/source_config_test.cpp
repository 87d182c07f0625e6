// Where a channel's picture comes from: the source= text as the board reads
// it (which inputs it takes, with which protocols), the camera keys, and the
// hiding of credentials in everything it shows.
#include <gtest/gtest.h>

#include <ostream>

#include "boards/BoardConfig.h"
#include "boards/source/CameraInput.h"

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
        TInputCase{"RtspUpperCase", "RTSP://cam/live", true, TCameraKind::Network, "RTSP://cam/live",
                   "rtsp,rtp,srtp,udp,tcp"},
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
        TRedactCase{"InsideALogLine", "Connection to rtsp://u:pw@h:1/p failed; retry rtsp://u:pw@h:1/p\n",
                    "Connection to rtsp://…@h:1/p failed; retry rtsp://…@h:1/p\n"},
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

}  // namespace
}  // namespace talvane::board
