/*
 * Keeps the program's settings in Config.ini in the program folder, in a global [Config] section
 * and one section per channel named 0 to 15. LoadConfig reads the whole file through TConfigReader
 * into a fresh TConfig. Any key that is missing or unreadable takes the value a default-built
 * TConfig or TDSPConfig holds, and the result is swapped into GlobalConfig under the write lock.
 * Other threads copy it with ConfigSnapshot. SaveConfig goes the other way: it snapshots
 * GlobalConfig, loads the file again, writes its own keys into that profile through TConfigWriter
 * and commits it. FileLock serialises every read-and-replace of the file, and ConfigReadProblem
 * reads the file again to describe what could not be read.
 */
#include "config/Config.h"

#include <algorithm>
#include <mutex>

#include "capture/TTmSdk.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramFolder.h"

namespace talvane {

// Indexed by the integer value of TConfigKey, so this order must match that enum. Name() reads the
// entry with no bounds check.
const char* const ConfigKeyNames[29] = {
    "BeginDrive",       "EndDrive",         "MaxFileSize",         "IsMotion",
    "WarningEndiskSize", "CaptureImageDir", "CaptureFrameDir",     "IsShowOSD",
    "KeyFrameIntervals", "FrameRate",       "Max_Bps",             "Brightness",
    "Contrast",         "Saturation",       "Hue",                 "StreamFormat",
    "StreamType",       "VideoFormat",      "MotionRect",          "CheckDspStatus",
    "Alarm_Sensetive",  "Alarm_VideoSound", "Alarm_SoftSound",     "Alarm_VideoUseAudio",
    "Alarm_SoftUseAudio", "QuantLevel",     "CBR",                 "YtStatus",
    "Dsp_Name",
};

// Indexed by TExtraKey in the same way. These keys are saved through TConfigWriter::Extra, so they
// appear in a file only when they say something.
const char* const ExtraKeyNames[7] = {"LimitFileSize", "PackageMinutes", "VideoLossAlarm", "AlarmSoundSeconds",
                                      "AlarmRecord",   "PreRecord",      "PreRecordSeconds"};

// The shared settings. ConfigSnapshot copies them under a shared lock, and LoadConfig replaces
// them under an exclusive one.
TConfig GlobalConfig;

namespace {

constexpr const char* GlobalSection = "Config";
// LoadConfig always reads sections [0] to [15]. SaveConfig writes at most this many, and fewer
// when the board reports fewer DSPs.
constexpr int ChannelSlots = 16;
// ReadChannel sets any FrameRate above this, or zero or below, to this value.
constexpr int32_t HighestFrameRate = 30;

// The four quarters of a 352 x 288 picture: left, top, right, bottom.
constexpr std::array<TMRect, 4> MotionQuarters{{
    {0, 0, 176, 144},
    {176, 0, 351, 144},
    {0, 144, 176, 287},
    {176, 144, 351, 287},
}};

// Load and save each read the file and may replace it; one at a time, so two
// saves never interleave their read and replace.
std::mutex& FileLock() {
    // A function-local static is built on first use with thread-safe initialisation, so it is
    // ready whichever thread loads or saves first.
    static std::mutex lock;
    return lock;
}

// The key must be a valid enumerator, since its value indexes the table directly.
const char* Name(TConfigKey key) {
    return ConfigKeyNames[static_cast<int>(key)];
}

const char* Name(TExtraKey key) {
    return ExtraKeyNames[static_cast<int>(key)];
}

// The number is used as given, so the keys run Schedule1 to Schedule32, starting at 1.
std::string ScheduleKeyName(int32_t number) {
    return "Schedule" + std::to_string(number);
}

// Channel 0 lives in section [0] and channel 15 in [15].
std::string SectionOf(int channel) {
    return std::to_string(channel);
}

// TMRect is a C struct with no operator==, so the motion rectangles are compared field by field.
bool SameRect(const TMRect& a, const TMRect& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Takes only digits of the base, with letters in either case for base 16, and no sign or spaces.
// An empty string or any other character gives nullopt.
std::optional<uint32_t> ParseDigits(std::string_view digits, uint32_t base, uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        value = value * base + digit;
        // The check runs after every digit, so the 64-bit sum never overflows: it is at most
        // 0xFFFFFFFF before a step, and times 16 plus 15 still fits. Example: "2147483648" against
        // limit 0x7FFFFFFF fails on its last digit.
        if (value > limit) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Typed reads from one loaded profile. Each read turns a missing or unreadable value into the
// caller's fallback instead of failing, so a damaged key costs only that one setting.
class TConfigReader {
public:
    explicit TConfigReader(const TPrivateProfile& profile) : Profile(profile) {}

    template <typename Key>
    int32_t Integer(const std::string& section, Key key, int32_t fallback) const {
        const auto text = Profile.Read(section, Name(key));
        if (!text) return fallback;
        // Example: "12" gives 12 and "$1F" gives 31. A value ParseConfigInteger rejects, such as
        // "abc", gives the fallback.
        return ParseConfigInteger(*text).value_or(fallback);
    }

    template <typename Key>
    bool Boolean(const std::string& section, Key key, bool fallback) const {
        // Any nonzero number counts as true, "2" and "-1" included. The fallback is passed through
        // as 1 or 0, so an unparsable value keeps it.
        return Integer(section, key, fallback ? 1 : 0) != 0;
    }

    // A value outside low..high (or not a number) keeps the fallback.
    int32_t Bounded(const std::string& section, TExtraKey key, int32_t low, int32_t high,
                    int32_t fallback) const {
        const int32_t value = Integer(section, key, fallback);
        // Example with low 1, high 60 and fallback 10: "0" and "61" give 10, while "60" gives 60.
        return value >= low && value <= high ? value : fallback;
    }

    std::string Text(const std::string& section, TConfigKey key, const std::string& fallback) const {
        // The value is returned as stored with no parsing. A present but empty value stays empty;
        // only a missing key gives the fallback.
        return Profile.Read(section, Name(key)).value_or(fallback);
    }

    // Schedule1 .. Schedule32 in order; empty and unreadable values are
    // no period.
    TSchedule Schedule(const std::string& section) const {
        TSchedule schedule;
        // Gaps are allowed. Schedule1 and Schedule3 without Schedule2 give two periods, in key
        // order.
        for (int32_t number = 1; number <= MaxSchedulePeriods; ++number) {
            const auto text = Profile.Read(section, ScheduleKeyName(number));
            if (!text) continue;
            if (const auto period = ParseSchedulePeriod(*text)) schedule.push_back(*period);
        }
        return schedule;
    }

    // The first character of the value. A value starting with a non-ASCII
    // character keeps the default: its first byte alone is no character, and
    // saving it back would leave a broken byte in the file.
    char Drive(const std::string& section, TConfigKey key, char fallback) const {
        const auto text = Profile.Read(section, Name(key));
        // An empty value also keeps the fallback.
        if (!text || text->empty()) return fallback;
        const auto first = static_cast<unsigned char>((*text)[0]);
        return first < 0x80 ? static_cast<char>(first) : fallback;
    }

private:
    const TPrivateProfile& Profile;
};

// Writes into the profile in memory; nothing reaches the disk until the caller commits it.
class TConfigWriter {
public:
    explicit TConfigWriter(TPrivateProfile& profile) : Profile(profile) {}

    template <typename Key>
    void Integer(const std::string& section, Key key, int32_t value) {
        // Saved as plain decimal, so a value read as "$10" is written back as "16".
        Text(section, key, std::to_string(value));
    }
    template <typename Key>
    void Boolean(const std::string& section, Key key, bool value) {
        // Saved as 1 or 0 whatever form the file held, so a value of "-1" becomes "1".
        Text(section, key, value ? "1" : "0");
    }
    void Drive(const std::string& section, TConfigKey key, char value) {
        Text(section, key, std::string(1, value));
    }
    template <typename Key>
    void Text(const std::string& section, Key key, const std::string& value) {
        // Every name comes from ConfigKeyNames or ExtraKeyNames and every
        // section is "Config" or a number, all of which the profile accepts.
        (void)Profile.Write(section, Name(key), value);
    }

    // A key beside the fixed table is written when it says something: a
    // value other than its default, or a key the file holds already. So a
    // file saved without the newer features is the same as before them.
    void Extra(const std::string& section, TExtraKey key, int32_t value, int32_t fallback) {
        // Boolean fields arrive here converted to 1 or 0, so they compare and save the same way
        // Boolean writes them. A value equal to its default, for a key the file lacks, adds
        // nothing.
        if (value != fallback || Profile.Read(section, Name(key))) Integer(section, key, value);
    }

    // The periods go into Schedule1, Schedule2 ... in order; a key the file
    // has beyond them is emptied, a missing one beyond them is not added.
    // A value that is no period (a typing error by hand) keeps its key
    // untouched, so nothing the user wrote is lost; it is skipped.
    void Schedule(const std::string& section, const TSchedule& schedule) {
        // Example: the file holds Schedule1=valid, Schedule2=junk and Schedule3=valid, and the
        // schedule has periods A and B. Schedule1 becomes A, Schedule2 keeps junk and Schedule3
        // becomes B. Schedule4 to Schedule32 are emptied only where they held text. Periods left
        // over after the last usable key are not saved.
        size_t next = 0;
        for (int32_t number = 1; number <= MaxSchedulePeriods; ++number) {
            const std::string name = ScheduleKeyName(number);
            const auto text = Profile.Read(section, name);
            // A non-empty value that is not a period is stepped over without using up a period, so
            // the next period goes into the next key.
            if (text && !text->empty() && !ParseSchedulePeriod(*text)) continue;
            if (next < schedule.size()) {
                (void)Profile.Write(section, name, ScheduleText(schedule[next++]));  // names of our own: accepted
            } else if (text && !text->empty()) {
                (void)Profile.Write(section, name, "");
            }
        }
    }

private:
    TPrivateProfile& Profile;
};

// Each fallback comes from a default-built TConfig, so an unreadable key gets exactly what a fresh
// configuration holds.
void ReadGlobals(const TConfigReader& in, TConfig& config) {
    const TConfig defaults;
    config.WarningEndiskSize = in.Integer(GlobalSection, TConfigKey::WarningEndiskSize, defaults.WarningEndiskSize);
    config.CaptureImageDir = in.Text(GlobalSection, TConfigKey::CaptureImageDir, defaults.CaptureImageDir);
    config.CaptureFrameDir = in.Text(GlobalSection, TConfigKey::CaptureFrameDir, defaults.CaptureFrameDir);
    config.CheckDspStatus = in.Boolean(GlobalSection, TConfigKey::CheckDspStatus, defaults.CheckDspStatus);
    config.YtStatus = in.Boolean(GlobalSection, TConfigKey::YtStatus, defaults.YtStatus);
    config.PackageMinutes = in.Integer(GlobalSection, TExtraKey::PackageMinutes, defaults.PackageMinutes);
    // A value of 0 is kept as it stands. Any other value outside
    // PackageMinutesLow..PackageMinutesHigh goes back to the default.
    if (config.PackageMinutes != 0 &&
        (config.PackageMinutes < PackageMinutesLow || config.PackageMinutes > PackageMinutesHigh))
        config.PackageMinutes = defaults.PackageMinutes;
}

// Fills one channel from its section. Each missing or unreadable key keeps the TDSPConfig default,
// except FrameRate, which is clamped.
void ReadChannel(const TConfigReader& in, const std::string& section, TDSPConfig& dsp) {
    const TDSPConfig defaults;
    dsp.BeginDrive = in.Drive(section, TConfigKey::BeginDrive, defaults.BeginDrive);
    dsp.EndDrive = in.Drive(section, TConfigKey::EndDrive, defaults.EndDrive);
    dsp.MaxFileSize = in.Integer(section, TConfigKey::MaxFileSize, defaults.MaxFileSize);
    dsp.IsMotion = in.Boolean(section, TConfigKey::IsMotion, defaults.IsMotion);
    dsp.IsShowOSD = in.Boolean(section, TConfigKey::IsShowOSD, defaults.IsShowOSD);
    dsp.KeyFrameIntervals = in.Integer(section, TConfigKey::KeyFrameIntervals, defaults.KeyFrameIntervals);
    dsp.FrameRate = in.Integer(section, TConfigKey::FrameRate, defaults.FrameRate);
    // Out of range goes to the highest rate, not to the default.
    if (dsp.FrameRate > HighestFrameRate || dsp.FrameRate <= 0) dsp.FrameRate = HighestFrameRate;
    dsp.Max_Bps = in.Integer(section, TConfigKey::Max_Bps, defaults.Max_Bps);
    dsp.Brightness = in.Integer(section, TConfigKey::Brightness, defaults.Brightness);
    dsp.Contrast = in.Integer(section, TConfigKey::Contrast, defaults.Contrast);
    dsp.Saturation = in.Integer(section, TConfigKey::Saturation, defaults.Saturation);
    dsp.Hue = in.Integer(section, TConfigKey::Hue, defaults.Hue);
    dsp.StreamFormat = in.Integer(section, TConfigKey::StreamFormat, defaults.StreamFormat);
    dsp.StreamType = in.Integer(section, TConfigKey::StreamType, defaults.StreamType);
    dsp.VideoFormat = in.Integer(section, TConfigKey::VideoFormat, defaults.VideoFormat);
    // Any MotionRect key in the file is ignored; each load sets the four fixed quarters.
    dsp.MotionRect = MotionQuarters;
    dsp.Alarm_Sensetive = in.Integer(section, TConfigKey::Alarm_Sensetive, defaults.Alarm_Sensetive);
    dsp.Alarm_VideoSound = in.Text(section, TConfigKey::Alarm_VideoSound, defaults.Alarm_VideoSound);
    dsp.Alarm_SoftSound = in.Text(section, TConfigKey::Alarm_SoftSound, defaults.Alarm_SoftSound);
    dsp.Alarm_VideoUseAudio = in.Boolean(section, TConfigKey::Alarm_VideoUseAudio, defaults.Alarm_VideoUseAudio);
    dsp.Alarm_SoftUseAudio = in.Boolean(section, TConfigKey::Alarm_SoftUseAudio, defaults.Alarm_SoftUseAudio);
    dsp.QuantLevel = in.Integer(section, TConfigKey::QuantLevel, defaults.QuantLevel);
    dsp.CBR = in.Boolean(section, TConfigKey::CBR, defaults.CBR);
    dsp.Dsp_Name = in.Text(section, TConfigKey::Dsp_Name, defaults.Dsp_Name);
    dsp.LimitFileSize = in.Boolean(section, TExtraKey::LimitFileSize, defaults.LimitFileSize);
    dsp.VideoLossAlarm = in.Boolean(section, TExtraKey::VideoLossAlarm, defaults.VideoLossAlarm);
    // A value outside AlarmSoundSecondsLow..AlarmSoundSecondsHigh keeps the default, unlike
    // FrameRate above, which goes to the highest rate.
    dsp.AlarmSoundSeconds = in.Bounded(section, TExtraKey::AlarmSoundSeconds, AlarmSoundSecondsLow,
                                       AlarmSoundSecondsHigh, defaults.AlarmSoundSeconds);
    dsp.AlarmRecord = in.Boolean(section, TExtraKey::AlarmRecord, defaults.AlarmRecord);
    dsp.PreRecord = in.Boolean(section, TExtraKey::PreRecord, defaults.PreRecord);
    dsp.PreRecordSeconds = in.Bounded(section, TExtraKey::PreRecordSeconds, PreRecordSecondsLow,
                                      PreRecordSecondsHigh, defaults.PreRecordSeconds);
    dsp.Schedule = in.Schedule(section);
}

// The fixed keys are always written. PackageMinutes goes through Extra, so an unchanged default
// does not add it to a file that lacks it.
void WriteGlobals(TConfigWriter& out, const TConfig& config) {
    out.Integer(GlobalSection, TConfigKey::WarningEndiskSize, config.WarningEndiskSize);
    out.Text(GlobalSection, TConfigKey::CaptureImageDir, config.CaptureImageDir);
    out.Text(GlobalSection, TConfigKey::CaptureFrameDir, config.CaptureFrameDir);
    out.Boolean(GlobalSection, TConfigKey::CheckDspStatus, config.CheckDspStatus);
    out.Boolean(GlobalSection, TConfigKey::YtStatus, config.YtStatus);
    const TConfig defaults;
    out.Extra(GlobalSection, TExtraKey::PackageMinutes, config.PackageMinutes, defaults.PackageMinutes);
}

// MotionRect is fixed on every load and never stored.
void WriteChannel(TConfigWriter& out, const std::string& section, const TDSPConfig& dsp) {
    out.Drive(section, TConfigKey::BeginDrive, dsp.BeginDrive);
    out.Drive(section, TConfigKey::EndDrive, dsp.EndDrive);
    out.Integer(section, TConfigKey::MaxFileSize, dsp.MaxFileSize);
    out.Boolean(section, TConfigKey::IsMotion, dsp.IsMotion);
    out.Boolean(section, TConfigKey::IsShowOSD, dsp.IsShowOSD);
    out.Integer(section, TConfigKey::KeyFrameIntervals, dsp.KeyFrameIntervals);
    out.Integer(section, TConfigKey::FrameRate, dsp.FrameRate);
    out.Integer(section, TConfigKey::Max_Bps, dsp.Max_Bps);
    out.Integer(section, TConfigKey::Brightness, dsp.Brightness);
    out.Integer(section, TConfigKey::Contrast, dsp.Contrast);
    out.Integer(section, TConfigKey::Saturation, dsp.Saturation);
    out.Integer(section, TConfigKey::Hue, dsp.Hue);
    out.Integer(section, TConfigKey::StreamFormat, dsp.StreamFormat);
    out.Integer(section, TConfigKey::StreamType, dsp.StreamType);
    out.Integer(section, TConfigKey::VideoFormat, dsp.VideoFormat);
    out.Integer(section, TConfigKey::Alarm_Sensetive, dsp.Alarm_Sensetive);
    out.Text(section, TConfigKey::Alarm_VideoSound, dsp.Alarm_VideoSound);
    out.Text(section, TConfigKey::Alarm_SoftSound, dsp.Alarm_SoftSound);
    out.Boolean(section, TConfigKey::Alarm_VideoUseAudio, dsp.Alarm_VideoUseAudio);
    out.Boolean(section, TConfigKey::Alarm_SoftUseAudio, dsp.Alarm_SoftUseAudio);
    out.Integer(section, TConfigKey::QuantLevel, dsp.QuantLevel);
    out.Boolean(section, TConfigKey::CBR, dsp.CBR);
    out.Text(section, TConfigKey::Dsp_Name, dsp.Dsp_Name);
    // Only the keys after this point can be left out of the file: the extra keys through Extra,
    // and schedule keys that are never added beyond the periods.
    const TDSPConfig defaults;
    out.Extra(section, TExtraKey::LimitFileSize, dsp.LimitFileSize, defaults.LimitFileSize);
    out.Extra(section, TExtraKey::VideoLossAlarm, dsp.VideoLossAlarm, defaults.VideoLossAlarm);
    out.Extra(section, TExtraKey::AlarmSoundSeconds, dsp.AlarmSoundSeconds, defaults.AlarmSoundSeconds);
    out.Extra(section, TExtraKey::AlarmRecord, dsp.AlarmRecord, defaults.AlarmRecord);
    out.Extra(section, TExtraKey::PreRecord, dsp.PreRecord, defaults.PreRecord);
    out.Extra(section, TExtraKey::PreRecordSeconds, dsp.PreRecordSeconds, defaults.PreRecordSeconds);
    out.Schedule(section, dsp.Schedule);
}

}  // namespace

// Compares every stored field and also MotionRect, using SameRect. Schedule is compared element by
// element through its own ==.
bool TDSPConfig::operator==(const TDSPConfig& other) const {
    return BeginDrive == other.BeginDrive && EndDrive == other.EndDrive &&
           MaxFileSize == other.MaxFileSize && IsMotion == other.IsMotion &&
           Alarm_Sensetive == other.Alarm_Sensetive &&
           std::equal(MotionRect.begin(), MotionRect.end(), other.MotionRect.begin(), SameRect) &&
           Alarm_VideoUseAudio == other.Alarm_VideoUseAudio &&
           Alarm_SoftUseAudio == other.Alarm_SoftUseAudio &&
           Alarm_VideoSound == other.Alarm_VideoSound && Alarm_SoftSound == other.Alarm_SoftSound &&
           IsShowOSD == other.IsShowOSD && KeyFrameIntervals == other.KeyFrameIntervals &&
           FrameRate == other.FrameRate && Max_Bps == other.Max_Bps &&
           Brightness == other.Brightness && Contrast == other.Contrast &&
           Saturation == other.Saturation && Hue == other.Hue &&
           StreamFormat == other.StreamFormat && StreamType == other.StreamType &&
           VideoFormat == other.VideoFormat && QuantLevel == other.QuantLevel &&
           CBR == other.CBR && Dsp_Name == other.Dsp_Name &&
           LimitFileSize == other.LimitFileSize && VideoLossAlarm == other.VideoLossAlarm &&
           AlarmSoundSeconds == other.AlarmSoundSeconds && AlarmRecord == other.AlarmRecord &&
           PreRecord == other.PreRecord && PreRecordSeconds == other.PreRecordSeconds &&
           Schedule == other.Schedule;
}

// Dsp is compared whole, including the slots that a save with fewer DSPs never writes.
bool TConfig::operator==(const TConfig& other) const {
    return WarningEndiskSize == other.WarningEndiskSize &&
           CaptureImageDir == other.CaptureImageDir && CaptureFrameDir == other.CaptureFrameDir &&
           CheckDspStatus == other.CheckDspStatus && YtStatus == other.YtStatus &&
           PackageMinutes == other.PackageMinutes && Dsp == other.Dsp;
}

// Guards GlobalConfig: shared for ConfigSnapshot, exclusive for LoadConfig's swap. In this file it
// is never held together with FileLock. LoadConfig releases the file lock first, and SaveConfig
// takes its snapshot before locking the file.
std::shared_mutex& ConfigWriteLock() {
    static std::shared_mutex lock;
    return lock;
}

// Returns a copy, so the caller keeps a consistent set even after a later LoadConfig replaces
// GlobalConfig.
TConfig ConfigSnapshot() {
    std::shared_lock guard(ConfigWriteLock());
    return GlobalConfig;
}

// Takes an optional sign, then "$" or "0x"/"0X" hexadecimal, or plain decimal. Example: "-$10"
// gives magnitude 16 and pattern 0u - 16 = 0xFFFFFFF0, which is -16. "-2147483648" passes the
// 0x80000000 limit and wraps to itself. An empty string, a lone sign, or a bare "$" gives nullopt.
std::optional<int32_t> ParseConfigInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::optional<uint32_t> magnitude;
    if (text.starts_with('$')) {
        magnitude = ParseDigits(text.substr(1), 16, 0xFFFFFFFFu);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        magnitude = ParseDigits(text.substr(2), 16, 0xFFFFFFFFu);
    } else {
        // Decimal must fit a 32-bit signed integer, -2147483648 included.
        magnitude = ParseDigits(text, 10, negative ? 0x80000000u : 0x7FFFFFFFu);
    }
    if (!magnitude) return std::nullopt;
    // Hexadecimal is the 32-bit pattern, so "$FFFFFFFF" is -1.
    const uint32_t pattern = negative ? 0u - *magnitude : *magnitude;
    return static_cast<int32_t>(pattern);
}

std::string ConfigPath() {
    // The file name is appended to ProgramFolder() as it stands, with no separator added.
    return ProgramFolder() + "Config.ini";
}

// Builds the new configuration in a local, so GlobalConfig is never seen half-read. All 16 channel
// slots are read, whatever the board reports.
void LoadConfig() {
    TConfig config;
    {
        std::lock_guard file(FileLock());
        const auto profile = TPrivateProfile::Load(ConfigPath());
        const TConfigReader in(profile);
        ReadGlobals(in, config);
        for (int channel = 0; channel < ChannelSlots; ++channel) {
            ReadChannel(in, SectionOf(channel), config.Dsp[static_cast<size_t>(channel)]);
        }
    }
    // Taken only after the file lock is released, so readers wait just for the move.
    std::unique_lock guard(ConfigWriteLock());
    GlobalConfig = std::move(config);
}

// Loads the file again on its own instead of relying on the last LoadConfig, and returns an empty
// string when nothing is wrong. Problems are joined with a full-width semicolon, in this order:
// the profile's read failure, each section header missing its closing bracket, and each non-empty
// Schedule value that ParseSchedulePeriod rejects.
std::string ConfigReadProblem() {
    std::lock_guard file(FileLock());
    const auto profile = TPrivateProfile::Load(ConfigPath());
    std::string reasons = profile.ReadFailure();
    for (const auto& line : profile.BrokenSectionHeaders()) {
        if (!reasons.empty()) reasons += "；";
        reasons += line + "（节名缺少 ]）";
    }
    // A period typed by hand that cannot be read is left out of the
    // schedule: the user must hear of it, not find a channel that did not
    // start.
    for (int channel = 0; channel < ChannelSlots; ++channel) {
        const std::string section = SectionOf(channel);
        for (int32_t number = 1; number <= MaxSchedulePeriods; ++number) {
            const std::string key = ScheduleKeyName(number);
            const auto text = profile.Read(section, key);
            if (!text || text->empty() || ParseSchedulePeriod(*text)) continue;
            if (!reasons.empty()) reasons += "；";
            reasons += "[" + section + "] " + key + "=" + *text + "（不是可识别的时间段，例：1-5 08:00-18:00 continuous）";
        }
    }
    if (reasons.empty()) return {};
    // The closing sentence depends on IsReadable. A readable file means only the unread settings
    // run at their defaults. An unreadable one means all settings do, and the settings dialog
    // cannot save.
    std::string text = "配置文件 " + ConfigPath() + " 无法完整读取：" + reasons + "。\n" +
                       (profile.IsReadable() ? "未读取的设置按默认值运行。"
                                             : "所有设置按默认值运行，设置对话框也不能保存。");
    // Reached only when some reason was found, since the empty case has already returned.
    if (profile.MayHideSection("Drives"))
        text += "\n文件中的录像磁盘 [Drives] 未能读取：不在默认文件夹录像，录像不会开始。"
                "请修正配置文件后重新启动。";
    return text;
}

// Writes only as many channel sections as the board reports, capped at 16. With 8 DSPs, sections
// [0] to [7] are written and [8] to [15] stay as the file has them.
TSaveResult SaveConfig(const TTmSdk& sdk) {
    const std::string path = ConfigPath();
    const int32_t reported = sdk.MP4Sys_GetTotalDSPs();
    if (reported <= 0) return {};  // no channels: the file is not touched at all
    const int count = std::min<int32_t>(reported, ChannelSlots);

    // The snapshot is what gets saved, so a LoadConfig that finishes after this point does not
    // change what this save writes.
    const TConfig config = ConfigSnapshot();
    std::lock_guard file(FileLock());
    // The file is loaded fresh under the lock, so Extra and Schedule see any keys written by hand
    // since the last LoadConfig.
    auto profile = TPrivateProfile::Load(path);
    TConfigWriter out(profile);
    for (int channel = 0; channel < count; ++channel) {
        WriteGlobals(out, config);
        WriteChannel(out, SectionOf(channel), config.Dsp[static_cast<size_t>(channel)]);
    }
    TSaveResult result;
    // Only Commit touches the disk. On failure the message names the path and Detail carries the
    // profile's reason; otherwise the result stays as default-constructed.
    if (!profile.Commit()) {
        result.Ok = false;
        result.Error = "无法写入配置文件：" + path;
        result.Detail = profile.FailureReason();
    }
    return result;
}

}  // namespace talvane
