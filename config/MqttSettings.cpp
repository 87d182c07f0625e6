#include "config/MqttSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "config/Config.h"
#include "platform/PrivateProfile.h"

namespace talvane {
namespace {

constexpr const char* Section = "Mqtt";

std::string Read(const TPrivateProfile& profile, const char* key) {
    return profile.Read(Section, key).value_or("");
}

// A whole number within [low, high], else `fallback` with a note.
int32_t ReadNumber(const TPrivateProfile& profile, const char* key, int32_t low, int32_t high,
                   int32_t fallback, std::string& problems) {
    const auto text = profile.Read(Section, key);
    if (!text || text->empty()) return fallback;
    const auto value = ParseConfigInteger(*text);
    if (value && *value >= low && *value <= high) return *value;
    problems += std::string("[Mqtt] ") + key + "=" + *text + " ignored (" + std::to_string(low) +
                ".." + std::to_string(high) + "), using " + std::to_string(fallback) + "\n";
    return fallback;
}

std::string FirstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::string TMqttSettings::Describe() const {
    std::string text = Host + ":" + std::to_string(Port);
    if (Tls) text += " (TLS)";
    if (!User.empty()) text += ", user " + User;
    text += ", topic " + Topic;
    return text;
}

std::string DefaultMqttTopic() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "talvane/recorder";
    std::string level = name;
    for (char& c : level)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return "talvane/" + level;
}

TMqttSettings LoadMqttSettings(const std::string& path, std::string* problems) {
    const auto profile = TPrivateProfile::Load(path);
    std::string notes;
    TMqttSettings settings;
    settings.Host = Read(profile, "Host");
    settings.Port = ReadNumber(profile, "Port", 1, 65535, 1883, notes);
    settings.Tls = ReadNumber(profile, "Tls", 0, 1, 0, notes) == 1;
    settings.CaFile = Read(profile, "CaFile");
    settings.User = Read(profile, "User");
    settings.Password = Read(profile, "Password");
    const std::string passwordFile = Read(profile, "PasswordFile");
    if (settings.Password.empty() && !passwordFile.empty()) settings.Password = FirstLineOf(passwordFile);
    struct stat info {};
    if (!Read(profile, "Password").empty() && ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IROTH)) {
        notes += "[Mqtt] the password in " + path +
                 " is readable by every user: chmod 600 the file, or use PasswordFile\n";
    }
    settings.IntervalSeconds = ReadNumber(profile, "Interval", 1, 86400, 30, notes);
    settings.QueueLength = ReadNumber(profile, "QueueLength", 1, 100000, 1000, notes);

    std::string topic = Read(profile, "Topic");
    while (!topic.empty() && topic.back() == '/') topic.pop_back();
    if (topic.find_first_of("+#") != std::string::npos) {
        notes += "[Mqtt] Topic=" + topic + " ignored (no '+' or '#' in a topic one publishes to)\n";
        topic.clear();
    }
    settings.Topic = topic.empty() ? DefaultMqttTopic() : topic;
    if (problems) *problems = notes;
    return settings;
}

}  // namespace talvane
