/*
 * Builds the MQTT payloads as text by concatenation, with no JSON library. Field appends one
 * name-value pair to an object under construction and inserts the comma itself by looking at the
 * last character, so every builder opens its object with "{" and closes it with "}". Values handed
 * to Field must already be JSON: strings go through JsonString, numbers through std::to_string or
 * Number, and null and booleans are literal text. EventJson builds its nested details object first
 * and then embeds it as a single value.
 */
#include "app/mqtt/MqttJson.h"

#include <cstdio>
#include <ctime>

namespace talvane {
namespace {

std::string ChannelField(int32_t channel) {
    // Channels are zero-based inside and published one higher, and any negative channel becomes
    // JSON null; for example channel 1 gives "2".
    return channel < 0 ? std::string("null") : std::to_string(channel + 1);
}

std::string Number(double value) {
    char text[32];
    // Always one decimal, so a rate of 25 prints as 25.0 and 37500 as 37500.0.
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// ,"name":value
void Field(std::string& json, const char* name, const std::string& value) {
    // This relies on json never being empty, which holds because every caller starts with "{".
    // Every field except the first is preceded by a comma.
    if (json.back() != '{') json += ',';
    json += '"';
    json += name;
    json += "\":";
    json += value;
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Milliseconds within the second. For a time before the epoch the remainder is negative, and
    // it is printed as 0 below.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &local);  // "+0100"
    char text[64];
    // Turns the zone's +HHMM into +HH:MM: %.3s takes the sign and hours, and zone + 3 the minutes,
    // so +0100 becomes +01:00.
    std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", stamp, static_cast<int>(millis < 0 ? 0 : millis),
                  zone, zone + 3);
    return text;
}

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    json += escaped;
                } else {
                    json += c;
                }
        }
    }
    return json + "\"";
}

std::string EventJson(const TRecorderEvent& event) {
    std::string details = "{";
    // For FileSwitched, old_file is always written, even as an empty string, so readers of that
    // kind can rely on the key.
    if (!event.OldFile.empty() || event.Kind == TEventKind::FileSwitched)
        Field(details, "old_file", JsonString(event.OldFile));
    // A drive event names its host folder, not a recording file.
    const bool driveFolder = event.Kind == TEventKind::DriveMissing || event.Kind == TEventKind::DriveFolderMade;
    const char* fileKey = driveFolder ? "folder" : "file";
    if (!event.File.empty()) Field(details, fileKey, JsonString(event.File));
    // bytes appears only for the two kinds that end a file's use; other kinds leave the key out.
    if (event.Kind == TEventKind::FileSwitched || event.Kind == TEventKind::RecordingStopped)
        Field(details, "bytes", std::to_string(event.Bytes));
    // A zero Drive means no drive and omits the key; otherwise the letter is sent as a
    // one-character string.
    if (event.Drive) Field(details, "drive", JsonString(std::string(1, event.Drive)));
    if (!event.Day.empty()) Field(details, "day", JsonString(event.Day));
    if (event.Kind == TEventKind::CleanupDeletedDay) Field(details, "freed_mb", std::to_string(event.FreedMB));
    if (!event.Reason.empty()) Field(details, "reason", JsonString(event.Reason));
    details += '}';

    std::string json = "{";
    // The top-level keys always come in the order time, channel, kind, details; details is {} when
    // no field applies.
    Field(json, "time", JsonString(IsoTime(event.Time)));
    Field(json, "channel", ChannelField(event.Channel));
    Field(json, "kind", JsonString(EventKindName(event.Kind)));
    Field(json, "details", details);
    return json + '}';
}

std::string DroppedEventsJson(uint64_t count, std::chrono::system_clock::time_point time) {
    std::string json = "{";
    Field(json, "time", JsonString(IsoTime(time)));
    Field(json, "channel", "null");
    Field(json, "kind", JsonString("events_dropped"));
    Field(json, "details", "{\"count\":" + std::to_string(count) + "}");
    return json + '}';
}

std::string HealthJson(const TChannelHealth& health, const THealthRates& rates, uint64_t eventsDropped,
                       std::chrono::system_clock::time_point time) {
    std::string json = "{";
    Field(json, "time", JsonString(IsoTime(time)));
    Field(json, "channel", ChannelField(health.Channel));
    Field(json, "state", JsonString(ChannelStateName(health.State)));
    Field(json, "mode", JsonString(health.MotionMode ? "motion" : "continuous"));
    Field(json, "motion", health.Motion ? "true" : "false");
    Field(json, "file", JsonString(health.File));
    Field(json, "bytes", std::to_string(health.FileBytes));
    Field(json, "packets_per_second", Number(rates.PacketsPerSecond));
    Field(json, "bytes_per_second", Number(rates.BytesPerSecond));
    Field(json, "dropped_packets", std::to_string(health.Dropped));
    Field(json, "drive", health.Drive ? JsonString(std::string(1, health.Drive)) : "null");
    // A negative free space stands for unknown and is published as null.
    Field(json, "drive_free_mb", health.DriveFreeMB < 0 ? "null" : std::to_string(health.DriveFreeMB));
    Field(json, "events_dropped", std::to_string(eventsDropped));
    return json + '}';
}

}  // namespace talvane
