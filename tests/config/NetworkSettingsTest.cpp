// [Network] and the channels' network keys through the INI layer.
#include <gtest/gtest.h>

#include "config/NetworkSettings.h"
#include "tests/config/TempFolder.h"

namespace talvane {
namespace {

// Loads from a fresh folder where no Config.ini was written, so every field must come out at its
// default; channels 0 and 15 stand in for the whole channel table.
TEST(NetworkSettings, DefaultsWhenTheFileSaysNothing) {
    test::TTempFolder folder;
    const TNetworkSettings settings = LoadNetworkSettings(folder.File("Config.ini"));
    EXPECT_EQ(settings.ServicePort, 5000);
    EXPECT_FALSE(settings.WebEnabled);
    EXPECT_EQ(settings.WebPort, 80);
    EXPECT_TRUE(settings.ClientAuth) << "nobody connects until a user is added";
    EXPECT_FALSE(settings.SingleConnect);
    EXPECT_FALSE(settings.Tls());
    EXPECT_EQ(settings.Channel[15].ConnectMode, TConnectMode::TcpOrUdp);
    EXPECT_EQ(settings.Channel[0].MaxConnection, 10);
}

TEST(NetworkSettings, SavedValuesReadBackAndOtherSectionsStayByteForByte) {
    test::TTempFolder folder;
    // Text the save must leave alone: a leading comment, CRLF line ends, a [0] section holding
    // another key, and a value followed by a trailing comment.
    const std::string kept = "; mine\r\n[Drives]\r\nE=/mnt/x\r\n[0]\r\nFrameRate=25\r\n[Mqtt]\r\nHost=h ; odd\r\n";
    folder.Write("Config.ini", kept);
    TNetworkSettings settings;
    settings.ServicePort = 8554;
    settings.WebEnabled = true;
    settings.WebPort = 8080;
    settings.ClientAuth = false;
    settings.SingleConnect = true;
    settings.Channel[0] = {TConnectMode::TcpOnly, 2};
    settings.Channel[1] = {TConnectMode::NotServed, 0};
    settings.Channel[3] = {TConnectMode::TlsOnly, 1000};
    settings.WebHostNames = {"dvr7.example", "dvr7.lan"};
    std::string error;
    // Four is the reported channel count, so Channel entries 0 to 3 are saved, which covers the
    // three set above.
    ASSERT_TRUE(SaveNetworkSettings(folder.File("Config.ini"), settings, 4, &error)) << error;

    const TNetworkSettings loaded = LoadNetworkSettings(folder.File("Config.ini"));
    EXPECT_EQ(loaded, settings);
    const std::string text = folder.Read("Config.ini");
    // rfind at position 0 is a prefix test: the kept text must still open the file, so nothing new
    // may be written ahead of it.
    EXPECT_EQ(text.rfind("; mine\r\n[Drives]\r\nE=/mnt/x\r\n[0]\r\nFrameRate=25\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("[Mqtt]\r\nHost=h ; odd\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[4]"), std::string::npos) << "only the reported channels are written";
}

TEST(NetworkSettings, WebHostNamesAreACommaSeparatedList) {
    struct TCase {
        const char* Name;
        const char* Line;  // "" for no key at all
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {"none", "", {}},
        {"empty", "WebHostNames=\n", {}},
        {"one", "WebHostNames=dvr7.example\n", {"dvr7.example"}},
        {"blanks and empty items", "WebHostNames= dvr7.example ,,dvr7.lan,\n", {"dvr7.example", "dvr7.lan"}},
    };
    // Each row gets its own folder, so one row's file cannot carry over into the next.
    for (const TCase& c : cases) {
        test::TTempFolder folder;
        folder.Write("Config.ini", std::string("[Network]\nWebEnabled=1\n") + c.Line);
        EXPECT_EQ(LoadNetworkSettings(folder.File("Config.ini")).WebHostNames, c.Names) << c.Name;
    }
    EXPECT_TRUE(TNetworkSettings{}.WebHostNames.empty()) << "the default: addresses and the machine's names only";
}

// ServicePort 70000 lies above the TCP port range, ClientAuth 2 is neither 0 nor 1, WebPort x is
// not a number, and ConnectMode 5 and MaxConnection 1001 are out of range. Each of these keeps its
// default rather than being clamped. Channel 1's zeros are accepted, so 0 lies inside both channel
// ranges.
TEST(NetworkSettings, ValuesOutOfRangeKeepTheirDefaults) {
    test::TTempFolder folder;
    folder.Write("Config.ini",
                 "[Network]\nServicePort=70000\nClientAuth=2\nWebPort=x\n"
                 "[0]\nConnectMode=5\nMaxConnection=1001\n[1]\nConnectMode=0\nMaxConnection=0\n");
    const TNetworkSettings settings = LoadNetworkSettings(folder.File("Config.ini"));
    EXPECT_EQ(settings.ServicePort, 5000);
    EXPECT_TRUE(settings.ClientAuth);
    EXPECT_EQ(settings.WebPort, 80);
    EXPECT_EQ(settings.Channel[0].ConnectMode, TConnectMode::TcpOrUdp);
    EXPECT_EQ(settings.Channel[0].MaxConnection, 10);
    EXPECT_EQ(settings.Channel[1].ConnectMode, TConnectMode::NotServed);
    EXPECT_EQ(settings.Channel[1].MaxConnection, 0);
}

}  // namespace
}  // namespace talvane
