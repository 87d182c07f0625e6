// What the web service answers to one request: the page, the log-in and
// the JSON API. Streams (live pictures, playback) and file downloads are
// handed back as orders the connection carries out.
//
//   POST /api/login            user, password (form fields) -> session cookie
//   POST /api/logout
//   GET  /api/me               {"user":..,"channels":[..]}
//   GET  /api/channels         the user's channels
//   GET  /api/channels/N/snapshot.jpg
//   GET  /api/channels/N/live  WebSocket or multipart JPEG pictures
//   GET  /api/channels/N/live.mp4  an H.264 channel's own stream as fragmented
//                              MP4, over a WebSocket or as the response
//   GET  /api/recordings?channel=N&day=yyyymmdd
//   GET  /api/days?channel=N
//   GET  /api/play?channel=N&from=yyyy-mm-ddThh:mm:ss[&speed=1]  (WebSocket or multipart)
//   GET  /api/export?channel=N&from=..&to=..  the file, from an index at
//                              least as new as the request; 503 with
//                              Retry-After when none can be had in time;
//                              a range up to WebExportMaxHours, a few at
//                              once per user
//   GET  /api/health
//
// A request whose Host is not one of the service's names (WebHostNames.h),
// or an HTTP/1.1 request without one, is answered 421 before anything else.
// Every request under /api/ but the log-in needs a session cookie or HTTP
// Basic credentials of an enabled user. A channel the user may not see
// answers exactly like one that does not exist (404). A POST needs the
// session cookie (the log-in aside) and must come from the page's own
// origin (Origin, else Referer). Errors are JSON: {"error":".."}.
//
// Threads: Route runs on the service's threads, many at once; it may wait
// (a log-in's password check, a download's index), so the connection runs
// it off its network threads.
#pragma once

#include <array>
#include <atomic>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/channel_table/ChannelHealth.h"
#include "net/web/TConnectionLimits.h"
#include "net/web/TExportRun.h"
#include "net/web/TLiveChannel.h"
#include "net/web/TRecordings.h"
#include "net/web/TWebAuth.h"
#include "net/web/WebHostNames.h"
#include "player/export/ExportRange.h"

namespace talvane::net::web {

namespace http = boost::beast::http;
using TRequest = http::request<http::string_body>;
using TResponse = http::response<http::string_body>;

inline constexpr int MaxWebChannels = 16;
inline constexpr const char* SessionCookie = "talvane_session";

// What the service knows of the recorder's channels, given by the program.
struct TWebFacts {
    // Called on connection threads; the facts of channels 0 .. count-1.
    std::function<std::vector<TChannelHealth>(int32_t count)> Health;
    // The channel's name (index 0..15); "" for none.
    std::function<std::string(int32_t)> Name;
    // Names the service answers to besides its addresses, localhost and
    // the machine's name (the WebHostNames setting).
    std::vector<std::string> HostNames;
};

struct TStreamOrder {
    enum class TKind { Live, Video, Play } Kind = TKind::Live;
    int Channel = 1;  // 1..16
    int64_t FromMs = 0;
    double Speed = 1;
};

// A picture of a live channel, which the connection waits for without
// holding a thread: the newest when it is fresh, else the next one.
struct TSnapshotOrder {
    int Channel = 1;  // 1..16
};

// A download: the export already started (from an index at least as new
// as the request, and past its start without a failure), which the
// connection sends as it grows. No export for a HEAD request.
struct TExportOrder {
    std::unique_ptr<TExportRun> Run;
    std::string Disposition;
    TLimitTicket Place;  // the user's place among their downloads
};

struct TReply {
    TResponse Response;
    std::optional<TStreamOrder> Stream;
    std::optional<TSnapshotOrder> Snapshot;
    std::optional<TExportOrder> Export;
    // Who asked, when the request named a user with the right password or
    // a live session; the session's token when by cookie.
    std::string User;
    std::string Session;
};

struct TWebContext {
    TWebAuth& Auth;
    TRecordings& Recordings;
    std::array<std::unique_ptr<TLiveChannel>, MaxWebChannels>& Live;
    TWebFacts Facts;
    TConnectionLimits& Limits;
    bool Tls = false;
    int64_t ExportMaxMs = 24LL * 3600 * 1000;  // the longest range one download may ask for
    // The boards' channels (0 until they are known).
    std::atomic<int32_t> ChannelCount{0};
    // The previous health sample, for the rates.
    std::mutex RatesLock;
    std::vector<TChannelHealth> LastHealth;
    std::chrono::steady_clock::time_point LastHealthAt{};
    // Made from Facts, which comes before it.
    const TWebHostNames Hosts{Facts.HostNames};
};

TReply Route(TWebContext& context, const TRequest& request, const std::string& address);

// The answer to a snapshot order: the picture, or 503 when there is none
// (null Jpeg) or it is older than `freshest`.
TReply SnapshotReply(const TRequest& request, const TLivePicture& picture, std::chrono::steady_clock::time_point freshest);

// Whether the request may be answered without leaving the network thread:
// a page file, which needs no log-in and never waits.
bool AnswersAtOnce(const TRequest& request);

// 429 (too many requests of this kind), 503 (the service is stopping) and
// the like, in the same form as the route's own errors.
TReply ErrorReply(const TRequest& request, http::status status, std::string_view message);

}  // namespace talvane::net::web
