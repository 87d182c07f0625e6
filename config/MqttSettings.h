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
// The INI format keeps everything after '=' as the value, so a "; comment"
// written after a value becomes part of it. A value that cannot be right
// (a Topic with blanks, ';' or a wildcard, a Host with blanks, a number
// that is not one or is out of range, a PasswordFile that cannot be read)
// is never replaced by a guess: it is reported and reporting stays off.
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
    // A value of the section cannot be right: nothing is sent.
    bool Faulty = false;

    bool Enabled() const { return !Host.empty() && !Faulty; }
    // "broker.example.net:1883 (TLS), user recorder7, topic talvane/dvr7" -
    // never the password.
    std::string Describe() const;
};

// "talvane/" + the host name, with characters a topic level cannot hold
// ('/', '+', '#') replaced by '_'.
std::string DefaultMqttTopic();

// Reads [Mqtt] of the INI file at `path`. A missing or empty key takes its
// default (an empty Topic: DefaultMqttTopic()). Faulty, so not Enabled(),
// when Host has blanks or ';', Port is not 1..65535, Tls not 0 or 1,
// Interval not 1..86400, QueueLength not 1..100000, Topic has blanks, ';',
// '+' or '#', or the PasswordFile (read when Password is empty; its first
// line) is missing, unreadable or not a file. `problems` (optional)
// receives one line per finding, each starting "[Mqtt] ": those, and a
// warning when others may read the file holding the password (Config.ini
// or the PasswordFile). It never quotes the password.
TMqttSettings LoadMqttSettings(const std::string& path, std::string* problems = nullptr);

}  // namespace talvane
