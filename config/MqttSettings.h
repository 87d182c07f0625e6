// Section [Mqtt] of Config.ini: where the recorder reports its events and
// channel health.
//
//   [Mqtt]
//   Host=broker.example.net   no Host: nothing is sent, no connection tried
//   Port=1883                 (8883 is usual with Tls=1)
//   Tls=0                     1: TLS, the broker checked against CaFile
//   CaFile=/etc/ssl/certs/ca-certificates.crt
//   User=recorder7
//   Password=...              or PasswordFile=<file whose first line is it>
//   Topic=talvane/<host name>
//   Interval=30               seconds between health messages
//   QueueLength=1000          events kept while the broker is away
//
// The settings dialog never writes this section: SaveConfig keeps sections
// it does not know byte for byte, as it keeps [Drives].
//
// The password is kept in memory only for the client's log-in; Describe()
// and every message of the program leave it out.
#pragma once

#include <cstdint>
#include <string>

namespace talvane {

struct TMqttSettings {
    std::string Host;  // empty: off
    int32_t Port = 1883;
    bool Tls = false;
    std::string CaFile;
    std::string User;
    std::string Password;
    std::string Topic;  // without a trailing '/'
    int32_t IntervalSeconds = 30;
    int32_t QueueLength = 1000;

    bool Enabled() const { return !Host.empty(); }
    // "broker.example.net:1883 (TLS), user recorder7, topic talvane/dvr7" -
    // never the password.
    std::string Describe() const;
};

// "talvane/" + the host name, with characters a topic level cannot hold
// ('/', '+', '#') replaced by '_'.
std::string DefaultMqttTopic();

// Reads [Mqtt] of the INI file at `path`. Values out of range fall back to
// their defaults (Port 1..65535, Interval 1..86400, QueueLength
// 1..100000); a Topic with a wildcard ('+', '#') or empty gets the default.
// `problems` (optional) receives one line per value that was not taken,
// for the log; it never quotes the password.
TMqttSettings LoadMqttSettings(const std::string& path, std::string* problems = nullptr);

}  // namespace talvane
