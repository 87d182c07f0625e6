// Section [Network] of Config.ini and each channel's network keys: what the
// settings dialog's "网络" page holds and the RTSP service serves by.
//
//   [Network]
//   ServicePort=5000    RTSP port (5000..65500)
//   WebEnabled=0        the web service (1: on)
//   WebPort=80          its port (80..65500)
//   WebSessionSeconds=28800  a web log-in lasts this long (10..604800);
//                       the user's key, never written by the program
//   WebExportMaxHours=24  the longest range one web download may ask for
//                       (1..744 hours); the user's key, never written
//   ClientAuth=1        1: only the users of Users.ini connect; 0: anyone
//   SingleConnect=0     1: a user watches one channel at a time
//   TlsCert=            PEM certificate chain; with TlsKey the service
//   TlsKey=             speaks RTSP over TLS (rtsps://) only
//   ListenAddress=      the address the service listens on (default all,
//                       0.0.0.0; 127.0.0.1 keeps it to this machine)
//   WebHostNames=       further names the web service answers to, comma-
//                       separated (dvr7.example,dvr7.lan); besides these
//                       only addresses, localhost and the machine's name
//
//   [0] ... [15]        the channel sections of Config.ini also hold
//   ConnectMode=2       how the channel is served (TConnectMode)
//   MaxConnection=10    clients watching it at once (0: none)
//
// Users and their passwords are not here: they live in Users.ini beside
// Config.ini (net/TUserStore.h), which holds hashes only.
//
// A value that is not a number in its range keeps the default, as the other
// keys of Config.ini do.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talvane {

// The five values of 连接方式 (SE_ConnectMode 0..4).
enum class TConnectMode : int32_t {
    NotServed = 0,   // no client gets the channel (404, as a missing one)
    TcpOnly = 1,     // RTSP interleaved on the RTSP connection
    TcpOrUdp = 2,    // the client chooses (the default)
    UdpOnly = 3,     // RTP/RTCP on UDP ports of the client's choice
    TlsOnly = 4,     // served only when the service runs with TLS, then as TcpOnly
};

struct TChannelNetwork {
    TConnectMode ConnectMode = TConnectMode::TcpOrUdp;
    int32_t MaxConnection = 10;  // 0..1000

    bool operator==(const TChannelNetwork&) const = default;
};

struct TNetworkSettings {
    int32_t ServicePort = 5000;
    bool WebEnabled = false;
    int32_t WebPort = 80;
    int32_t WebSessionSeconds = 8 * 3600;
    int32_t WebExportMaxHours = 24;
    bool ClientAuth = true;
    bool SingleConnect = false;
    std::string TlsCert;
    std::string TlsKey;
    std::string ListenAddress = "0.0.0.0";
    std::vector<std::string> WebHostNames;  // blanks trimmed, none empty
    std::array<TChannelNetwork, 16> Channel{};

    bool Tls() const { return !TlsCert.empty() && !TlsKey.empty(); }
    bool operator==(const TNetworkSettings&) const = default;
};

// Reads [Network] and the channel keys of the INI file at `path`; defaults
// for whatever is missing or out of range. Never fails.
TNetworkSettings LoadNetworkSettings(const std::string& path);

// Writes [Network] and the keys of channels 0 .. channelCount-1 into the
// file at `path` in one replacement; everything else in the file stays byte
// for byte. False, with `error` saying why, when the file cannot be written
// (it is then unchanged).
bool SaveNetworkSettings(const std::string& path, const TNetworkSettings& settings, int32_t channelCount,
                         std::string* error = nullptr);

}  // namespace talvane
