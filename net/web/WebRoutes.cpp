/*
 * Answers one HTTP request of the web service. Route checks the Host header first. RouteRequest
 * then serves page files to GET and HEAD, and sends each path under /api/ either to the form
 * log-in or, once Identify has found a user by session cookie or Basic credentials, to
 * RouteCaller, which dispatches by path to the JSON handlers. Errors and JSON answers are buffered
 * through Reply. Streams, snapshots and downloads are only ordered here: the reply carries a
 * TStreamOrder, TSnapshotOrder or TExportOrder with just the response version set, and the
 * connection carries it out. Health shares its previous sample with other threads under the
 * context's RatesLock.
 */
#include "net/web/WebRoutes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "app/mqtt/MqttJson.h"
#include "net/web/StaticFiles.h"
#include "net/web/WebText.h"
#include "platform/PrintableText.h"
#include "player/export/ExportRange.h"
#include "player/library/RecordingName.h"

namespace talvane::net::web {
namespace {

// Each buffered answer is built here, with no-store, nosniff and keep-alive copied from the
// request. prepare_payload sets Content-Length from the body, so the body must be in place before
// it is called.
TReply Reply(const TRequest& request, http::status status, std::string body,
             const char* type = "application/json; charset=utf-8") {
    TReply reply;
    reply.Response.result(status);
    reply.Response.version(request.version());
    reply.Response.set(http::field::content_type, type);
    reply.Response.set(http::field::cache_control, "no-store");
    reply.Response.set("X-Content-Type-Options", "nosniff");
    reply.Response.keep_alive(request.keep_alive());
    reply.Response.body() = std::move(body);
    reply.Response.prepare_payload();
    return reply;
}

TReply Error(const TRequest& request, http::status status, std::string_view message) {
    return Reply(request, status, JsonError(message));
}

// A missing channel and one the user may not watch both get this answer, so the two cannot be told
// apart.
TReply NotFound(const TRequest& request) {
    return Error(request, http::status::not_found, "没有这个通道或资源");
}

// Log-out sends an empty token with Max-Age 0, which makes the browser drop the cookie. Secure is
// added only when the service runs TLS.
std::string SessionCookieHeader(const std::string& token, long seconds, bool tls) {
    return std::string(SessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
           std::to_string(seconds) + (tls ? "; Secure" : "");
}

// Whether a POST comes from the page served by this service.
bool SameOrigin(const TRequest& request, bool tls) {
    // The expected origin is rebuilt from Host and this service's scheme. Without Host there is
    // nothing to compare, so the request is refused.
    const std::string host(request[http::field::host]);
    if (host.empty()) return false;
    const std::string origin = std::string(tls ? "https://" : "http://") + host;
    const auto originHeader = request.find(http::field::origin);
    // When Origin is present it decides alone, even if a Referer is also sent.
    if (originHeader != request.end()) return originHeader->value() == origin;
    const auto referer = request.find(http::field::referer);
    if (referer != request.end()) {
        const std::string_view value = referer->value();
        return value == origin || (value.size() > origin.size() && value.substr(0, origin.size()) == origin &&
                                   value[origin.size()] == '/');
    }
    return false;
}

// Builds a JSON array of the numbers, e.g. {1,3} gives "[1,3]" and an empty vector gives "[]".
std::string ChannelsJson(const std::vector<int32_t>& channels) {
    std::string json = "[";
    for (size_t i = 0; i < channels.size(); ++i) json += (i ? "," : "") + std::to_string(channels[i]);
    return json + "]";
}

// The channel of a request that this user may see and the recorder has.
std::optional<int> VisibleChannel(const TWebContext& context, const TNetUser& user, std::string_view text) {
    // A channel above ChannelCount fails too, so while ChannelCount is still 0 every channel is
    // refused. Each failure is the same nullopt, which callers answer with the same 404.
    const auto channel = ParseChannelNumber(text);
    if (!channel || *channel > context.ChannelCount.load() || !user.MayWatch(*channel)) return std::nullopt;
    return channel;
}

// The outcome of Identify: User when the caller is known, otherwise Refusal holds the answer to
// send. ByCookie tells whether the user came from a session, which every POST after the log-in
// requires.
struct TCaller {
    std::optional<TNetUser> User;
    bool ByCookie = false;
    std::optional<TReply> Refusal;
};

// A failed log-in, by form or HTTP Basic: said on stderr (the name made
// printable, never the password) and answered 401, or 429 while the
// address waits.
TReply LogInRefused(const TRequest& request, const TLoginAnswer& answer, const std::string& name,
                    const std::string& address) {
    const bool waiting = answer.Result == TLoginResult::Waiting;
    std::fprintf(stderr, "talvane: web: log-in of \"%s\" from %s refused%s\n", PrintableText(name).c_str(),
                 PrintableText(address).c_str(), waiting ? " (waiting after failed log-ins)" : "");
    // The 429 is used while the address waits after failed log-ins, the 401 for a wrong name or
    // password. Both carry Retry-After from the answer.
    TReply refusal = Error(request, waiting ? http::status::too_many_requests : http::status::unauthorized,
                           waiting ? "登录失败次数过多, 请稍后再试" : "用户名或密码错误");
    refusal.Response.set(http::field::retry_after, std::to_string(answer.RetryAfterSeconds));
    return refusal;
}

// A cookie naming a live session wins. A cookie that names none falls through to the Authorization
// header rather than failing. Basic credentials go through Auth.LogIn with the caller's address on
// every request, so they count toward the same failed-log-in wait as the form. No credentials at
// all gives 401.
TCaller Identify(TWebContext& context, const TRequest& request, const std::string& address) {
    TCaller caller;
    const std::string token = CookieValue(request[http::field::cookie], SessionCookie);
    if (!token.empty()) {
        caller.User = context.Auth.SessionUser(token);
        if (caller.User) {
            caller.ByCookie = true;
            return caller;
        }
    }
    const auto authorization = request.find(http::field::authorization);
    if (authorization != request.end()) {
        const auto credentials = BasicCredentials(authorization->value());
        // A header that is not well-formed Basic is refused before LogIn, so it does not count as
        // a failed log-in.
        if (!credentials) {
            caller.Refusal = Error(request, http::status::unauthorized, "无法识别的登录信息");
            return caller;
        }
        const TLoginAnswer answer = context.Auth.LogIn(address, credentials->first, credentials->second);
        if (answer.Result == TLoginResult::Ok) {
            caller.User = answer.User;
            return caller;
        }
        caller.Refusal = LogInRefused(request, answer, credentials->first, address);
        return caller;
    }
    caller.Refusal = Error(request, http::status::unauthorized, "需要登录");
    return caller;
}

// The form log-in checks same-origin first, so a page of another site cannot log a browser in. The
// fields come from the url-encoded body. On success a session is opened, and its token is set as
// the cookie with Max-Age taken from Auth.Lifetime.
TReply LogIn(TWebContext& context, const TRequest& request, const std::string& address) {
    if (!SameOrigin(request, context.Tls)) return Error(request, http::status::forbidden, "拒绝跨站请求");
    const auto fields = ParseFields(request.body());
    const auto user = fields.find("user");
    const auto password = fields.find("password");
    if (user == fields.end() || password == fields.end())
        return Error(request, http::status::bad_request, "缺少用户名或密码");
    const TLoginAnswer answer = context.Auth.LogIn(address, user->second, password->second);
    if (answer.Result != TLoginResult::Ok) return LogInRefused(request, answer, user->second, address);
    const std::string token = context.Auth.OpenSession(answer.User->Name);
    // An empty token means no session could be opened, which is answered 500.
    if (token.empty()) return Error(request, http::status::internal_server_error, "无法建立会话");
    TReply reply = Reply(request, http::status::ok,
                         "{\"user\":" + JsonString(answer.User->Name) + ",\"channels\":" +
                             ChannelsJson(answer.User->Channels) + "}");
    reply.Response.set(http::field::set_cookie,
                       SessionCookieHeader(token, static_cast<long>(context.Auth.Lifetime().count()), context.Tls));
    // RouteRequest returns this reply directly without stamping it, so the user and session are
    // set here.
    reply.User = answer.User->Name;
    reply.Session = token;
    return reply;
}

TReply Channels(TWebContext& context, const TRequest& request, const TNetUser& user) {
    // Without a Health function the list is simply empty.
    const std::vector<TChannelHealth> health = context.Facts.Health ? context.Facts.Health(context.ChannelCount.load()) : std::vector<TChannelHealth>{};
    std::string json = "[";
    bool first = true;
    for (const TChannelHealth& channel : health) {
        // Health facts number channels from 0, while JSON and user rights number them from 1.
        // Channels above ChannelCount or outside the user's list are skipped.
        const int number = channel.Channel + 1;
        if (!user.MayWatch(number) || number > context.ChannelCount.load()) continue;
        // Live is indexed by the 0-based channel. An empty codec name is written as JSON null.
        const char* codec = context.Live[static_cast<size_t>(channel.Channel)]->CodecName();
        json += first ? "" : ",";
        first = false;
        json += "{\"number\":" + std::to_string(number) +
                ",\"name\":" + JsonString(context.Facts.Name ? context.Facts.Name(channel.Channel) : "") +
                ",\"state\":" + JsonString(ChannelStateName(channel.State)) +
                ",\"recording\":" + (channel.State != TChannelState::Idle ? "true" : "false") +
                ",\"mode\":" + JsonString(channel.MotionMode ? "motion" : "continuous") +
                ",\"size\":" + std::to_string(channel.FileBytes) +
                ",\"codec\":" + (codec[0] ? JsonString(codec) : "null") + "}";
    }
    return Reply(request, http::status::ok, json + "]");
}

// Both fields are checked for form first (400) and only then for visibility (404), so a malformed
// request for a hidden channel still gets 400.
TReply Recordings(TWebContext& context, const TRequest& request, const TNetUser& user,
                  const std::map<std::string, std::string>& fields) {
    const auto channelField = fields.find("channel");
    const auto dayField = fields.find("day");
    if (channelField == fields.end() || !ParseChannelNumber(channelField->second))
        return Error(request, http::status::bad_request, "channel 应为 1..16 的通道号");
    if (dayField == fields.end() || !ParseDay(dayField->second))
        return Error(request, http::status::bad_request, "day 应为 yyyymmdd 形式的日期");
    const auto channel = VisibleChannel(context, user, channelField->second);
    if (!channel) return NotFound(request);
    const int day = *ParseDay(dayField->second);
    const int64_t dayStart = player::DayStartMs(day);
    // The day ends where the next local day starts. 26 hours past midnight lands on the next date
    // even on a 23- or 25-hour day, and DayStartMs of that date gives its midnight, so a 23-hour
    // day ends 23 hours after dayStart. If that does not come out later, a plain 24 hours is used.
    int64_t dayEnd = player::DayStartMs(player::DayOf(dayStart + 26LL * 3600 * 1000));
    if (dayEnd <= dayStart) dayEnd = dayStart + 24LL * 3600 * 1000;
    // One snapshot of the library serves the whole answer, so all spans come from the same index.
    const auto library = context.Recordings.Current();
    std::string json = "{\"channel\":" + std::to_string(*channel) + ",\"day\":\"" + dayField->second +
                       "\",\"day_start_ms\":" + std::to_string(dayStart) + ",\"day_end_ms\":" + std::to_string(dayEnd) +
                       ",\"spans\":[";
    bool first = true;
    // The upper bound passed is the last millisecond of the day.
    for (const player::TRecordingStretch* stretch : library->StretchesOf(*channel, dayStart, dayEnd - 1)) {
        json += first ? "" : ",";
        first = false;
        json += "{\"start\":\"" + FormatWebTime(stretch->StartMs) + "\",\"end\":\"" + FormatWebTime(stretch->EndMs) +
                "\",\"start_ms\":" + std::to_string(stretch->StartMs) + ",\"end_ms\":" + std::to_string(stretch->EndMs) +
                ",\"kind\":\"" + (stretch->Kind == player::TRecordKind::Motion ? "AC" : "CC") + "\"}";
    }
    return Reply(request, http::status::ok, json + "]}");
}

TReply Days(TWebContext& context, const TRequest& request, const TNetUser& user,
            const std::map<std::string, std::string>& fields) {
    const auto channelField = fields.find("channel");
    if (channelField == fields.end() || !ParseChannelNumber(channelField->second))
        return Error(request, http::status::bad_request, "channel 应为 1..16 的通道号");
    const auto channel = VisibleChannel(context, user, channelField->second);
    if (!channel) return NotFound(request);
    std::string json = "{\"channel\":" + std::to_string(*channel) + ",\"days\":[";
    bool first = true;
    // Days are listed as yyyymmdd strings, in the order the library gives them.
    for (int day : context.Recordings.Current()->Days(*channel)) {
        json += (first ? "\"" : ",\"") + std::to_string(day) + "\"";
        first = false;
    }
    return Reply(request, http::status::ok, json + "]}");
}

// channel and from (and to) of a playback or export request.
struct TRangeFields {
    int Channel = 0;
    int64_t FromMs = 0;
    int64_t ToMs = 0;
};

// Returns either the parsed range or the error reply to send. Checks run in this order: channel
// form (400), from (400), and when needTo is set, to (400, also when it is not after from).
// Visibility comes last (404).
std::variant<TRangeFields, TReply> ReadRange(TWebContext& context, const TRequest& request, const TNetUser& user,
                                             const std::map<std::string, std::string>& fields, bool needTo) {
    const auto channelField = fields.find("channel");
    if (channelField == fields.end() || !ParseChannelNumber(channelField->second))
        return Error(request, http::status::bad_request, "channel 应为 1..16 的通道号");
    TRangeFields range;
    const auto from = fields.find("from");
    const auto fromMs = from == fields.end() ? std::nullopt : ParseWebTime(from->second);
    if (!fromMs) return Error(request, http::status::bad_request, "from 应为 yyyy-mm-ddThh:mm:ss 形式的时间");
    range.FromMs = *fromMs;
    if (needTo) {
        const auto to = fields.find("to");
        const auto toMs = to == fields.end() ? std::nullopt : ParseWebTime(to->second);
        if (!toMs) return Error(request, http::status::bad_request, "to 应为 yyyy-mm-ddThh:mm:ss 形式的时间");
        if (*toMs <= *fromMs) return Error(request, http::status::bad_request, "结束时间应晚于开始时间");
        range.ToMs = *toMs;
    }
    const auto channel = VisibleChannel(context, user, channelField->second);
    if (!channel) return NotFound(request);
    range.Channel = *channel;
    return range;
}

// Turns a local time text like yyyy-mm-dd hh:mm:ss into yyyymmdd-hhmmss, for use in a download's
// file name.
std::string FileTime(int64_t ms) {
    std::string text = player::FormatLocalTime(ms);
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    std::replace(text.begin(), text.end(), ' ', '-');
    return text;
}

// A download waits this long at most for an index new enough, and for its
// export to end before the answer's header goes out.
constexpr auto ExportIndexWait = std::chrono::seconds(5);
// How long the export is watched after it starts before the header goes out.
constexpr auto ExportHeadWait = std::chrono::milliseconds(2000);
// The Retry-After, in seconds, for both a busy index and too many downloads.
constexpr int ExportRetrySeconds = 5;

TReply Busy(const TRequest& request) {
    TReply reply = Error(request, http::status::service_unavailable, "录像索引正在更新, 请稍后再试");
    reply.Response.set(http::field::retry_after, std::to_string(ExportRetrySeconds));
    return reply;
}

// Whole hours are shown in hours, anything else in minutes, and leftover seconds are dropped. For
// example, 86400000 ms gives 24 hours and 5400000 ms gives 90 minutes.
std::string ExportLimitText(int64_t ms) {
    const int64_t minutes = ms / 60000;
    if (minutes % 60 == 0) return std::to_string(minutes / 60) + " 小时";
    return std::to_string(minutes) + " 分钟";
}

TReply NoRecording(const TRequest& request) {
    return Error(request, http::status::not_found, "该时段没有录像");
}

// The download's file comes from an index at least as new as the request,
// so a file added, grown or removed just before is in it as it is now. The
// export starts before the header is sent: one that fails at once (a file
// of the index removed since by the cleanup) is indexed again and tried
// once more, or answered with a clear error, never with a 200 and an empty
// body. One that fails later, after the header, ends the connection without
// the last chunk.
TReply Export(TWebContext& context, const TRequest& request, const TNetUser& user,
              const std::map<std::string, std::string>& fields) {
    // Taken before any parsing, so the index used must be at least as new as the moment the
    // request arrived.
    const auto asked = std::chrono::steady_clock::now();
    auto read = ReadRange(context, request, user, fields, true);
    if (auto* reply = std::get_if<TReply>(&read)) return std::move(*reply);
    const TRangeFields range = std::get<TRangeFields>(read);
    // The length is checked before a download place is taken, so an over-long range uses no place.
    if (range.ToMs - range.FromMs > context.ExportMaxMs)
        return Error(request, http::status::bad_request,
                     "导出时段不能超过 " + ExportLimitText(context.ExportMaxMs) + " (WebExportMaxHours)");
    TReply reply;
    reply.Response.version(request.version());
    reply.Export.emplace();
    // HEAD takes no place, because no export runs for it.
    if (request.method() != http::verb::head) {
        reply.Export->Place = context.Limits.AdmitExport(user.Name);
        if (!reply.Export->Place) {
            TReply busy = Error(request, http::status::too_many_requests,
                                "同时进行的下载过多 (每个用户最多 " +
                                    std::to_string(context.Limits.Values().ExportsPerUser) + " 个), 请稍后再试");
            busy.Response.set(http::field::retry_after, std::to_string(ExportRetrySeconds));
            return busy;
        }
    }
    // The file name is built from the channel and both ends of the range, e.g. channel 3 gives
    // ch3-<from>-<to>.MPG.
    reply.Export->Disposition = "attachment; filename=\"ch" + std::to_string(range.Channel) + "-" +
                                FileTime(range.FromMs) + "-" + FileTime(range.ToMs) + ".MPG\"";
    // There are at most two passes. The second follows only an early NoRecording or ReadFailed,
    // and it requires an index newer than the moment of the retry.
    for (int attempt = 0;; ++attempt) {
        // Since waits up to ExportIndexWait for a new enough index. Null means none came in time,
        // which is answered 503.
        const auto library = context.Recordings.Since(attempt == 0 ? asked : std::chrono::steady_clock::now(),
                                                      ExportIndexWait);
        if (!library) return Busy(request);
        // Asked first, so a range without pictures is a clear 404, not a
        // download that breaks off.
        if (library->StretchesOf(range.Channel, range.FromMs, range.ToMs).empty()) return NoRecording(request);
        // HEAD ends here after the same checks, so its status matches what a GET would get, but no
        // export is started.
        if (request.method() == http::verb::head) return reply;
        player::TExportRequest exportRequest;
        exportRequest.Channel = range.Channel;
        exportRequest.FromMs = range.FromMs;
        exportRequest.ToMs = range.ToMs;
        std::string problem;
        // On failure, Start leaves a null run and fills problem with the text sent as the 500.
        reply.Export->Run = TExportRun::Start(library, exportRequest, &problem);
        if (!reply.Export->Run) return Error(request, http::status::internal_server_error, problem);
        // Under way (or waiting for its client to read): sent as it grows.
        if (!reply.Export->Run->WaitEndedOrAhead(ExportHeadWait) || !reply.Export->Run->Ended()) return reply;
        const player::TExportResult& result = reply.Export->Run->Result();
        switch (result.Status) {
            case player::TExportStatus::Done:
            // An incomplete export is still sent as a download.
            case player::TExportStatus::Incomplete:
                return reply;
            case player::TExportStatus::NoRecording:
            case player::TExportStatus::ReadFailed:
                // The files changed between the scan and the read.
                if (attempt == 0) continue;
                // A second failure is final: no recording gives 404, and a read failure gives 503.
                if (result.Status == player::TExportStatus::NoRecording) return NoRecording(request);
                return Busy(request);
            // Any other status is logged and answered 500 with the export's own message.
            default:
                std::fprintf(stderr, "talvane: web: export of channel %d failed: %s\n", range.Channel,
                             result.Message.c_str());
                return Error(request, http::status::internal_server_error, result.Message);
        }
    }
}

TReply Play(TWebContext& context, const TRequest& request, const TNetUser& user,
            const std::map<std::string, std::string>& fields) {
    auto read = ReadRange(context, request, user, fields, false);
    if (auto* reply = std::get_if<TReply>(&read)) return std::move(*reply);
    const TRangeFields range = std::get<TRangeFields>(read);
    double speed = 1;
    // speed is optional and defaults to 1. strtod must consume the whole text and the value must
    // lie in 0.25..16, so "2" passes while "2x" and "20" get 400. NaN also fails, because every
    // comparison with it is false.
    if (const auto field = fields.find("speed"); field != fields.end()) {
        char* end = nullptr;
        speed = std::strtod(field->second.c_str(), &end);
        if (field->second.empty() || *end != 0 || !(speed >= 0.25 && speed <= 16))
            return Error(request, http::status::bad_request, "speed 应为 0.25..16");
    }
    TReply reply;
    reply.Response.version(request.version());
    // Playback has no end, and the stream runs from FromMs at the given speed.
    reply.Stream = TStreamOrder{TStreamOrder::TKind::Play, range.Channel, range.FromMs, speed};
    return reply;
}

TReply Health(TWebContext& context, const TRequest& request, const TNetUser& user) {
    std::vector<TChannelHealth> health = context.Facts.Health ? context.Facts.Health(context.ChannelCount.load()) : std::vector<TChannelHealth>{};
    const auto now = std::chrono::steady_clock::now();
    std::vector<TChannelHealth> before;
    double seconds = 0;
    {
        std::lock_guard guard(context.RatesLock);
        before = context.LastHealth;
        seconds = std::chrono::duration<double>(now - context.LastHealthAt).count();
        context.LastHealth = health;
        context.LastHealthAt = now;
    }
    std::string json = "{\"channels\":[";
    bool first = true;
    for (const TChannelHealth& channel : health) {
        if (!user.MayWatch(channel.Channel + 1)) continue;
        THealthRates rates;
        for (const TChannelHealth& old : before)
            if (old.Channel == channel.Channel && seconds > 0.5 && channel.Packets >= old.Packets) {
                rates.PacketsPerSecond = double(channel.Packets - old.Packets) / seconds;
                rates.BytesPerSecond = double(channel.Bytes - old.Bytes) / seconds;
            }
        json += (first ? "" : ",") + HealthJson(channel, rates, 0, std::chrono::system_clock::now());
        first = false;
    }
    return Reply(request, http::status::ok, json + "]}");
}

TReply StaticFile(const TRequest& request, std::string_view path) {
    // "/" serves /index.html. Page files get no-cache rather than no-store, a content security
    // policy keeping content and connections to this origin (plus blob, data and websockets), and
    // a ban on framing.
    const TStaticFile* file = FindStaticFile(path == "/" ? std::string_view("/index.html") : path);
    if (!file) return NotFound(request);
    TReply reply = Reply(request, http::status::ok, std::string(reinterpret_cast<const char*>(file->Data), file->Size),
                         file->ContentType);
    reply.Response.set(http::field::cache_control, "no-cache");
    reply.Response.set("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; media-src 'self' blob:; connect-src 'self' ws: wss:; frame-ancestors 'none'");
    reply.Response.set("X-Frame-Options", "DENY");
    return reply;
}

// A WebSocket from a page of another site would carry the user's
// credentials as a form post would: refused the same way.
bool ForeignSocket(const TRequest& request, bool tls) {
    const auto upgrade = request.find(http::field::upgrade);
    if (upgrade == request.end()) return false;
    return request.find(http::field::origin) != request.end() && !SameOrigin(request, tls);
}

// Declared ahead so that RouteRequest can stay above it.
TReply RouteCaller(TWebContext& context, const TRequest& request, const TCaller& caller);

TReply RouteRequest(TWebContext& context, const TRequest& request, const std::string& address) {
    const std::string_view target = request.target();
    const std::string_view path = TargetPath(target);
    // path has the query removed. Non-API paths are only page files, served without a log-in to
    // GET and HEAD alike.
    const bool api = path.substr(0, 5) == "/api/";
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    const bool post = request.method() == http::verb::post;
    if (!api) return get ? StaticFile(request, path) : Error(request, http::status::method_not_allowed, "不支持的请求方法");
    // The log-in is the only API path reached without Identify.
    if (path == "/api/login") {
        if (!post) return Error(request, http::status::method_not_allowed, "登录须用 POST");
        return LogIn(context, request, address);
    }
    TCaller caller = Identify(context, request, address);
    // A refusal is returned as it is, with no user stamped on it.
    if (caller.Refusal) return std::move(*caller.Refusal);
    TReply reply = RouteCaller(context, request, caller);
    // User is always set here, because Identify left no Refusal. The session token is read from
    // the same cookie Identify used.
    reply.User = caller.User->Name;
    if (caller.ByCookie) reply.Session = CookieValue(request[http::field::cookie], SessionCookie);
    return reply;
}

// A request of a known user.
TReply RouteCaller(TWebContext& context, const TRequest& request, const TCaller& caller) {
    const std::string_view target = request.target();
    const std::string_view path = TargetPath(target);
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    const bool post = request.method() == http::verb::post;
    const TNetUser& user = *caller.User;
    if (post) {
        if (!caller.ByCookie) return Error(request, http::status::forbidden, "此请求需要登录会话");
        if (!SameOrigin(request, context.Tls)) return Error(request, http::status::forbidden, "拒绝跨站请求");
        if (path == "/api/logout") {
            // Closes the session on the server, then clears the cookie with Max-Age 0.
            context.Auth.CloseSession(CookieValue(request[http::field::cookie], SessionCookie));
            TReply reply = Reply(request, http::status::ok, "{}");
            reply.Response.set(http::field::set_cookie, SessionCookieHeader("", 0, context.Tls));
            return reply;
        }
        return NotFound(request);
    }
    // Methods other than GET, HEAD and POST get 405.
    if (!get) return Error(request, http::status::method_not_allowed, "不支持的请求方法");
    const auto fields = TargetFields(target);
    // Only the user's channels up to ChannelCount are listed.
    if (path == "/api/me")
        return Reply(request, http::status::ok,
                     "{\"user\":" + JsonString(user.Name) + ",\"channels\":" + ChannelsJson([&] {
                         std::vector<int32_t> visible;
                         for (int32_t channel : user.Channels)
                             if (channel <= context.ChannelCount.load()) visible.push_back(channel);
                         return visible;
                     }()) + "}");
    if (path == "/api/channels") return Channels(context, request, user);
    if (path == "/api/recordings") return Recordings(context, request, user, fields);
    if (path == "/api/days") return Days(context, request, user, fields);
    if (path == "/api/export") return Export(context, request, user, fields);
    if (path == "/api/play") return Play(context, request, user, fields);
    if (path == "/api/health") return Health(context, request, user);
    constexpr std::string_view channelsPrefix = "/api/channels/";
    // Paths of the form /api/channels/N/what. N is checked like any channel field, and a path with
    // no slash after N gets 404.
    if (path.substr(0, channelsPrefix.size()) == channelsPrefix) {
        const std::string_view rest = path.substr(channelsPrefix.size());
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return NotFound(request);
        const auto channel = VisibleChannel(context, user, rest.substr(0, slash));
        if (!channel) return NotFound(request);
        const std::string_view what = rest.substr(slash + 1);
        // The snapshot is answered later by the connection through SnapshotReply.
        if (what == "snapshot.jpg") {
            TReply reply;
            reply.Response.version(request.version());
            reply.Snapshot = TSnapshotOrder{*channel};
            return reply;
        }
        if (what == "live") {
            TReply reply;
            reply.Response.version(request.version());
            reply.Stream = TStreamOrder{TStreamOrder::TKind::Live, *channel, 0, 1};
            return reply;
        }
        if (what == "live.mp4") {
            // Only H.264 goes to the browser as it is; other codecs as pictures.
            const std::string_view codec = context.Live[static_cast<size_t>(*channel - 1)]->CodecName();
            if (codec != "h264") return Error(request, http::status::not_found, "该通道不是 H.264 视频");
            TReply reply;
            reply.Response.version(request.version());
            reply.Stream = TStreamOrder{TStreamOrder::TKind::Video, *channel, 0, 1};
            return reply;
        }
    }
    return NotFound(request);
}

}  // namespace

// Sends 503 when there is no picture or it was made before freshest. Otherwise the JPEG bytes
// become the body.
TReply SnapshotReply(const TRequest& request, const TLivePicture& picture,
                     std::chrono::steady_clock::time_point freshest) {
    if (!picture.Jpeg || picture.Made < freshest) return Error(request, http::status::service_unavailable, "无视频信号");
    return Reply(request, http::status::ok, std::string(picture.Jpeg->begin(), picture.Jpeg->end()), "image/jpeg");
}

// Uses the same prefix test as RouteRequest, so each path answered at once ends in StaticFile.
bool AnswersAtOnce(const TRequest& request) {
    return TargetPath(request.target()).substr(0, 5) != "/api/";
}

TReply ErrorReply(const TRequest& request, http::status status, std::string_view message) {
    return Error(request, status, message);
}

// The Host check comes before everything else. A missing Host is refused only from HTTP/1.1 on
// (Beast writes 1.1 as 11). More than one Host is always refused, and a single Host must be one of
// the service's names.
TReply Route(TWebContext& context, const TRequest& request, const std::string& address) {
    // HTTP/1.0 may leave Host out; HTTP/1.1 must give exactly one.
    const auto host = request.find(http::field::host);
    if (host == request.end() ? request.version() >= 11
                              : request.count(http::field::host) > 1 || !context.Hosts.Answers(host->value()))
        return Error(request, http::status::misdirected_request, "主机名不是本服务的名称, 请用本机的地址或名称访问");
    TReply reply = RouteRequest(context, request, address);
    // This runs after routing and only for stream replies, so only live, live.mp4 and play sockets
    // are checked.
    if (reply.Stream && ForeignSocket(request, context.Tls)) return Error(request, http::status::forbidden, "拒绝跨站请求");
    return reply;
}

}  // namespace talvane::net::web
