// Section [Mqtt]: what is read, what falls back to defaults, and that the
// settings dialog's save leaves the section as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "TempFolder.h"
#include "config/Config.h"
#include "config/MqttSettings.h"
#include "capture/TTmSdk.h"
#include "platform/ProgramFolder.h"

namespace talvane {
namespace {

// Section is appended after the [Mqtt] header, Check holds the row's assertions on the loaded
// settings, and Problem says whether the problems text should be non-empty.
struct TMqttCase {
    const char* Name;
    std::string Section;  // the [Mqtt] lines
    std::function<void(const TMqttSettings&)> Check;
    bool Problem = false;  // a note for the log is expected
};
// gtest prints only the row name instead of dumping the fields, which include a std::function.
void PrintTo(const TMqttCase& row, std::ostream* out) { *out << row.Name; }

class MqttSettingsTest : public testing::TestWithParam<TMqttCase> {
protected:
    test::TTempFolder Folder;
};

// A [Config] section comes before [Mqtt], so the loader has to find its own section. Mode 0600
// keeps the permission warning out of the problems text.
TEST_P(MqttSettingsTest, Reads) {
    Folder.Write("Config.ini", "[Config]\nWarningEndiskSize=1000\n[Mqtt]\n" + GetParam().Section);
    ::chmod((Folder.Path() + "Config.ini").c_str(), 0600);
    std::string problems;
    const TMqttSettings settings = LoadMqttSettings(Folder.Path() + "Config.ini", &problems);
    GetParam().Check(settings);
    EXPECT_EQ(!problems.empty(), GetParam().Problem) << problems;
}

INSTANTIATE_TEST_SUITE_P(
    Mqtt, MqttSettingsTest,
    testing::Values(
        TMqttCase{"NoHostIsOff", "Port=1884\n",
                  [](const TMqttSettings& s) {
                      // Without Host reporting is off, yet the other keys are still read.
                      EXPECT_FALSE(s.Enabled());
                      EXPECT_EQ(s.Port, 1884);
                  }},
        TMqttCase{"Defaults", "Host=broker\n",
                  [](const TMqttSettings& s) {
                      // With only Host set: port 1883, no TLS, 30 seconds, queue of 1000, and the
                      // default topic under the talvane/ prefix.
                      EXPECT_TRUE(s.Enabled());
                      EXPECT_EQ(s.Port, 1883);
                      EXPECT_FALSE(s.Tls);
                      EXPECT_EQ(s.IntervalSeconds, 30);
                      EXPECT_EQ(s.QueueLength, 1000);
                      EXPECT_EQ(s.Topic, DefaultMqttTopic());
                      EXPECT_TRUE(s.Topic.starts_with("talvane/"));
                  }},
        TMqttCase{"Everything",
                  "Host = broker.example.net \nPort=8883\nTls=1\nCaFile=/etc/ca.pem\nUser=dvr7\n"
                  "Password=s3cret\nTopic=shops/12/\nInterval=5\nQueueLength=20\n",
                  [](const TMqttSettings& s) {
                      // Blanks around the host value are trimmed.
                      EXPECT_EQ(s.Host, "broker.example.net");
                      EXPECT_EQ(s.Port, 8883);
                      EXPECT_TRUE(s.Tls);
                      EXPECT_EQ(s.CaFile, "/etc/ca.pem");
                      EXPECT_EQ(s.User, "dvr7");
                      EXPECT_EQ(s.Password, "s3cret");
                      // The topic is kept without its trailing slash.
                      EXPECT_EQ(s.Topic, "shops/12");
                      EXPECT_EQ(s.IntervalSeconds, 5);
                      EXPECT_EQ(s.QueueLength, 20);
                      EXPECT_EQ(s.Describe(), "broker.example.net:8883 (TLS), user dvr7, topic shops/12");
                  }},
        TMqttCase{"EmptyValuesTakeTheDefaults", "Host=b\nPort=\nInterval=\nQueueLength=\nTopic=\n",
                  [](const TMqttSettings& s) {
                      // A key with an empty value takes its default instead of being refused.
                      EXPECT_TRUE(s.Enabled());
                      EXPECT_EQ(s.Port, 1883);
                      EXPECT_EQ(s.Topic, DefaultMqttTopic());
                  }}),
    [](const testing::TestParamInfo<TMqttCase>& info) { return std::string(info.param.Name); });

// A value that cannot be right turns reporting off and says which key it
// was, rather than sending to a guessed port or topic. The first rows are
// what a "; comment" after the value makes of the usual lines.
struct TRefusedCase {
    const char* Name;
    std::string Line;
    const char* Key;
};
void PrintTo(const TRefusedCase& row, std::ostream* out) { *out << row.Name; }

class MqttRefusedTest : public testing::TestWithParam<TRefusedCase> {
protected:
    test::TTempFolder Folder;
};

// Host is valid and comes after the row's line. Reporting must still be off, and the problems text
// must name the key as "[Mqtt] Key=" and contain "off".
TEST_P(MqttRefusedTest, TurnsReportingOffAndSaysWhy) {
    // The row's line comes first: for its key it is the one that counts.
    Folder.Write("Config.ini", "[Mqtt]\n" + GetParam().Line + "\nHost=127.0.0.1\n");
    ::chmod((Folder.Path() + "Config.ini").c_str(), 0600);
    std::string problems;
    const TMqttSettings settings = LoadMqttSettings(Folder.Path() + "Config.ini", &problems);
    EXPECT_FALSE(settings.Enabled());
    EXPECT_NE(problems.find(std::string("[Mqtt] ") + GetParam().Key + "="), std::string::npos) << problems;
    EXPECT_NE(problems.find("off"), std::string::npos) << problems;
}

// The first six rows show that text after the value, including a "; comment", makes the whole
// value invalid. The rest cover bad numbers, out-of-range ports, topic characters the loader
// refuses, and a password file that is missing or is a folder.
INSTANTIATE_TEST_SUITE_P(
    Mqtt, MqttRefusedTest,
    testing::Values(TRefusedCase{"PortWithComment", "Port=1883              ; 8883 is usual with Tls=1", "Port"},
                    TRefusedCase{"TlsWithComment", "Tls=0                  ; 1: TLS", "Tls"},
                    TRefusedCase{"TopicWithComment", "Topic=talvane/dvr7     ; default talvane/<host name>", "Topic"},
                    TRefusedCase{"IntervalWithComment", "Interval=30            ; seconds between health messages",
                                 "Interval"},
                    TRefusedCase{"QueueLengthWithComment", "QueueLength=1000 ; events kept", "QueueLength"},
                    TRefusedCase{"HostWithComment", "Host=broker.example.net ; the shop's", "Host"},
                    TRefusedCase{"PortWord", "Port=mqtt", "Port"},
                    TRefusedCase{"PortZero", "Port=0", "Port"},
                    TRefusedCase{"PortAboveRange", "Port=70000", "Port"},
                    TRefusedCase{"TlsTwo", "Tls=2", "Tls"},
                    TRefusedCase{"IntervalZero", "Interval=0", "Interval"},
                    TRefusedCase{"QueueLengthNegative", "QueueLength=-1", "QueueLength"},
                    TRefusedCase{"TopicWithBlank", "Topic=shop 12/dvr", "Topic"},
                    TRefusedCase{"TopicWithSemicolon", "Topic=shop;12", "Topic"},
                    TRefusedCase{"TopicWithHash", "Topic=shops/#", "Topic"},
                    TRefusedCase{"TopicWithPlus", "Topic=shops/+/dvr", "Topic"},
                    TRefusedCase{"PasswordFileMissing", "PasswordFile=/nonexistent/talvane-password", "PasswordFile"},
                    TRefusedCase{"PasswordFileIsAFolder", "PasswordFile=/tmp", "PasswordFile"}),
    [](const testing::TestParamInfo<TRefusedCase>& info) { return std::string(info.param.Name); });

// Mode 0644 leaves the inline password readable by every user. It is still loaded, and the warning
// must not quote it.
TEST(MqttSettings, APasswordOthersCanReadIsPointedOutWithoutQuotingIt) {
    test::TTempFolder folder;
    folder.Write("Config.ini", "[Mqtt]\nHost=b\nPassword=s3cret-Pa55\n");
    ::chmod((folder.Path() + "Config.ini").c_str(), 0644);
    std::string problems;
    EXPECT_EQ(LoadMqttSettings(folder.Path() + "Config.ini", &problems).Password, "s3cret-Pa55");
    EXPECT_NE(problems.find("readable by every user"), std::string::npos) << problems;
    EXPECT_EQ(problems.find("s3cret"), std::string::npos) << problems;

    folder.Write("secret", "from-a-file\nsecond line\n");
    ::chmod((folder.Path() + "secret").c_str(), 0600);
    folder.Write("Config.ini", "[Mqtt]\nHost=b\nPasswordFile=" + folder.Path() + "secret\n");
    // The same problems string is reused. Ending empty shows each load replaces its text rather
    // than adding to it. Only the file's first line becomes the password, and Describe leaves it
    // out.
    const TMqttSettings settings = LoadMqttSettings(folder.Path() + "Config.ini", &problems);
    EXPECT_EQ(settings.Password, "from-a-file");
    EXPECT_TRUE(settings.Enabled());
    EXPECT_EQ(problems, "");
    EXPECT_EQ(settings.Describe().find("from-a-file"), std::string::npos);

    // The password file gets the same warning when others can read it.
    ::chmod((folder.Path() + "secret").c_str(), 0644);
    // The warning for a readable password file names the file's path but never its contents.
    EXPECT_EQ(LoadMqttSettings(folder.Path() + "Config.ini", &problems).Password, "from-a-file");
    EXPECT_NE(problems.find("readable by every user"), std::string::npos) << problems;
    EXPECT_NE(problems.find(folder.Path() + "secret"), std::string::npos) << problems;
    EXPECT_EQ(problems.find("from-a-file"), std::string::npos) << problems;
}

// The only SDK entry point SaveConfig receives here. It reports four channels.
int32_t FourChannels() { return 4; }

// SetProgramFolder points LoadConfig and SaveConfig at the temporary folder. Changing channel 0's
// FrameRate makes the save rewrite the file, and the [Mqtt] section, with its CRLF endings and
// comment line, must come back unchanged. GlobalConfig is reset at the end so later tests start
// from the defaults.
TEST(MqttSettings, TheSettingsSaveKeepsTheSectionByteForByte) {
    test::TTempFolder folder;
    SetProgramFolder(folder.Path());
    const std::string mqtt = "[Mqtt]\r\nHost=broker\r\nPassword=s3cret\r\n; the shop's broker\r\nTopic=shops/12\r\n";
    folder.Write("Config.ini", "[Config]\r\nWarningEndiskSize=1000\r\n" + mqtt + "[0]\r\nFrameRate=25\r\n");
    LoadConfig();
    GlobalConfig.Dsp[0].FrameRate = 12;
    TTmSdkFunctions functions;
    functions.GetTotalDSPs = &FourChannels;
    ASSERT_TRUE(SaveConfig(TTmSdk(functions)).Ok);
    const std::string after = folder.Read("Config.ini");
    EXPECT_NE(after.find(mqtt), std::string::npos) << after;
    EXPECT_NE(after.find("FrameRate=12"), std::string::npos);
    EXPECT_EQ(LoadMqttSettings(folder.Path() + "Config.ini").Topic, "shops/12");
    GlobalConfig = TConfig{};
}

}  // namespace
}  // namespace talvane
