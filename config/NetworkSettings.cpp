/*
 * Reads and writes section [Network] and the per-channel sections "0", "1", ... of an INI file
 * through the private profile. LoadNetworkSettings starts from a default TNetworkSettings and
 * replaces a field only when the file holds an integer within that field's range. A bad value
 * falls back silently instead of being reported. SaveNetworkSettings loads the file, writes the
 * keys it owns and commits once, returning the profile's failure reason on error. Host names are
 * stored as one comma-separated value, split and joined by the two helpers.
 */
#include "config/NetworkSettings.h"

#include <algorithm>

#include "config/Config.h"
#include "platform/PrivateProfile.h"

namespace talvane {
namespace {

constexpr const char* Section = "Network";

// Unlike the [Mqtt] reader, nothing is reported. "ServicePort=70000" or an empty value both give
// the fallback.
int32_t ReadNumber(const TPrivateProfile& profile, const std::string& section, const char* key, int32_t low,
                   int32_t high, int32_t fallback) {
    const auto text = profile.Read(section, key);
    if (!text) return fallback;
    const auto value = ParseConfigInteger(*text);
    return value && *value >= low && *value <= high ? *value : fallback;
}

// Write's result is ignored.
void WriteNumber(TPrivateProfile& profile, const std::string& section, const char* key, int32_t value) {
    // Fixed names that the profile accepts.
    (void)profile.Write(section, key, std::to_string(value));
}

// "a, b,,c" as {"a", "b", "c"}.
std::vector<std::string> SplitNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find(',', start), text.size());
        // Tracing "a, b,,c": the pieces "a" and " b" are trimmed and kept, the empty piece between
        // the commas is skipped, and "c" ends the loop. Empty text gives no names.
        const size_t first = text.find_first_not_of(" \t", start);
        if (first != std::string::npos && first < end) {
            // first < end means end is at least 1, so end - 1 cannot wrap.
            const size_t last = text.find_last_not_of(" \t", end - 1);
            names.push_back(text.substr(first, last + 1 - first));
        }
        if (end == text.size()) return names;
        start = end + 1;
    }
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    // A comma goes before every name but the first. Joining {"a","b"} gives "a,b" with no spaces,
    // whatever spacing the file had.
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

}  // namespace

TNetworkSettings LoadNetworkSettings(const std::string& path) {
    const auto profile = TPrivateProfile::Load(path);
    TNetworkSettings settings;
    settings.ServicePort = ReadNumber(profile, Section, "ServicePort", 1, 65535, settings.ServicePort);
    // WebEnabled falls back to 0 and ClientAuth to 1 here, literally, not from the record's
    // defaults.
    settings.WebEnabled = ReadNumber(profile, Section, "WebEnabled", 0, 1, 0) == 1;
    settings.WebPort = ReadNumber(profile, Section, "WebPort", 1, 65535, settings.WebPort);
    settings.WebSessionSeconds =
        ReadNumber(profile, Section, "WebSessionSeconds", 10, 7 * 24 * 3600, settings.WebSessionSeconds);
    settings.WebExportMaxHours =
        ReadNumber(profile, Section, "WebExportMaxHours", 1, 31 * 24, settings.WebExportMaxHours);
    settings.ClientAuth = ReadNumber(profile, Section, "ClientAuth", 0, 1, 1) == 1;
    settings.SingleConnect = ReadNumber(profile, Section, "SingleConnect", 0, 1, 0) == 1;
    settings.TlsCert = profile.Read(Section, "TlsCert").value_or("");
    settings.TlsKey = profile.Read(Section, "TlsKey").value_or("");
    // An empty ListenAddress keeps the default rather than clearing it.
    if (auto address = profile.Read(Section, "ListenAddress"); address && !address->empty())
        settings.ListenAddress = *address;
    settings.WebHostNames = SplitNames(profile.Read(Section, "WebHostNames").value_or(""));
    for (size_t channel = 0; channel < settings.Channel.size(); ++channel) {
        const std::string section = std::to_string(channel);
        TChannelNetwork& net = settings.Channel[channel];
        // The cast happens only after the 0..4 range check, so an out-of-range mode keeps the
        // default.
        net.ConnectMode = static_cast<TConnectMode>(
            ReadNumber(profile, section, "ConnectMode", 0, 4, static_cast<int32_t>(net.ConnectMode)));
        net.MaxConnection = ReadNumber(profile, section, "MaxConnection", 0, 1000, net.MaxConnection);
    }
    return settings;
}

bool SaveNetworkSettings(const std::string& path, const TNetworkSettings& settings, int32_t channelCount,
                         std::string* error) {
    // The file is loaded first, so Commit writes it back with the keys not set below as they were
    // loaded. WebSessionSeconds, WebExportMaxHours and ListenAddress are read but not written
    // here.
    auto profile = TPrivateProfile::Load(path);
    WriteNumber(profile, Section, "ServicePort", settings.ServicePort);
    WriteNumber(profile, Section, "WebEnabled", settings.WebEnabled ? 1 : 0);
    WriteNumber(profile, Section, "WebPort", settings.WebPort);
    WriteNumber(profile, Section, "ClientAuth", settings.ClientAuth ? 1 : 0);
    WriteNumber(profile, Section, "SingleConnect", settings.SingleConnect ? 1 : 0);
    // The certificate keys are the user's to write; kept when they are there.
    if (!settings.TlsCert.empty() || profile.Read(Section, "TlsCert"))
        (void)profile.Write(Section, "TlsCert", settings.TlsCert);
    if (!settings.TlsKey.empty() || profile.Read(Section, "TlsKey"))
        (void)profile.Write(Section, "TlsKey", settings.TlsKey);
    // The user's key like the certificate's: kept when it is there.
    if (!settings.WebHostNames.empty() || profile.Read(Section, "WebHostNames"))
        (void)profile.Write(Section, "WebHostNames", JoinNames(settings.WebHostNames));
    // A count of -3 writes no channel and 40 writes only Channel.size() channels; sections from
    // count on are not written.
    const int32_t count = std::clamp<int32_t>(channelCount, 0, static_cast<int32_t>(settings.Channel.size()));
    for (int32_t channel = 0; channel < count; ++channel) {
        const std::string section = std::to_string(channel);
        const TChannelNetwork& net = settings.Channel[static_cast<size_t>(channel)];
        WriteNumber(profile, section, "ConnectMode", static_cast<int32_t>(net.ConnectMode));
        WriteNumber(profile, section, "MaxConnection", net.MaxConnection);
    }
    if (profile.Commit()) return true;
    // On success the caller's error text is left untouched.
    if (error) *error = profile.FailureReason();
    return false;
}

}  // namespace talvane
