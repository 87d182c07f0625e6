/*
 * Turns the [Mqtt] section of an INI file into a TMqttSettings record and a list of findings.
 * LoadMqttSettings reads each key through the private profile. Numbers go through ReadNumber, and
 * the password comes either from its own key or through ReadPasswordFile. All of them report into
 * one TFindings: Refuse marks it Faulty, while Warn only adds a line. At the end the Faulty mark
 * is copied into the settings and the lines go to the caller. A refused number still takes its
 * fallback, but reporting stays off.
 */
#include "config/MqttSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/Config.h"
#include "platform/PrivateProfile.h"

namespace talvane {
namespace {

constexpr const char* Section = "Mqtt";
// A password file is one line; anything this long is not one.
constexpr size_t PasswordFileMostBytes = 64 * 1024;

// A missing key reads as empty text, which every caller here treats as not set.
std::string Read(const TPrivateProfile& profile, const char* key) {
    return profile.Read(Section, key).value_or("");
}

// What LoadMqttSettings has found, line by line; `Faulty` when one of the
// values cannot be right.
struct TFindings {
    std::string Lines;
    bool Faulty = false;

    void Warn(const std::string& text) { Lines += "[Mqtt] " + text + "\n"; }
    // Refuse is Warn plus the Faulty mark, and nothing here ever clears the mark once it is set.
    void Refuse(const std::string& text) {
        Warn(text);
        Faulty = true;
    }
};

// A whole number within [low, high]; missing or empty gives `fallback`.
// Anything else (a comment left after the number, a word, a number out of
// range) is refused: a guess would send somewhere the user did not mean.
int32_t ReadNumber(const TPrivateProfile& profile, const char* key, int32_t low, int32_t high,
                   int32_t fallback, TFindings& findings) {
    const auto text = profile.Read(Section, key);
    // Missing and empty both give the fallback without a finding. "Port=80x" fails
    // ParseConfigInteger and "Tls=2" is outside 0..1: both are refused and return 1883 and 0.
    if (!text || text->empty()) return fallback;
    const auto value = ParseConfigInteger(*text);
    if (value && *value >= low && *value <= high) return *value;
    findings.Refuse(std::string(key) + "=" + *text + " is not a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high));
    return fallback;
}

bool HasBlankOrComment(const std::string& text) {
    // ';' counts because a trailing "; comment" lands inside the value. Empty text gives false, so
    // an empty Host or Topic passes.
    return text.find_first_of(" \t\v\f;") != std::string::npos;
}

struct TFileCloser {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }
};

// Only the bit for others counts; a group-readable file raises no warning.
bool OthersMayRead(mode_t mode) { return (mode & S_IROTH) != 0; }

// The first line of the password file, or a refusal saying why there is
// none. The password itself never goes into a finding.
std::string ReadPasswordFile(const std::string& path, TFindings& findings) {
    // The "e" in the mode opens the file close-on-exec on glibc.
    const std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        findings.Refuse("PasswordFile=" + path + " cannot be read (" + std::strerror(errno) + ")");
        return {};
    }
    struct stat info {};
    // fstat looks at the handle already open, so the file checked is the one that is read.
    if (::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        findings.Refuse("PasswordFile=" + path + " is not a file");
        return {};
    }
    // At most 64 KiB is read and a longer file is cut; only the first line of what was read is
    // kept.
    std::string text(PasswordFileMostBytes, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), file.get());
    if (std::ferror(file.get())) {
        findings.Refuse("PasswordFile=" + path + " cannot be read (" + std::strerror(errno) + ")");
        return {};
    }
    text.resize(got);
    // "pw\r\nrest" ends as "pw" after this line and the next.
    if (const size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // This warning checks the password file's own mode, not Config.ini's.
    if (OthersMayRead(info.st_mode))
        findings.Warn("the password in " + path + " is readable by every user: chmod 600 the file");
    return text;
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
    // One byte short of the buffer is passed, so the zero-filled last byte always ends the name.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "talvane/recorder";
    std::string level = name;
    // Host "a/b#c" gives "talvane/a_b_c".
    for (char& c : level)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return "talvane/" + level;
}

TMqttSettings LoadMqttSettings(const std::string& path, std::string* problems) {
    const auto profile = TPrivateProfile::Load(path);
    TFindings findings;
    TMqttSettings settings;
    settings.Host = Read(profile, "Host");
    // The refused Host is still stored; Faulty is what keeps Enabled() false.
    if (HasBlankOrComment(settings.Host)) findings.Refuse("Host=" + settings.Host + " is not a host name");
    settings.Port = ReadNumber(profile, "Port", 1, 65535, 1883, findings);
    settings.Tls = ReadNumber(profile, "Tls", 0, 1, 0, findings) == 1;
    settings.CaFile = Read(profile, "CaFile");
    settings.User = Read(profile, "User");
    settings.Password = Read(profile, "Password");
    struct stat info {};
    // A Password key wins and PasswordFile is then not read. If stat of the INI file fails, no
    // warning is given.
    if (!settings.Password.empty()) {
        if (::stat(path.c_str(), &info) == 0 && OthersMayRead(info.st_mode))
            findings.Warn("the password in " + path + " is readable by every user: chmod 600 the file, or use PasswordFile");
    } else if (const std::string passwordFile = Read(profile, "PasswordFile"); !passwordFile.empty()) {
        settings.Password = ReadPasswordFile(passwordFile, findings);
    }
    settings.IntervalSeconds = ReadNumber(profile, "Interval", 1, 86400, 30, findings);
    settings.QueueLength = ReadNumber(profile, "QueueLength", 1, 100000, 1000, findings);

    std::string topic = Read(profile, "Topic");
    while (!topic.empty() && topic.back() == '/') topic.pop_back();
    if (HasBlankOrComment(topic) || topic.find_first_of("+#") != std::string::npos) {
        findings.Refuse("Topic=" + topic + " is not a topic to publish to (no blanks, ';', '+' or '#')");
    }
    settings.Topic = topic.empty() ? DefaultMqttTopic() : topic;

    settings.Faulty = findings.Faulty;
    // The closing line is added only when a Host is set.
    if (settings.Faulty && !settings.Host.empty())
        findings.Lines += "[Mqtt] reporting to the broker is off until " + path + " is corrected\n";
    // The caller's text is overwritten, so it is empty when there were no findings.
    if (problems) *problems = findings.Lines;
    return settings;
}

}  // namespace talvane
