/*
 * Each test points the program folder at a fresh temporary folder, writes Config.ini there, and
 * calls LoadConfig to fill GlobalConfig. Saves go through SaveConfig with a board-library table
 * whose only function reports the channel count. Loading is checked for clamping, defaults, number
 * forms, GB18030 input, random and very long input, and for readers holding ConfigWriteLock or
 * calling ConfigSnapshot during a load. Saving is checked for key order, exact round trips,
 * unknown text kept byte for byte, encoding and CRLF preserved, and the Schedule keys. Failed
 * saves must leave both the file and GlobalConfig unchanged.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <shared_mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "TempFolder.h"
#include "capture/TTmSdk.h"
#include "config/Config.h"
#include "platform/ProgramFolder.h"
#include "platform/TextEncoding.h"

namespace talvane {
namespace {

using test::TTempFolder;

// The four quadrants of a 0..351 by 0..287 area: every channel's default MotionRect, which Varied
// reuses.
constexpr std::array<TMRect, 4> Quarters{{
    {0, 0, 176, 144}, {176, 0, 351, 144}, {0, 144, 176, 287}, {176, 144, 351, 287}}};

class ConfigTest : public testing::Test {
protected:
    // Pointing the program folder at the temporary one makes Config.ini resolve there. Resetting
    // GlobalConfig here and in TearDown keeps one test's values out of the next.
    void SetUp() override {
        SetProgramFolder(Folder.Path());
        GlobalConfig = TConfig{};
    }
    void TearDown() override { GlobalConfig = TConfig{}; }

    void WriteConfig(const std::string& bytes) { Folder.Write("Config.ini", bytes); }
    std::string ConfigFile() const { return Folder.Read("Config.ini"); }

    // SaveConfig against a board library that reports `channels`.
    static TSaveResult Save(int32_t channels) {
        // A plain function pointer cannot capture, so the count reaches GetTotalDSPs through a
        // static member. No other entry of the table is set.
        ReportedChannels = channels;
        TTmSdkFunctions functions;
        functions.GetTotalDSPs = &GetTotalDSPs;
        const TTmSdk sdk(functions);
        return SaveConfig(sdk);
    }

    TTempFolder Folder;

private:
    static int32_t GetTotalDSPs() { return ReportedChannels; }
    static inline int32_t ReportedChannels = 0;
};

// ---------------------------------------------------------------------------
// Loading: the edge cases, one row each

struct TLoadCase {
    const char* Name;
    std::string File;
    // Turns the one field a row checks into text, so rows on int, bool, char and string fields
    // share a single type.
    std::function<std::string(const TConfig&)> Field;
    std::string Expected;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const TLoadCase& row, std::ostream* out) { *out << row.Name; }

// Overloads are picked by the field's type. A bool prints as true or false and a char as itself,
// so 'D' compares equal to "D".
std::string Text(int32_t value) { return std::to_string(value); }
std::string Text(bool value) { return value ? "true" : "false"; }
std::string Text(char value) { return std::string(1, value); }

// The expression names c, the loaded TConfig. FIELD passes it through Text, while TEXT_FIELD is
// for fields that already hold a string.
#define FIELD(expression) [](const TConfig& c) { return Text(expression); }
#define TEXT_FIELD(expression) [](const TConfig& c) { return expression; }

class ConfigLoadTest : public ConfigTest, public testing::WithParamInterface<TLoadCase> {};

TEST_P(ConfigLoadTest, LoadsAsTheFileSays) {
    WriteConfig(GetParam().File);
    LoadConfig();
    EXPECT_EQ(GetParam().Field(GlobalConfig), GetParam().Expected);
}

// Out-of-range numbers clamp, but unreadable ones fall back. FrameRate 0, 31, -5 and $1F (31) all
// give 30, while "fast" or a missing key gives the default 25. MaxFileSize accepts 0x, 0X and $
// hex and trims blanks around key and value. Trailing letters, an empty value, or 99999999999
// (beyond int32) give the default 100, and -5 is kept. BeginDrive keeps its first byte whatever it
// is, but an empty value or a multibyte character keeps D. The last row's value is GB18030 and is
// read into UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoadTest,
    testing::Values(
        TLoadCase{"FrameRateZeroClampsTo30", "[0]\nFrameRate=0\n", FIELD(c.Dsp[0].FrameRate), "30"},
        TLoadCase{"FrameRate31ClampsTo30", "[0]\nFrameRate=31\n", FIELD(c.Dsp[0].FrameRate), "30"},
        TLoadCase{"FrameRateNegativeClampsTo30", "[0]\nFrameRate=-5\n", FIELD(c.Dsp[0].FrameRate), "30"},
        TLoadCase{"FrameRateHexAboveClampsTo30", "[0]\nFrameRate=$1F\n", FIELD(c.Dsp[0].FrameRate), "30"},
        TLoadCase{"FrameRate1Kept", "[0]\nFrameRate=1\n", FIELD(c.Dsp[0].FrameRate), "1"},
        TLoadCase{"FrameRate30Kept", "[0]\nFrameRate=30\n", FIELD(c.Dsp[0].FrameRate), "30"},
        TLoadCase{"FrameRateMissingIs25", "[0]\nCBR=1\n", FIELD(c.Dsp[0].FrameRate), "25"},
        TLoadCase{"FrameRateMalformedIs25", "[0]\nFrameRate=fast\n", FIELD(c.Dsp[0].FrameRate), "25"},
        TLoadCase{"BeginDriveEmptyKeepsD", "[0]\nBeginDrive=\n", FIELD(c.Dsp[0].BeginDrive), "D"},
        TLoadCase{"BeginDriveLowerCaseKept", "[0]\nBeginDrive=e\n", FIELD(c.Dsp[0].BeginDrive), "e"},
        TLoadCase{"BeginDriveFirstCharacter", "[0]\nBeginDrive=XYZ\n", FIELD(c.Dsp[0].BeginDrive), "X"},
        TLoadCase{"BeginDriveNotALetter", "[0]\nBeginDrive=7\n", FIELD(c.Dsp[0].BeginDrive), "7"},
        TLoadCase{"BeginDriveChineseKeepsD", "[0]\nBeginDrive=中\n", FIELD(c.Dsp[0].BeginDrive), "D"},
        TLoadCase{"EndDriveMissingIsZ", "[0]\nBeginDrive=E\n", FIELD(c.Dsp[0].EndDrive), "Z"},
        TLoadCase{"IsMotion2IsTrue", "[0]\nIsMotion=2\n", FIELD(c.Dsp[0].IsMotion), "true"},
        TLoadCase{"IsMotionMinus1IsTrue", "[0]\nIsMotion=-1\n", FIELD(c.Dsp[0].IsMotion), "true"},
        TLoadCase{"IsMotionYesIsDefaultFalse", "[0]\nIsMotion=yes\n", FIELD(c.Dsp[0].IsMotion), "false"},
        TLoadCase{"IsShowOSDZeroIsFalse", "[0]\nIsShowOSD=0\n", FIELD(c.Dsp[0].IsShowOSD), "false"},
        TLoadCase{"IsShowOSDMalformedIsDefaultTrue", "[0]\nIsShowOSD=no\n", FIELD(c.Dsp[0].IsShowOSD), "true"},
        TLoadCase{"CBRMissingIsTrue", "[0]\n", FIELD(c.Dsp[0].CBR), "true"},
        TLoadCase{"MaxFileSizeLowerHex", "[0]\nMaxFileSize=0x20\n", FIELD(c.Dsp[0].MaxFileSize), "32"},
        TLoadCase{"MaxFileSizeUpperHex", "[0]\nMaxFileSize=0X20\n", FIELD(c.Dsp[0].MaxFileSize), "32"},
        TLoadCase{"MaxFileSizeDollarHex", "[0]\nMaxFileSize=$20\n", FIELD(c.Dsp[0].MaxFileSize), "32"},
        TLoadCase{"MaxFileSizeTrailingLetters", "[0]\nMaxFileSize=12abc\n", FIELD(c.Dsp[0].MaxFileSize), "100"},
        TLoadCase{"MaxFileSizeNegative", "[0]\nMaxFileSize=-5\n", FIELD(c.Dsp[0].MaxFileSize), "-5"},
        TLoadCase{"MaxFileSizeEmpty", "[0]\nMaxFileSize=\n", FIELD(c.Dsp[0].MaxFileSize), "100"},
        TLoadCase{"MaxFileSizeBlanksTrimmed", "[0]\nMaxFileSize =  7 \n", FIELD(c.Dsp[0].MaxFileSize), "7"},
        TLoadCase{"MaxFileSizeTooLarge", "[0]\nMaxFileSize=99999999999\n", FIELD(c.Dsp[0].MaxFileSize), "100"},
        TLoadCase{"BrightnessNotLimited", "[0]\nBrightness=1000\n", FIELD(c.Dsp[0].Brightness), "1000"},
        TLoadCase{"VideoFormatNotLimited", "[0]\nVideoFormat=7\n", FIELD(c.Dsp[0].VideoFormat), "7"},
        TLoadCase{"KeyNamesIgnoreCase", "[0]\nalarm_sensetive=3\n", FIELD(c.Dsp[0].Alarm_Sensetive), "3"},
        TLoadCase{"LastChannel", "[15]\nQuantLevel=20\n", FIELD(c.Dsp[15].QuantLevel), "20"},
        TLoadCase{"CaptureImageDirEmptyIsEmpty", "[Config]\nCaptureImageDir=\n", TEXT_FIELD(c.CaptureImageDir), ""},
        TLoadCase{"CaptureImageDirMissingIsDefault", "[Config]\n", TEXT_FIELD(c.CaptureImageDir),
                  "D:\\CaptureImage"},
        TLoadCase{"CaptureFrameDirTrimmed", "[Config]\nCaptureFrameDir= \tE:\\帧 \n", TEXT_FIELD(c.CaptureFrameDir),
                  "E:\\帧"},
        TLoadCase{"ConfigSectionIgnoresCase", "[config]\nWarningEndiskSize=$400\n", FIELD(c.WarningEndiskSize),
                  "1024"},
        TLoadCase{"CheckDspStatusOn", "[Config]\nCheckDspStatus=1\n", FIELD(c.CheckDspStatus), "true"},
        TLoadCase{"DspNameUtf8", "[3]\nDsp_Name=大门\n", TEXT_FIELD(c.Dsp[3].Dsp_Name), "大门"},
        TLoadCase{"DspNameGb18030", "[3]\r\nDsp_Name=\xB4\xF3\xC3\xC5\r\n", TEXT_FIELD(c.Dsp[3].Dsp_Name), "大门"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TIntegerCase {
    const char* Name;
    const char* Text;
    std::optional<int32_t> Expected;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const TIntegerCase& row, std::ostream* out) { *out << row.Name; }

class ParseConfigIntegerTest : public testing::TestWithParam<TIntegerCase> {};

TEST_P(ParseConfigIntegerTest, Parses) {
    EXPECT_EQ(ParseConfigInteger(GetParam().Text), GetParam().Expected);
}

// Decimal must fit int32. Hex with $ or 0x takes at most eight digits as a 32-bit pattern, so
// $FFFFFFFF is -1 and 0x80000000 is INT32_MIN, while nine digits fail. A sign may precede hex, so
// -0x10 is -16. A prefix or sign alone, two signs, an inner blank, trailing letters, or empty text
// all give no value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseConfigIntegerTest,
    testing::Values(TIntegerCase{"Decimal", "20", 20}, TIntegerCase{"Negative", "-5", -5},
                    TIntegerCase{"Plus", "+5", 5}, TIntegerCase{"Highest", "2147483647", 2147483647},
                    TIntegerCase{"Lowest", "-2147483648", INT32_MIN},
                    TIntegerCase{"AboveHighest", "2147483648", std::nullopt},
                    TIntegerCase{"BelowLowest", "-2147483649", std::nullopt},
                    TIntegerCase{"DollarHex", "$1f", 31}, TIntegerCase{"HexAllBits", "$FFFFFFFF", -1},
                    TIntegerCase{"HexHighBit", "0x80000000", INT32_MIN},
                    TIntegerCase{"HexNineDigits", "$100000000", std::nullopt},
                    TIntegerCase{"NegativeHex", "-0x10", -16},
                    TIntegerCase{"DollarAlone", "$", std::nullopt}, TIntegerCase{"PrefixAlone", "0x", std::nullopt},
                    TIntegerCase{"BadHexDigit", "0x1G", std::nullopt},
                    TIntegerCase{"TwoSigns", "--5", std::nullopt}, TIntegerCase{"SignAlone", "-", std::nullopt},
                    TIntegerCase{"InnerBlank", "1 2", std::nullopt}, TIntegerCase{"Empty", "", std::nullopt},
                    TIntegerCase{"Letters", "12abc", std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ConfigTest, NoFileGivesEveryDefault) {
    // Non-default values are set first, so the checks show LoadConfig replaced them rather than
    // leaving them.
    GlobalConfig.WarningEndiskSize = 1;  // to see that the load replaced it
    GlobalConfig.Dsp[9].Dsp_Name = "old";
    LoadConfig();
    EXPECT_EQ(GlobalConfig.WarningEndiskSize, 1000);
    EXPECT_EQ(GlobalConfig.CaptureImageDir, "D:\\CaptureImage");
    EXPECT_EQ(GlobalConfig.CaptureFrameDir, "D:\\CaptureFrame");
    EXPECT_FALSE(GlobalConfig.CheckDspStatus);
    EXPECT_FALSE(GlobalConfig.YtStatus);
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        const auto& dsp = GlobalConfig.Dsp[i];
        EXPECT_EQ(dsp.BeginDrive, 'D');
        EXPECT_EQ(dsp.EndDrive, 'Z');
        EXPECT_EQ(dsp.MaxFileSize, 100);
        EXPECT_EQ(dsp.FrameRate, 25);
        EXPECT_EQ(dsp.VideoFormat, 2);
        EXPECT_TRUE(dsp.CBR);
        EXPECT_TRUE(dsp.IsShowOSD);
        EXPECT_EQ(dsp.Dsp_Name, "");
        for (size_t r = 0; r < 4; ++r) {
            EXPECT_EQ(dsp.MotionRect[r].Left, Quarters[r].Left);
            EXPECT_EQ(dsp.MotionRect[r].Top, Quarters[r].Top);
            EXPECT_EQ(dsp.MotionRect[r].Right, Quarters[r].Right);
            EXPECT_EQ(dsp.MotionRect[r].Bottom, Quarters[r].Bottom);
        }
    }
}

TEST_F(ConfigTest, BinaryAndTruncatedFilesLoadWithoutHarm) {
    // The fixed seed makes the same random files on every run, sized 0 to 8191 bytes. Only
    // FrameRate's clamp is checked: whatever the bytes, it must hold.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::string bytes(static_cast<size_t>(random() % 8192), '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        WriteConfig(bytes);
        LoadConfig();
        ASSERT_GE(GlobalConfig.Dsp[0].FrameRate, 1) << "round " << round;
        ASSERT_LE(GlobalConfig.Dsp[0].FrameRate, 30) << "round " << round;
    }
    // A file cut in the middle of a line keeps everything before the cut.
    WriteConfig("[0]\r\nMaxFileSize=50\r\nFrameRate=1");
    // FrameRate=1 has no line break after it and is still read.
    LoadConfig();
    EXPECT_EQ(GlobalConfig.Dsp[0].MaxFileSize, 50);
    EXPECT_EQ(GlobalConfig.Dsp[0].FrameRate, 1);
    // The cut falls inside the key name, so no FrameRate key exists and the default 25 comes back.
    WriteConfig("[0]\r\nMaxFileSize=50\r\nFrame");
    LoadConfig();
    EXPECT_EQ(GlobalConfig.Dsp[0].FrameRate, 25);
}

TEST_F(ConfigTest, HundredThousandCharacterLinesLoad) {
    std::string name;
    // Each 门 is three bytes in UTF-8, so the name is 300000 bytes. The 100000-character key line
    // in [Config] is also just passed over.
    for (int i = 0; i < 100000; ++i) name += "门";
    WriteConfig("[Config]\n" + std::string(100000, 'k') + "=1\nCaptureImageDir=" + std::string(100000, 'x') +
                "\n[0]\nDsp_Name=" + name + "\n");
    LoadConfig();
    // Values stop at 2047 characters. For the name these are UTF-8 characters, and the cut must
    // not split one.
    EXPECT_EQ(GlobalConfig.CaptureImageDir, std::string(2047, 'x'));
    EXPECT_EQ(Utf8Length(GlobalConfig.Dsp[0].Dsp_Name), 2047u);
    EXPECT_TRUE(IsValidUtf8(GlobalConfig.Dsp[0].Dsp_Name));
}

TEST_F(ConfigTest, LoadWaitsForReadersBeforeReplacingTheRecord) {
    WriteConfig("[Config]\nWarningEndiskSize=5\n");
    std::atomic<bool> done = false;
    std::thread loader;
    {
        // While this shared lock is held, the load must block before it changes GlobalConfig.
        // After 50 ms it has neither finished nor replaced the default 1000. Leaving the block
        // releases the lock and lets it finish.
        std::shared_lock reader(ConfigWriteLock());
        loader = std::thread([&] {
            LoadConfig();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done);
        EXPECT_EQ(GlobalConfig.WarningEndiskSize, 1000);
    }
    loader.join();
    EXPECT_EQ(GlobalConfig.WarningEndiskSize, 5);
    EXPECT_EQ(ConfigSnapshot().WarningEndiskSize, 5);
}

TEST_F(ConfigTest, SnapshotsDuringLoadsAreWholeRecords) {
    // Two files whose every channel has the same name; a snapshot taken while
    // a load replaces the record must be all of one or all of the other.
    std::string first, second;
    for (int i = 0; i < 16; ++i) {
        first += "[" + std::to_string(i) + "]\nDsp_Name=甲\n";
        // One character against twenty, so a copy that mixed the two records would hold names of
        // different lengths.
        second += "[" + std::to_string(i) + "]\nDsp_Name=乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙\n";
    }
    WriteConfig(first);
    LoadConfig();
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::thread reader([&] {
        while (!stop) {
            const TConfig copy = ConfigSnapshot();
            for (const auto& dsp : copy.Dsp) {
                // Counts, within one copy, every channel whose name differs from channel 0's.
                if (dsp.Dsp_Name != copy.Dsp[0].Dsp_Name) ++torn;
            }
        }
    });
    // Forty alternating loads while the reader copies without pause.
    for (int round = 0; round < 40; ++round) {
        WriteConfig(round % 2 == 0 ? second : first);
        LoadConfig();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(ConfigTest, NewFileHasTheKeysInWriteOrder) {
    // With no file, loading gives the defaults. A save reporting one channel then writes only
    // [Config] and [0], with LF line ends and keys in the fixed order. Extra keys such as
    // PackageMinutes or LimitFileSize stay out, since they hold defaults in a file that never had
    // them.
    LoadConfig();
    ASSERT_TRUE(Save(1).Ok);
    EXPECT_EQ(ConfigFile(),
              "[Config]\nWarningEndiskSize=1000\nCaptureImageDir=D:\\CaptureImage\n"
              "CaptureFrameDir=D:\\CaptureFrame\nCheckDspStatus=0\nYtStatus=0\n"
              "[0]\nBeginDrive=D\nEndDrive=Z\nMaxFileSize=100\nIsMotion=0\nIsShowOSD=1\n"
              "KeyFrameIntervals=200\nFrameRate=25\nMax_Bps=10000\nBrightness=127\nContrast=63\n"
              "Saturation=63\nHue=127\nStreamFormat=0\nStreamType=0\nVideoFormat=2\nAlarm_Sensetive=12\n"
              "Alarm_VideoSound=\nAlarm_SoftSound=\nAlarm_VideoUseAudio=0\nAlarm_SoftUseAudio=0\n"
              "QuantLevel=15\nCBR=1\nDsp_Name=\n");
}

// Distinct values in every field of every channel.
TConfig Varied() {
    // Values depend on i, so a field written to or read from the wrong channel shows up. Names
    // hold ';', '[' and ']', a sound holds '=', Hue sits near INT32_MIN, and channel 5's soft
    // sound is empty, to cover values that look like INI syntax and extremes.
    TConfig config;
    config.WarningEndiskSize = -7;
    config.CaptureImageDir = "E:\\抓图";
    config.CaptureFrameDir = "";
    config.CheckDspStatus = true;
    config.YtStatus = true;
    config.PackageMinutes = 17;
    for (int i = 0; i < 16; ++i) {
        auto& dsp = config.Dsp[static_cast<size_t>(i)];
        dsp.BeginDrive = static_cast<char>('E' + i);
        dsp.EndDrive = static_cast<char>('e' + i);
        dsp.MaxFileSize = 10 + i;
        dsp.IsMotion = i % 2 == 0;
        dsp.Alarm_Sensetive = -i;
        dsp.MotionRect = Quarters;
        dsp.Alarm_VideoUseAudio = i % 3 == 0;
        dsp.Alarm_SoftUseAudio = i % 3 == 1;
        dsp.Alarm_VideoSound = "/声音/" + std::to_string(i) + ".wav";
        dsp.Alarm_SoftSound = i == 5 ? "" : "soft=" + std::to_string(i);
        dsp.IsShowOSD = i % 2 == 1;
        dsp.KeyFrameIntervals = 1000 + i;
        dsp.FrameRate = 1 + i;
        dsp.Max_Bps = 2000000 + i;
        dsp.Brightness = 1000 + i;
        dsp.Contrast = i;
        dsp.Saturation = 255 - i;
        dsp.Hue = INT32_MIN + i;
        dsp.StreamFormat = i % 4;
        dsp.StreamType = i % 2 == 0 ? 0 : 2;
        dsp.VideoFormat = 1 + i % 2;
        dsp.QuantLevel = 31 - i;
        dsp.CBR = i % 2 == 0;
        dsp.Dsp_Name = "通道 " + std::to_string(i + 1) + " ;[x]";
        dsp.LimitFileSize = i % 3 != 2;
        dsp.VideoLossAlarm = i % 2 == 1;
        dsp.AlarmSoundSeconds = 5 + i;
        dsp.AlarmRecord = i % 4 != 1;
        dsp.PreRecord = i % 4 == 2;
        dsp.PreRecordSeconds = 30 + i;
    }
    return config;
}

TEST_F(ConfigTest, SaveThenLoadGivesEveryFieldBack) {
    GlobalConfig = Varied();
    ASSERT_TRUE(Save(16).Ok);
    GlobalConfig = TConfig{};
    LoadConfig();
    EXPECT_TRUE(GlobalConfig == Varied());
    // The same in a file from the Windows program: still the same values.
    WriteConfig(Utf8ToGb18030("[Config]\r\nCaptureImageDir=x\r\n"));
    GlobalConfig = Varied();
    ASSERT_TRUE(Save(16).Ok);
    GlobalConfig = TConfig{};
    LoadConfig();
    EXPECT_TRUE(GlobalConfig == Varied());
}

TEST_F(ConfigTest, SaveThenLoadExceptions) {
    GlobalConfig = Varied();
    // FrameRate 45, 0 and -3 all load back as 30. The name's blanks and tab are trimmed on load.
    // 3000 'f' load as 2047. longName is 2100 characters of three bytes each, and the load keeps
    // 2047 of them, which is 6141 bytes.
    GlobalConfig.Dsp[0].FrameRate = 45;
    GlobalConfig.Dsp[1].FrameRate = 0;
    GlobalConfig.Dsp[2].FrameRate = -3;
    GlobalConfig.Dsp[3].Dsp_Name = "  \t大门 ";
    GlobalConfig.CaptureFrameDir = std::string(3000, 'f');
    std::string longName;
    for (int i = 0; i < 2100; ++i) longName += "门";
    GlobalConfig.Dsp[4].Alarm_SoftSound = longName;
    ASSERT_TRUE(Save(16).Ok);
    LoadConfig();
    EXPECT_EQ(GlobalConfig.Dsp[0].FrameRate, 30);
    EXPECT_EQ(GlobalConfig.Dsp[1].FrameRate, 30);
    EXPECT_EQ(GlobalConfig.Dsp[2].FrameRate, 30);
    EXPECT_EQ(GlobalConfig.Dsp[3].Dsp_Name, "大门");
    EXPECT_EQ(GlobalConfig.CaptureFrameDir, std::string(2047, 'f'));
    EXPECT_EQ(GlobalConfig.Dsp[4].Alarm_SoftSound, longName.substr(0, 2047 * 3));
}

// The keys beside the fixed table: read back as saved, out-of-range values
// keep the default, and a file never told of them stays as it was.
struct TExtraCase {
    const char* Name;
    std::string File;                 // the Config.ini before loading
    std::function<bool(const TConfig&)> Loaded;
};

class ExtraKeyTest : public ConfigTest, public ::testing::WithParamInterface<TExtraCase> {};

TEST_P(ExtraKeyTest, LoadsItsValueOrTheDefault) {
    WriteConfig(GetParam().File);
    LoadConfig();
    EXPECT_TRUE(GetParam().Loaded(GlobalConfig));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtraKeyTest,
    ::testing::Values(
        TExtraCase{"Missing", "", [](const TConfig& c) {
                       // The defaults when the keys are absent: LimitFileSize on, PackageMinutes
                       // 0, VideoLossAlarm off, and AlarmSoundSeconds 60.
                       return c.Dsp[0].LimitFileSize && c.PackageMinutes == 0 && !c.Dsp[0].VideoLossAlarm &&
                              c.Dsp[0].AlarmSoundSeconds == 60;
                   }},
        TExtraCase{"Set", "[Config]\nPackageMinutes=15\n[2]\nLimitFileSize=0\nVideoLossAlarm=1\nAlarmSoundSeconds=5\n",
                   [](const TConfig& c) {
                       // Channel 1 is checked too, showing that values in [2] stay in their own
                       // channel.
                       return !c.Dsp[2].LimitFileSize && c.Dsp[1].LimitFileSize && c.PackageMinutes == 15 && c.Dsp[2].VideoLossAlarm &&
                              c.Dsp[2].AlarmSoundSeconds == 5 && !c.Dsp[1].VideoLossAlarm;
                   }},
        TExtraCase{"OutOfRange", "[Config]\nPackageMinutes=1\n[0]\nAlarmSoundSeconds=1201\nPreRecordSeconds=4\n",
                   [](const TConfig& c) {
                       // PackageMinutes 1, AlarmSoundSeconds 1201 and PreRecordSeconds 4 are
                       // rejected and give 0, 60 and 10. The next rows show PackageMinutes' upper
                       // end: 600 is kept and 601 falls back to 0.
                       return c.PackageMinutes == 0 && c.Dsp[0].AlarmSoundSeconds == 60 &&
                              c.Dsp[0].PreRecordSeconds == 10;
                   }},
        TExtraCase{"Longest", "[Config]\nPackageMinutes=600\n", [](const TConfig& c) { return c.PackageMinutes == 600; }},
        TExtraCase{"TooLong", "[Config]\nPackageMinutes=601\n", [](const TConfig& c) { return c.PackageMinutes == 0; }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ConfigTest, ExtraKeysAreSavedWhenSetAndKeptOnceThere) {
    // After this save, the two changed keys appear, while AlarmSoundSeconds, never changed, is
    // still absent. The second save then writes default values into keys that now exist.
    LoadConfig();
    GlobalConfig.PackageMinutes = 30;
    GlobalConfig.Dsp[0].VideoLossAlarm = true;
    ASSERT_TRUE(Save(1).Ok);
    EXPECT_NE(ConfigFile().find("PackageMinutes=30\n"), std::string::npos) << ConfigFile();
    EXPECT_NE(ConfigFile().find("VideoLossAlarm=1\n"), std::string::npos) << ConfigFile();
    EXPECT_EQ(ConfigFile().find("AlarmSoundSeconds"), std::string::npos) << ConfigFile();
    // Back to the defaults: the keys stay and say so.
    GlobalConfig.PackageMinutes = 0;
    GlobalConfig.Dsp[0].VideoLossAlarm = false;
    ASSERT_TRUE(Save(1).Ok);
    EXPECT_NE(ConfigFile().find("PackageMinutes=0\n"), std::string::npos) << ConfigFile();
    EXPECT_NE(ConfigFile().find("VideoLossAlarm=0\n"), std::string::npos) << ConfigFile();
    LoadConfig();
    EXPECT_EQ(GlobalConfig.PackageMinutes, 0);
}

// Schedules: Schedule1, Schedule2 ... of a channel's section, read in
// order; saved into the same keys, emptied beyond the periods, never added
// when there are none, and a line that is no period is left as it is.
struct TScheduleKeysCase {
    const char* Name;
    std::string File;                   // Config.ini before loading
    std::vector<std::string> Loaded;    // channel 0's periods after loading
    std::vector<std::string> Saved;     // what channel 0 gets before the save
    std::vector<std::string> Lines;     // the file's Schedule lines after the save, in order
};
void PrintTo(const TScheduleKeysCase& c, std::ostream* out) { *out << c.Name; }

class ScheduleKeysTest : public ConfigTest, public testing::WithParamInterface<TScheduleKeysCase> {
protected:
    // Periods turned back into text, so failures show readable schedules.
    static std::vector<std::string> Texts(const TSchedule& schedule) {
        std::vector<std::string> texts;
        for (const auto& period : schedule) texts.push_back(ScheduleText(period));
        return texts;
    }
    std::vector<std::string> ScheduleLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ConfigFile());
        // rfind at position 0 is a prefix test, and lines come in file order.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Schedule", 0) == 0) lines.push_back(line);
        return lines;
    }
};

TEST_P(ScheduleKeysTest, LoadSaveAndReload) {
    const TScheduleKeysCase& c = GetParam();
    WriteConfig(c.File);
    LoadConfig();
    EXPECT_EQ(Texts(GlobalConfig.Dsp[0].Schedule), c.Loaded);
    // Periods in [0] must not reach channel 1. Save(2) below writes [1] as well.
    EXPECT_TRUE(GlobalConfig.Dsp[1].Schedule.empty());

    // Channel 0's periods are replaced by the row's Saved texts. The record taken just before the
    // save must equal the one reloaded after it.
    GlobalConfig.Dsp[0].Schedule.clear();
    for (const auto& text : c.Saved) GlobalConfig.Dsp[0].Schedule.push_back(*ParseSchedulePeriod(text));
    const TConfig saved = GlobalConfig;
    ASSERT_TRUE(Save(2).Ok);
    EXPECT_EQ(ScheduleLines(), c.Lines) << ConfigFile();
    GlobalConfig = TConfig{};
    LoadConfig();
    EXPECT_TRUE(GlobalConfig == saved) << "reloaded: " << testing::PrintToString(Texts(GlobalConfig.Dsp[0].Schedule));
}

// In ReadInOrderWithGaps, Schedule1 and Schedule3 load as periods 1 and 2. On saving, period 2
// goes into Schedule2, placed after the existing keys, so the emptied Schedule3 comes before it in
// the file. In UnreadableLineIsKept, the one-digit hour makes Schedule1 unreadable: it loads as
// nothing, stays as written, and the new period takes Schedule2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleKeysTest,
    testing::Values(
        TScheduleKeysCase{"NoneStaysNone", "[0]\nIsMotion=0\n", {}, {}, {}},
        TScheduleKeysCase{"ReadInOrderWithGaps",
                          "[0]\nSchedule1=1-5 08:00-18:00 continuous\nSchedule3=6,7 22:00-06:00 MOTION\n",
                          {"1-5 08:00-18:00 continuous", "6-7 22:00-06:00 motion"},
                          {"1-5 08:00-18:00 continuous", "6-7 22:00-06:00 motion"},
                          // Filled from Schedule1 on: the gap closes, the later key is emptied.
                          {"Schedule1=1-5 08:00-18:00 continuous", "Schedule3=",
                           "Schedule2=6-7 22:00-06:00 motion"}},
        TScheduleKeysCase{"NewPeriodsGoAtTheEnd",
                          "[0]\nIsMotion=0\n",
                          {},
                          {"1 00:00-24:00 off", "2 01:00-02:00 motion"},
                          {"Schedule1=1 00:00-24:00 off", "Schedule2=2 01:00-02:00 motion"}},
        TScheduleKeysCase{"RemovedPeriodsLeaveEmptyKeys",
                          "[0]\nSchedule1=1 08:00-09:00 off\nSchedule2=2 08:00-09:00 off\nSchedule3=3 08:00-09:00 off\n",
                          {"1 08:00-09:00 off", "2 08:00-09:00 off", "3 08:00-09:00 off"},
                          {"3 08:00-09:00 off"},
                          {"Schedule1=3 08:00-09:00 off", "Schedule2=", "Schedule3="}},
        TScheduleKeysCase{"UnreadableLineIsKept",
                          "[0]\nSchedule1=1-5 8:00-18:00 continuous\n",
                          {},
                          {"1-5 08:00-18:00 continuous"},
                          {"Schedule1=1-5 8:00-18:00 continuous", "Schedule2=1-5 08:00-18:00 continuous"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A hand-typed period that cannot be read is named where the program shows
// the file's problems; readable and empty ones are not.
TEST_F(ConfigTest, UnreadableSchedulePeriodIsReported) {
    // ConfigReadProblem is called without LoadConfig and still sees the new file. It names the
    // section and the whole unreadable line, but neither a readable period nor an empty value.
    WriteConfig("[0]\nSchedule1=1-5 08:00-18:00 continuous\nSchedule2=\n[3]\nSchedule4=weekdays 8-18 record\n");
    const std::string problem = ConfigReadProblem();
    EXPECT_NE(problem.find("[3] Schedule4=weekdays 8-18 record"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("Schedule1"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("Schedule2"), std::string::npos) << problem;

    WriteConfig("[0]\nSchedule1=1-5 08:00-18:00 continuous\n");
    // With every period readable, the report is empty.
    EXPECT_EQ(ConfigReadProblem(), "");
}

TEST_F(ConfigTest, LineBreakInANameCannotChangeTheDriveMap) {
    WriteConfig("[Drives]\nD=/srv/d\n");
    LoadConfig();
    // The name carries line breaks, a [Drives] header and a key. After the save, the old [Drives]
    // must still open the file with [Config] after it, and no line may begin E=/.
    GlobalConfig.Dsp[0].Dsp_Name = "a\n[Drives]\nE=/\n";
    ASSERT_TRUE(Save(1).Ok);
    const std::string file = ConfigFile();
    EXPECT_TRUE(file.starts_with("[Drives]\nD=/srv/d\n[Config]\n")) << file;
    EXPECT_EQ(file.find("\nE=/"), std::string::npos) << file;
}

// A file as the Windows program leaves it: GB18030, CRLF, comments, keys and
// sections of its own.
const std::string WindowsDrives = "[Drives]\r\nD=/srv/talvane/d\r\nE=/mnt/录像\r\n";
// Section 7 has FrameRate 99 and an unknown key, OldKey. The whole file is converted by
// Utf8ToGb18030 before being written, so its Chinese text is GB18030 with CRLF line ends.
const std::string WindowsSeven = "[7]\r\n; 仓库\r\nDsp_Name=仓库\r\nFrameRate=99\r\nOldKey=1\r\n";
const std::string WindowsFile =
    "; 配置文件\r\n"
    "[Config]\r\n"
    "WarningEndiskSize=2000\r\n"
    "CaptureImageDir=D:\\抓图\r\n"
    "Language=简体中文\r\n"
    "\r\n"
    "[0]\r\n"
    "Dsp_Name=大门\r\n"
    "BeginDrive=E\r\n"
    "PtzAddress=3\r\n"
    "; 云台\r\n"
    "\r\n"
    "[Network]\r\n"
    "Port=8000\r\n"
    "\r\n" +
    WindowsDrives + WindowsSeven + "[2]\r\nFrameRate=12\r\n";

TEST_F(ConfigTest, WindowsFileLoadsAndItsUntouchedPartsSurviveASave) {
    const std::string original = Utf8ToGb18030(WindowsFile);
    // Checks that the path came out in converted bytes rather than left as UTF-8, so the file
    // really is GB18030.
    ASSERT_NE(original.find("D:\\\xD7\xA5\xCD\xBC"), std::string::npos);
    WriteConfig(original);

    LoadConfig();
    EXPECT_EQ(GlobalConfig.WarningEndiskSize, 2000);
    EXPECT_EQ(GlobalConfig.CaptureImageDir, "D:\\抓图");
    EXPECT_EQ(GlobalConfig.Dsp[0].Dsp_Name, "大门");
    EXPECT_EQ(GlobalConfig.Dsp[0].BeginDrive, 'E');
    EXPECT_EQ(GlobalConfig.Dsp[2].FrameRate, 12);
    EXPECT_EQ(GlobalConfig.Dsp[7].Dsp_Name, "仓库");
    // FrameRate 99 in section 7 clamps to 30.
    EXPECT_EQ(GlobalConfig.Dsp[7].FrameRate, 30);

    GlobalConfig.Dsp[0].Dsp_Name = "后门";
    // Four channels are reported, so sections 0 to 3 are written. [3], absent from the file, is
    // created whole, while section 7 lies beyond them and stays as read.
    ASSERT_TRUE(Save(4).Ok);
    const std::string after = ConfigFile();

    // Still GB18030 with CRLF: no UTF-8 Chinese, no lone LF.
    EXPECT_EQ(DetectTextEncoding(after), TTextEncoding::Gb18030);
    EXPECT_EQ(after.find("大门"), std::string::npos);
    EXPECT_NE(after.find(Utf8ToGb18030("Dsp_Name=后门\r\n")), std::string::npos);
    // Every LF must come right after a CR.
    for (size_t i = after.find('\n'); i != std::string::npos; i = after.find('\n', i + 1)) {
        ASSERT_TRUE(i > 0 && after[i - 1] == '\r') << "lone LF at byte " << i;
    }
    // What the program does not know, byte for byte, in place.
    for (const std::string& part :
         {std::string("; 配置文件\r\n[Config]\r\n"), std::string("Language=简体中文\r\n"),
          std::string("PtzAddress=3\r\n"), std::string("; 云台\r\n\r\n[Network]\r\nPort=8000\r\n\r\n") + WindowsDrives +
                                               WindowsSeven}) {
        EXPECT_NE(after.find(Utf8ToGb18030(part)), std::string::npos) << part;
    }
    // The opening comment keeps its place, and the first known key follows [Config] as before.
    EXPECT_TRUE(after.starts_with(Utf8ToGb18030("; 配置文件\r\n[Config]\r\nWarningEndiskSize=2000\r\n")));

    // Channels 0..3 written, whole; nothing beyond them but the old section 7.
    GlobalConfig = TConfig{};
    LoadConfig();
    EXPECT_EQ(GlobalConfig.Dsp[0].Dsp_Name, "后门");
    // The created section holds every key, starting from BeginDrive with the default D.
    EXPECT_NE(after.find(Utf8ToGb18030("[3]\r\nBeginDrive=D\r\n")), std::string::npos);
    EXPECT_EQ(after.find("[4]"), std::string::npos);
}

TEST_F(ConfigTest, SaveWithMoreThanSixteenChannelsWritesSixteen) {
    // Forty channels are reported, but only sixteen are written, as the record holds sixteen
    // channels.
    ASSERT_TRUE(Save(40).Ok);
    const std::string file = ConfigFile();
    EXPECT_NE(file.find("[15]\n"), std::string::npos);
    EXPECT_EQ(file.find("[16]"), std::string::npos);
}

struct TNoChannelCase {
    const char* Name;
    int32_t Reported;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const TNoChannelCase& row, std::ostream* out) { *out << row.Name; }

class ConfigNoChannelTest : public ConfigTest, public testing::WithParamInterface<TNoChannelCase> {};

TEST_P(ConfigNoChannelTest, FileNotTouched) {
    const std::string before = Utf8ToGb18030(WindowsFile);
    WriteConfig(before);
    GlobalConfig = Varied();
    // A count of 0 or the failure value -1 means no channels. The save still reports success but
    // writes nothing, and the single entry shows no temporary file was left behind.
    EXPECT_TRUE(Save(GetParam().Reported).Ok);
    EXPECT_EQ(ConfigFile(), before);
    EXPECT_EQ(Folder.EntryCount(), 1u);
}

TEST_P(ConfigNoChannelTest, NoFileCreated) {
    // Without a file beforehand, none is created either.
    EXPECT_TRUE(Save(GetParam().Reported).Ok);
    EXPECT_FALSE(Folder.Exists("Config.ini"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigNoChannelTest,
                         testing::Values(TNoChannelCase{"Zero", 0}, TNoChannelCase{"FailureValue", -1}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ConfigTest, SaveWithoutBoardLibraryTouchesNothing) {
    WriteConfig("[0]\nDsp_Name=x\n");
    // An empty function table leaves GetTotalDSPs unset. The save succeeds and leaves the file as
    // it was.
    const TTmSdk sdk{TTmSdkFunctions{}};
    EXPECT_TRUE(SaveConfig(sdk).Ok);
    EXPECT_EQ(ConfigFile(), "[0]\nDsp_Name=x\n");
}

TEST_F(ConfigTest, ReadOnlyFileGivesTheErrorAndChangesNothing) {
    const std::string before = Utf8ToGb18030(WindowsFile);
    WriteConfig(before);
    // 0444 takes write permission away from everyone.
    Folder.SetMode("Config.ini", 0444);
    LoadConfig();
    GlobalConfig.Dsp[0].Dsp_Name = "后门";
    GlobalConfig.WarningEndiskSize = 5;
    // The copy shows that the failed save leaves GlobalConfig as edited.
    const TConfig edited = GlobalConfig;

    const TSaveResult result = Save(4);
    EXPECT_FALSE(result.Ok);
    // Error is a fixed message followed by the file's path, and Detail gives the cause.
    EXPECT_EQ(result.Error, "无法写入配置文件：" + Folder.File("Config.ini"));
    EXPECT_EQ(result.Detail, "文件为只读");
    EXPECT_TRUE(GlobalConfig == edited);
    EXPECT_EQ(ConfigFile(), before);
    // One entry means no temporary file was left beside the original.
    EXPECT_EQ(Folder.EntryCount(), 1u);
}

TEST_F(ConfigTest, FullDiskGivesTheErrorAndKeepsTheOldFile) {
    // A real small file system: 64 KiB of tmpfs (needs the right to mount).
    const std::string disk = Folder.File("disk");
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    // The destructor unmounts on every way out of the test, including a failed ASSERT.
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount(Path.c_str()); }
    } unmount{disk};

    SetProgramFolder(disk + "/");
    // A 30000-byte name fits in 64 KiB. Adding the 40000-byte name to the old 30000 exceeds 65536
    // bytes.
    GlobalConfig.Dsp[0].Dsp_Name = std::string(30000, 'a');
    ASSERT_TRUE(Save(1).Ok);
    const std::string before = Folder.Read("disk/Config.ini");
    GlobalConfig.Dsp[0].Dsp_Name = std::string(40000, 'b');  // old + new no longer fit

    const TSaveResult result = Save(1);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error, "无法写入配置文件：" + disk + "/Config.ini");
    EXPECT_EQ(result.Detail, "磁盘空间不足");
    EXPECT_EQ(Folder.Read("disk/Config.ini"), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(disk)) ++entries;
    // Only Config.ini remains on the small disk.
    EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigTest, FolderThatCannotBeWrittenGivesTheError) {
    // The folder does not exist, so loading gives the defaults and saving must fail.
    SetProgramFolder(Folder.File("missing/"));
    LoadConfig();
    const TConfig loaded = GlobalConfig;
    const TSaveResult result = Save(2);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error, "无法写入配置文件：" + Folder.File("missing/Config.ini"));
    EXPECT_EQ(result.Detail, "文件夹不存在");
    EXPECT_TRUE(GlobalConfig == loaded);
    // Zero entries: the save did not create the missing folder.
    EXPECT_EQ(Folder.EntryCount(), 0u);
}

}  // namespace
}  // namespace talvane
