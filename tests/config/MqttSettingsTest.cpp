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

struct TMqttCase {
    const char* Name;
    std::string Section;  // the [Mqtt] lines
    std::function<void(const TMqttSettings&)> Check;
    bool Problem = false;  // a note for the log is expected
};
void PrintTo(const TMqttCase& row, std::ostream* out) { *out << row.Name; }

class MqttSettingsTest : public testing::TestWithParam<TMqttCase> {
protected:
    test::TTempFolder Folder;
};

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
                      EXPECT_FALSE(s.Enabled());
                      EXPECT_EQ(s.Port, 1884);
                  }},
        TMqttCase{"Defaults", "Host=broker\n",
                  [](const TMqttSettings& s) {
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
                      EXPECT_EQ(s.Host, "broker.example.net");
                      EXPECT_EQ(s.Port, 8883);
                      EXPECT_TRUE(s.Tls);
                      EXPECT_EQ(s.CaFile, "/etc/ca.pem");
                      EXPECT_EQ(s.User, "dvr7");
                      EXPECT_EQ(s.Password, "s3cret");
                      EXPECT_EQ(s.Topic, "shops/12");
                      EXPECT_EQ(s.IntervalSeconds, 5);
                      EXPECT_EQ(s.QueueLength, 20);
                      EXPECT_EQ(s.Describe(), "broker.example.net:8883 (TLS), user dvr7, topic shops/12");
                  }},
        TMqttCase{"OutOfRangeFallsBack", "Host=b\nPort=70000\nInterval=0\nTls=2\nQueueLength=-1\n",
                  [](const TMqttSettings& s) {
                      EXPECT_EQ(s.Port, 1883);
                      EXPECT_EQ(s.IntervalSeconds, 30);
                      EXPECT_FALSE(s.Tls);
                      EXPECT_EQ(s.QueueLength, 1000);
                  },
                  true},
        TMqttCase{"WildcardTopicGetsTheDefault", "Host=b\nTopic=shops/#\n",
                  [](const TMqttSettings& s) { EXPECT_EQ(s.Topic, DefaultMqttTopic()); }, true}),
    [](const testing::TestParamInfo<TMqttCase>& info) { return std::string(info.param.Name); });

TEST(MqttSettings, APasswordOthersCanReadIsPointedOutWithoutQuotingIt) {
    test::TTempFolder folder;
    folder.Write("Config.ini", "[Mqtt]\nHost=b\nPassword=s3cret-Pa55\n");
    ::chmod((folder.Path() + "Config.ini").c_str(), 0644);
    std::string problems;
    EXPECT_EQ(LoadMqttSettings(folder.Path() + "Config.ini", &problems).Password, "s3cret-Pa55");
    EXPECT_NE(problems.find("readable by every user"), std::string::npos) << problems;
    EXPECT_EQ(problems.find("s3cret"), std::string::npos) << problems;

    folder.Write("secret", "from-a-file\nsecond line\n");
    folder.Write("Config.ini", "[Mqtt]\nHost=b\nPasswordFile=" + folder.Path() + "secret\n");
    const TMqttSettings settings = LoadMqttSettings(folder.Path() + "Config.ini", &problems);
    EXPECT_EQ(settings.Password, "from-a-file");
    EXPECT_EQ(problems, "");
    EXPECT_EQ(settings.Describe().find("from-a-file"), std::string::npos);
}

int32_t FourChannels() { return 4; }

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
