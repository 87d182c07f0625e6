#include "BoardConfig.h"

#include <dlfcn.h>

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

std::string Trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

bool ParseInt(const std::string& text, int low, int high, int& value) {
    double parsed = 0;
    if (!ParseNumber(text, parsed) || parsed != std::floor(parsed) || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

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
// value cannot be read (`known` tells which).
bool ApplyChannelKey(TChannelSetup& setup, const std::string& key, const std::string& value,
                     bool& known) {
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
        if (!ParseMotionSchedule(value, parsed)) return false;
        setup.Motion = parsed;
        return true;
    }
    if (key == "motion_period") {
        double seconds = 0;
        if (!ParseNumber(value, seconds) || seconds < 0) return false;
        setup.Motion.PeriodSeconds = seconds;
        return true;
    }
    if (key == "stall_after") {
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
    if (key == "source") {
        if (Lower(value) == "scene") {
            setup.Source.clear();
            return true;
        }
        if (!ParseCameraInput(value)) return false;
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
    known = false;
    return false;
}

struct TEntry {
    std::string Key;
    std::string Value;
    int Line;
};

// motion_period last, so that it repeats the ranges of its own section
// whatever the order of the lines.
std::vector<TEntry> PeriodLast(std::vector<TEntry> entries) {
    std::stable_partition(entries.begin(), entries.end(),
                          [](const TEntry& entry) { return entry.Key != "motion_period"; });
    return entries;
}

}  // namespace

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
    auto warn = [&](int line, const std::string& message) {
        if (warnings) warnings->push_back("line " + std::to_string(line) + ": " + message);
    };

    // Gather first, apply after: [board] channel keys are defaults for every
    // channel whatever the order of the sections.
    std::vector<TEntry> board;
    std::map<int, std::vector<TEntry>> channels;
    std::vector<TEntry>* current = nullptr;
    std::istringstream lines(text);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(lines, raw)) {
        ++lineNumber;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            const std::string name = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            current = nullptr;
            int index = -1;
            if (name == "board") {
                current = &board;
            } else if (name.rfind("channel", 0) == 0 &&
                       ParseInt(Trim(name.substr(7)), 0, TBoardConfig::MaxChannels - 1, index)) {
                current = &channels[index];
            } else {
                warn(lineNumber, "unknown section [" + name + "]");
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            warn(lineNumber, "not a key=value line");
            continue;
        }
        if (current) current->push_back({Lower(Trim(line.substr(0, equals))), Trim(line.substr(equals + 1)), lineNumber});
    }

    TBoardConfig config;
    TChannelSetup defaults;
    ParseMotionSchedule("0-10", defaults.Motion);
    defaults.Motion.PeriodSeconds = 30;

    for (const TEntry& entry : PeriodLast(board)) {
        bool known = false;
        if (entry.Key == "channels") {
            if (!ParseInt(entry.Value, 0, TBoardConfig::MaxChannels, config.Channels))
                warn(entry.Line, "channels must be 0.." + std::to_string(TBoardConfig::MaxChannels));
        } else if (entry.Key == "init_fails") {
            if (!ParseFlag(entry.Value, config.InitFails)) warn(entry.Line, "init_fails must be 0 or 1");
        } else if (entry.Key == "counters_file") {
            config.CountersFile = entry.Value;
        } else if (!ApplyChannelKey(defaults, entry.Key, entry.Value, known)) {
            warn(entry.Line, known ? "cannot read " + entry.Key + "=" + RedactCredentials(entry.Value) : "unknown key " + entry.Key);
        }
    }

    config.Channel.assign(static_cast<size_t>(config.Channels), defaults);
    for (const auto& [index, entries] : channels) {
        if (index >= config.Channels) continue;
        for (const TEntry& entry : PeriodLast(entries)) {
            bool known = false;
            if (!ApplyChannelKey(config.Channel[static_cast<size_t>(index)], entry.Key, entry.Value, known))
                warn(entry.Line, known ? "cannot read " + entry.Key + "=" + RedactCredentials(entry.Value) : "unknown key " + entry.Key);
        }
    }
    return config;
}

std::string BoardConfigPath() {
    if (const char* named = std::getenv("TALVANE_SIM_CONFIG"); named && *named) return named;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&BoardConfigPath), &info) && info.dli_fname) {
        std::string library = info.dli_fname;
        const size_t slash = library.rfind('/');
        if (slash != std::string::npos) return library.substr(0, slash + 1) + "tmSDK.ini";
    }
    return {};
}

TBoardConfig LoadBoardConfig() {
    const std::string path = BoardConfigPath();
    std::string text;
    if (!path.empty()) {
        std::ifstream file(path, std::ios::binary);
        if (file) {
            std::ostringstream content;
            content << file.rdbuf();
            text = content.str();
        }
    }
    std::vector<std::string> warnings;
    TBoardConfig config = ParseBoardConfig(text, &warnings);
    // A relative clip path is read from the INI's own folder, not from
    // wherever the program was started.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        for (TChannelSetup& channel : config.Channel) {
            const auto input = ParseCameraInput(channel.Source);
            if (input && input->Kind == TCameraKind::File && channel.Source.front() != '/')
                channel.Source = path.substr(0, slash + 1) + channel.Source;
        }
    }
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "tmSDK: %s: %s\n", path.c_str(), warning.c_str());
    return config;
}

}  // namespace talvane::board
