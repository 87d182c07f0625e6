// The configuration record and Config.ini.
//
// GlobalConfig is read once at start-up (LoadConfig) and written only when
// the user confirms the settings dialog (SaveConfig). Texts are UTF-8 in
// memory; the file keeps the encoding it was found in.
//
// Threads: the UI thread writes GlobalConfig (load, settings dialog) while
// board threads read some of its fields in the stream callback. Every writer
// holds ConfigWriteLock() exclusively; a reader on another thread holds it
// shared, or takes a copy with ConfigSnapshot(). The UI thread may read
// without the lock, as it is the only writer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "capture/tmsdk_abi.h"
#include "config/Schedule.h"

namespace talvane {

class TTmSdk;

struct TDSPConfig {
    char BeginDrive = 'D';
    char EndDrive = 'Z';
    int32_t MaxFileSize = 100;  // megabytes of 1,048,576 bytes
    bool IsMotion = false;
    int32_t Alarm_Sensetive = 12;
    std::array<TMRect, 4> MotionRect{};  // never stored; set on every load
    bool Alarm_VideoUseAudio = false;
    bool Alarm_SoftUseAudio = false;
    std::string Alarm_VideoSound;
    std::string Alarm_SoftSound;
    bool IsShowOSD = true;
    int32_t KeyFrameIntervals = 200;
    int32_t FrameRate = 25;
    int32_t Max_Bps = 10000;
    int32_t Brightness = 127;
    int32_t Contrast = 63;
    int32_t Saturation = 63;
    int32_t Hue = 127;
    int32_t StreamFormat = 0;
    int32_t StreamType = 0;
    int32_t VideoFormat = 2;
    int32_t QuantLevel = 15;
    bool CBR = true;
    std::string Dsp_Name;
    // Keys beyond the fixed table (ExtraKeyNames), with defaults that keep a
    // file without them behaving as before.
    bool LimitFileSize = true;       // "LimitFileSize": MaxFileSize switches files (0: time and room only)
    bool VideoLossAlarm = false;     // "VideoLossAlarm": watch the video signal
    int32_t AlarmSoundSeconds = 60;  // "AlarmSoundSeconds": an alarm sound plays at most this long (5..1200)
    bool AlarmRecord = true;         // "AlarmRecord": motion records (0: it only raises the alarm)
    bool PreRecord = false;          // "PreRecord": keep PreRecordSeconds of stream before motion
    int32_t PreRecordSeconds = 10;   // "PreRecordSeconds": 5..999
    // "Schedule1" .. "Schedule32": when the channel records by itself
    // (Schedule.h); empty: only by hand.
    TSchedule Schedule;

    bool operator==(const TDSPConfig&) const;
};

struct TConfig {
    int32_t WarningEndiskSize = 1000;
    std::string CaptureImageDir = "D:\\CaptureImage";
    std::string CaptureFrameDir = "D:\\CaptureFrame";
    bool CheckDspStatus = false;
    bool YtStatus = false;
    // "PackageMinutes": a new file at the first key frame after this many
    // minutes (2..600); 0, the default, switches by size and room only.
    int32_t PackageMinutes = 0;
    std::array<TDSPConfig, 16> Dsp{};

    bool operator==(const TConfig&) const;
};

// The 29 key names, in their fixed order. All file access goes through it.
enum class TConfigKey {
    BeginDrive, EndDrive, MaxFileSize, IsMotion, WarningEndiskSize, CaptureImageDir,
    CaptureFrameDir, IsShowOSD, KeyFrameIntervals, FrameRate, Max_Bps, Brightness, Contrast,
    Saturation, Hue, StreamFormat, StreamType, VideoFormat, MotionRect, CheckDspStatus,
    Alarm_Sensetive, Alarm_VideoSound, Alarm_SoftSound, Alarm_VideoUseAudio, Alarm_SoftUseAudio,
    QuantLevel, CBR, YtStatus, Dsp_Name,
};
extern const char* const ConfigKeyNames[29];

// Keys the program added beside the fixed table; read and written like them,
// through the same file layer.
enum class TExtraKey {
    LimitFileSize, PackageMinutes, VideoLossAlarm, AlarmSoundSeconds, AlarmRecord, PreRecord, PreRecordSeconds,
};
extern const char* const ExtraKeyNames[7];

// The range of PackageMinutes besides 0 (off).
constexpr int32_t PackageMinutesLow = 2;
constexpr int32_t PackageMinutesHigh = 600;
constexpr int32_t AlarmSoundSecondsLow = 5;
constexpr int32_t AlarmSoundSecondsHigh = 1200;
constexpr int32_t PreRecordSecondsLow = 5;
constexpr int32_t PreRecordSecondsHigh = 999;

// The one configuration record of the program.
extern TConfig GlobalConfig;

// Not recursive: LoadConfig, SaveConfig and ConfigSnapshot take it
// themselves, so call them without holding it.
std::shared_mutex& ConfigWriteLock();
// A copy of GlobalConfig taken under the shared lock.
TConfig ConfigSnapshot();

// An integer value of the file: decimal with an optional sign, or
// hexadecimal after "$", "0x" or "0X" (up to 8 digits, taken as the 32-bit
// pattern, so "$FFFFFFFF" is -1). Nothing for any other text ("12abc", "",
// a decimal outside 32 bits).
std::optional<int32_t> ParseConfigInteger(std::string_view text);

// ProgramFolder() + "Config.ini".
std::string ConfigPath();

// Fills every field of GlobalConfig from ConfigPath(); defaults where the
// file says nothing. Never fails. The file is read before the lock is taken;
// GlobalConfig is replaced whole under ConfigWriteLock().
void LoadConfig();

// What keeps ConfigPath() from being read whole, for the user (shown at
// start-up: a message box in the window, stderr headless); empty when the
// file was read whole or does not exist. Says when [Drives] may be among
// what was not read, in which case nothing records (LoadDriveMap).
std::string ConfigReadProblem();

struct TSaveResult {
    bool Ok = true;
    std::string Error;   // "无法写入配置文件：" + the path, for the user
    std::string Detail;  // why, in the user's words ("文件为只读" ...)
};

// Writes GlobalConfig for channels 0 .. count-1 (count from
// Sdk.MP4Sys_GetTotalDSPs(), at most 16); no channels: the file is not
// touched. Every key goes into one replacement of the file, so on failure
// the file is exactly as it was, GlobalConfig is unchanged and Error says
// which file failed. Sections the program does not know ([Drives] among
// them), comments and channels count .. 15 are kept byte for byte.
TSaveResult SaveConfig(const TTmSdk& sdk);

}  // namespace talvane
