/*
 * Turns the board's INI text into a TBoardConfig: the board-wide keys, one TChannelSetup per
 * channel, and a list of warnings that carry line numbers. ParseBoardConfig first gathers the
 * key=value lines of [board] and each [channel N] section, then applies them. [board] channel keys
 * build a defaults setup, every channel starts as a copy of it, and its own section is applied on
 * top, so section order does not matter. ApplyChannelEntry wraps ApplyChannelKey, turning an
 * unknown key, an unreadable value or a value with trailing comment text into a warning.
 * LoadBoardConfig finds and reads the file, warns when a password in it is readable by others, and
 * anchors relative clip paths at the file's folder.
 */
#include "BoardConfig.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "source/CameraInput.h"

namespace talvane::board {
namespace {

// An all-whitespace string ends with first equal to last, so it comes back empty.
std::string Trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// The cast to unsigned char keeps bytes above 0x7F (UTF-8 text) from reaching tolower as negative
// values.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The whole text must be consumed, so "5s" fails while "5" and "1e1" pass; inf and nan are
// refused, and `value` is left untouched on any failure.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// Accepts whole numbers only, within low..high inclusive: "2.0" gives 2 and "2.5" fails; the range
// is checked on the double before the cast, so a huge value cannot overflow the int.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    double parsed = 0;
    if (!ParseNumber(text, parsed) || parsed != std::floor(parsed) || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// Case-insensitive, so "ON" and "Yes" are accepted; any other word fails and leaves `value` as it
// was.
bool ParseFlag(const std::string& text, bool& value) {
    const std::string lower = Lower(text);
    if (lower == "1" || lower == "yes" || lower == "true" || lower == "on") {
        value = true;
        return true;
    }
    if (lower == "0" || lower == "no" || lower == "false" || lower == "off") {
        value = false;
        return true;
    }
    return false;
}

// Applies one channel key; false when the key is not a channel key or its
// value cannot be read (`known` tells which; `problem` may say why).
bool ApplyChannelKey(TChannelSetup& setup, const std::string& key, const std::string& value,
                     bool& known, std::string& problem) {
    // Stays true for every matched key, even when its value fails; it is cleared only after no key
    // matched.
    known = true;
    if (key == "scene") {
        const std::string lower = Lower(value);
        if (lower == "street") setup.Scene = TSceneKind::Street;
        else if (lower == "bars") setup.Scene = TSceneKind::Bars;
        else if (lower == "flat") setup.Scene = TSceneKind::Flat;
        else return false;
        return true;
    }
    if (key == "noise") return ParseInt(value, 0, 40, setup.NoiseAmplitude);
    if (key == "motion") {
        // New ranges do not repeat unless the same section says so
        // (motion_period is applied after every other key of a section).
        TMotionSchedule parsed;
        // The schedule is parsed into a temporary, so a bad value keeps the previous setup.Motion,
        // period included.
        if (!ParseMotionSchedule(value, parsed)) return false;
        setup.Motion = parsed;
        return true;
    }
    // Unlike motion, this parses in place: ParseMotionSchedule clears the ranges on failure, so a
    // bad value leaves VideoLost with no ranges.
    if (key == "video_lost") return ParseMotionSchedule(value, setup.VideoLost);
    // Changes only the period and keeps the ranges; 0 makes MovingAt read the ranges once, without
    // repeating.
    if (key == "motion_period") {
        double seconds = 0;
        if (!ParseNumber(value, seconds) || seconds < 0) return false;
        setup.Motion.PeriodSeconds = seconds;
        return true;
    }
    if (key == "stall_after") {
        // An empty value stores -1, a value no accepted number can equal, because negative numbers
        // are refused.
        if (value.empty()) {
            setup.StallAfterSeconds = -1;
            return true;
        }
        double seconds = 0;
        if (!ParseNumber(value, seconds) || seconds < 0) return false;
        setup.StallAfterSeconds = seconds;
        return true;
    }
    if (key == "stall_mode") {
        const std::string lower = Lower(value);
        if (lower == "silent") setup.StallMode = TStallMode::Silent;
        else if (lower == "repeat" || lower == "identical") setup.StallMode = TStallMode::Repeat;
        else return false;
        return true;
    }
    if (key == "stall_repeat") return ParseFlag(value, setup.StallRepeat);
    if (key == "open_fails") return ParseFlag(value, setup.OpenFails);
    if (key == "header_bytes") return ParseInt(value, 0, 65000, setup.HeaderBytes);
    // Cleared first, so a refused value leaves neither this section's earlier source nor the
    // [board] default in place; "scene" in any case keeps the drawn picture with an empty Source.
    if (key == "source") {
        setup.Source.clear();
        setup.SourceRefused = false;
        if (Lower(value) == "scene") return true;
        if (!ParseCameraInput(value, &problem)) {
            setup.SourceRefused = true;
            return false;
        }
        setup.Source = value;
        return true;
    }
    if (key == "rtsp_transport") {
        const std::string lower = Lower(value);
        if (lower != "tcp" && lower != "udp") return false;
        setup.RtspOverUdp = lower == "udp";
        return true;
    }
    if (key == "timeout_seconds") {
        double seconds = 0;
        if (!ParseNumber(value, seconds) || seconds < 0.5 || seconds > 120) return false;
        setup.TimeoutSeconds = seconds;
        return true;
    }
    if (key == "loop") return ParseFlag(value, setup.Loop);
    if (key == "record") {
        const std::string lower = Lower(value);
        if (lower == "copy") setup.Record = TRecordMode::Copy;
        else if (lower == "encode") setup.Record = TRecordMode::Encode;
        else if (lower == "auto") setup.Record = TRecordMode::Auto;
        else return false;
        return true;
    }
    // An empty value clears it; unlike source=, a refused value does not set SourceRefused.
    if (key == "preview_source") {
        setup.PreviewSource.clear();
        if (value.empty()) return true;
        if (!ParseCameraInput(value, &problem)) return false;
        setup.PreviewSource = value;
        return true;
    }
    // No key matched: the caller reports "unknown key" rather than an unreadable value.
    known = false;
    return false;
}

// One gathered line: key lowercased, value trimmed with its case kept, and the line number for
// warnings.
struct TEntry {
    std::string Key;
    std::string Value;
    int Line;
};

// Where a "; comment" or "# comment" written after a value begins: the
// format keeps everything after '=', so "5   ; seconds" is the whole value.
// Only after the last '@', so a password may hold " ;".
size_t TrailingComment(const std::string& value) {
    // Scanning starts at index 1 (or just past the last '@') so that i - 1 is always valid. In "5
    // ; seconds" the ';' at index 4 follows a space and is found; in "5;x" it is not.
    const size_t at = value.rfind('@');
    for (size_t i = at == std::string::npos ? 1 : at + 1; i < value.size(); ++i) {
        if ((value[i] == ';' || value[i] == '#') && std::isspace(static_cast<unsigned char>(value[i - 1])))
            return i;
    }
    return std::string::npos;
}

// Applies one line of [board] (`channel` -1) or [channel N] to `setup`; the
// warning for it, empty when it applied.
std::string ApplyChannelEntry(TChannelSetup& setup, const TEntry& entry, int channel) {
    // The value passes through RedactCredentials before it can appear in any warning.
    const std::string shown = entry.Key + "=" + RedactCredentials(entry.Value);
    const std::string section = channel < 0 ? "[board] " : "[channel " + std::to_string(channel) + "] ";
    // A source= the board cannot use is no signal: a drawn street where a
    // camera was meant would look like a working camera.
    const std::string noSignal = channel < 0 ? "every channel without a source= of its own shows no signal"
                                             : "channel " + std::to_string(channel) + " shows no signal";
    const bool isSource = entry.Key == "source";
    // The whole entry is refused, not trimmed at the comment, because a value cannot be split
    // safely.
    if (TrailingComment(entry.Value) != std::string::npos) {
        // A throwaway setup with an empty value, so the real setup stays untouched while the key
        // is looked up.
        TChannelSetup probe;
        bool known = false;
        std::string problem;
        (void)ApplyChannelKey(probe, entry.Key, "", known, problem);  // only to learn whether the key exists
        if (!known) return "unknown key " + entry.Key;
        // A refused source still drops any default source, so the channel shows no signal instead
        // of an inherited camera or the drawn scene.
        if (isSource) {
            setup.Source.clear();
            setup.SourceRefused = true;
        }
        return section + shown + ": refused: text after the value (a ';' or '#' starts a comment only at the "
                              "start of a line; after a value it is part of the value); " +
               (isSource ? noSignal : "ignored");
    }
    bool known = false;
    std::string problem;
    // An empty string means the entry applied.
    if (ApplyChannelKey(setup, entry.Key, entry.Value, known, problem)) return {};
    if (!known) return "unknown key " + entry.Key;
    if (isSource) return section + shown + ": refused: " + problem + "; " + noSignal;
    return section + "cannot read " + shown;
}

// motion_period last, so that it repeats the ranges of its own section
// whatever the order of the lines.
std::vector<TEntry> PeriodLast(std::vector<TEntry> entries) {
    // stable_partition keeps the other lines in file order. motion= replaces the whole schedule,
    // period included, so a period applied before it would be lost.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const TEntry& entry) { return entry.Key != "motion_period"; });
    return entries;
}

}  // namespace

// Ranges are half-open, [from, to). With ranges {0-10} and period 30, t=35 folds to 5 and moves,
// while t=45 folds to 15 and does not.
bool TMotionSchedule::MovingAt(double seconds) const {
    if (Always) return true;
    if (Ranges.empty() || seconds < 0) return false;
    double t = seconds;
    if (PeriodSeconds > 0) t = std::fmod(seconds, PeriodSeconds);
    for (const auto& [from, to] : Ranges) {
        if (t >= from && t < to) return true;
    }
    return false;
}

// "2-4, 10-12.5" gives {2,4} and {10,12.5}. The dash search starts at index 1, so "-5-10" splits
// into -5 and 10 and is refused as negative. Any bad item clears every range; PeriodSeconds is
// never touched.
bool ParseMotionSchedule(const std::string& text, TMotionSchedule& schedule) {
    const std::string lower = Lower(Trim(text));
    schedule.Ranges.clear();
    schedule.Always = false;
    if (lower == "always") {
        schedule.Always = true;
        return true;
    }
    if (lower == "never" || lower.empty()) return true;

    std::stringstream list(lower);
    std::string item;
    while (std::getline(list, item, ',')) {
        item = Trim(item);
        const size_t dash = item.find('-', 1);
        double from = 0, to = 0;
        if (dash == std::string::npos || !ParseNumber(Trim(item.substr(0, dash)), from) ||
            !ParseNumber(Trim(item.substr(dash + 1)), to) || from < 0 || to <= from) {
            schedule.Ranges.clear();
            return false;
        }
        schedule.Ranges.emplace_back(from, to);
    }
    return true;
}

TBoardConfig ParseBoardConfig(const std::string& text, std::vector<std::string>* warnings) {
    // Each message is prefixed "line N: "; a null `warnings` discards them.
    auto warn = [&](int line, const std::string& message) {
        if (warnings) warnings->push_back("line " + std::to_string(line) + ": " + message);
    };

    // Gather first, apply after: [board] channel keys are defaults for every
    // channel whatever the order of the sections.
    std::vector<TEntry> board;
    std::map<int, std::vector<TEntry>> channels;
    // Lines before any section, or inside an unknown one, are dropped without their own warning.
    std::vector<TEntry>* current = nullptr;
    std::istringstream lines(text);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(lines, raw)) {
        ++lineNumber;
        const std::string line = Trim(raw);
        // A comment is recognised only at the start of a trimmed line.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // The name runs to ']', or to the end of the line when there is none: "[Channel 2]"
            // gives "channel 2" and index 2.
            const std::string name = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            current = nullptr;
            int index = -1;
            if (name == "board") {
                current = &board;
            } else if (name.rfind("channel", 0) == 0 &&
                       ParseInt(Trim(name.substr(7)), 0, TBoardConfig::MaxChannels - 1, index)) {
                // A repeated [channel N] appends to the same list instead of replacing it.
                current = &channels[index];
            } else {
                warn(lineNumber, "unknown section [" + name + "]");
            }
            continue;
        }
        // Split at the first '=', so a value may itself contain '='.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            warn(lineNumber, "not a key=value line");
            continue;
        }
        if (current) current->push_back({Lower(Trim(line.substr(0, equals))), Trim(line.substr(equals + 1)), lineNumber});
    }

    TBoardConfig config;
    TChannelSetup defaults;
    // Without any motion= key, objects move for the first 10 s of every 30 s.
    ParseMotionSchedule("0-10", defaults.Motion);
    defaults.Motion.PeriodSeconds = 30;

    for (const TEntry& entry : PeriodLast(board)) {
        const bool comment = TrailingComment(entry.Value) != std::string::npos;
        const std::string commentNote = comment ? " (a ';' comment after a value is part of the value)" : "";
        if (entry.Key == "channels") {
            // On a bad value config.Channels keeps what it held before.
            if (!ParseInt(entry.Value, 0, TBoardConfig::MaxChannels, config.Channels))
                warn(entry.Line, "[board] channels=" + entry.Value + ": channels must be 0.." +
                                     std::to_string(TBoardConfig::MaxChannels) + commentNote + "; 4 are reported");
        } else if (entry.Key == "init_fails") {
            if (!ParseFlag(entry.Value, config.InitFails))
                warn(entry.Line, "[board] init_fails=" + entry.Value + ": init_fails must be 0 or 1" + commentNote);
        } else if (entry.Key == "counters_file") {
            // A comment kept as part of the name would create a file
            // called "x ; ..." at shutdown.
            if (TrailingComment(entry.Value) == std::string::npos) config.CountersFile = entry.Value;
            else warn(entry.Line, "[board] counters_file=" + entry.Value + ": refused: text after the value (a ';' "
                                  "or '#' starts a comment only at the start of a line); no counters are written");
        } else if (const std::string warning = ApplyChannelEntry(defaults, entry, -1); !warning.empty()) {
            warn(entry.Line, warning);
        }
    }

    // Each channel starts as a full copy of the [board] defaults.
    config.Channel.assign(static_cast<size_t>(config.Channels), defaults);
    for (const auto& [index, entries] : channels) {
        // A section for an index at or beyond the channel count is skipped without a warning.
        if (index >= config.Channels) continue;
        for (const TEntry& entry : PeriodLast(entries)) {
            const std::string warning = ApplyChannelEntry(config.Channel[static_cast<size_t>(index)], entry, index);
            if (!warning.empty()) warn(entry.Line, warning);
        }
    }
    return config;
}

std::string BoardConfigPath() {
    // A non-empty TALVANE_SIM_CONFIG wins over the file next to the library.
    if (const char* named = std::getenv("TALVANE_SIM_CONFIG"); named && *named) return named;
    Dl_info info{};
    // dladdr on this very function gives the path of the loaded object that holds this code;
    // tmSDK.ini is looked for in that object's folder.
    if (dladdr(reinterpret_cast<const void*>(&BoardConfigPath), &info) && info.dli_fname) {
        std::string library = info.dli_fname;
        const size_t slash = library.rfind('/');
        if (slash != std::string::npos) return library.substr(0, slash + 1) + "tmSDK.ini";
    }
    // An empty path makes LoadBoardConfig parse empty text, giving the built-in defaults.
    return {};
}

TBoardConfig LoadBoardConfig(const std::string& path, std::vector<std::string>& warnings) {
    std::string text;
    struct stat info {};
    bool shared = false;
    if (!path.empty()) {
        std::ifstream file(path, std::ios::binary);
        if (file) {
            std::ostringstream content;
            content << file.rdbuf();
            text = content.str();
            // Shared means readable by the group or by others; a failing stat counts as not
            // shared.
            shared = ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH));
        }
    }
    // A missing or unreadable file parses as empty text: defaults, and no warning about the file
    // itself.
    TBoardConfig config = ParseBoardConfig(text, &warnings);
    // Any "user:password@" in the file, also in a line commented out.
    if (shared && RedactCredentials(text) != text)
        warnings.push_back("the camera password in " + path +
                           " is readable by other users: chmod 600 the file");
    // A relative clip path is read from the INI's own folder, not from
    // wherever the program was started.
    const size_t slash = path.rfind('/');
    // A path without a folder leaves relative clip paths as they are.
    if (slash != std::string::npos) {
        for (TChannelSetup& channel : config.Channel) {
            const auto input = ParseCameraInput(channel.Source);
            // With "/etc/sim/tmSDK.ini" and a file source "clips/a.mp4", the source becomes
            // "/etc/sim/clips/a.mp4".
            if (input && input->Kind == TCameraKind::File && channel.Source.front() != '/')
                channel.Source = path.substr(0, slash + 1) + channel.Source;
            const auto preview = ParseCameraInput(channel.PreviewSource);
            if (preview && preview->Kind == TCameraKind::File && channel.PreviewSource.front() != '/')
                channel.PreviewSource = path.substr(0, slash + 1) + channel.PreviewSource;
        }
    }
    return config;
}

TBoardConfig LoadBoardConfig() {
    const std::string path = BoardConfigPath();
    std::vector<std::string> warnings;
    TBoardConfig config = LoadBoardConfig(path, warnings);
    // Every warning goes to stderr as "tmSDK: <path>: <warning>"; the config is returned whatever
    // they say.
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "tmSDK: %s: %s\n", path.c_str(), warning.c_str());
    return config;
}

}  // namespace talvane::board
