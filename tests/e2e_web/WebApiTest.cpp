// The web service's API against the real program: log-in by form and
// cookie or HTTP Basic, refusals (wrong password, growing waits, expired,
// made-up or logged-out cookies, cross-site POST), a user limited to
// channel 1, pictures, recordings and the export, checked with curl and
// ffprobe; and a taken port said on stderr and as an event over MQTT.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e_mqtt/TMosquittoBroker.h"
#include "tests/e2e_mqtt/TMqttSubscriber.h"
#include "tests/e2e_rtsp/TClientRun.h"
#include "tests/e2e_web/TWebRecorder.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

// Both passwords are also searched for in the program's output at the end of the first test, where
// neither may appear.
const std::string AlicePassword = "Al1ce-Web-Pa55";
const std::string BobPassword = "B0b-Web-Pa55";

// The "user:password" text is passed to curl's -u, which curl sends as an HTTP Basic header.
std::string Basic(const std::string& user, const std::string& password) {
    return user + ":" + password;
}

// "talvane_session=..." from a Set-Cookie header.
std::string SessionOf(const THttpAnswer& answer) {
    // Only "name=value" is kept from the Set-Cookie header. An empty header gives "".
    const std::string cookie = answer.Header("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
}

THttpAnswer LogIn(const TWebRecorder& recorder, const std::string& user, const std::string& password) {
    // The log-in POST carries the service's own Origin, without which it is refused with 403, as
    // CrossSitePostIsRefused shows.
    return recorder.Get("/api/login", {"-X", "POST", "-H", "Origin: http://127.0.0.1:" + std::to_string(recorder.Port),
                                       "--data-urlencode", "user=" + user, "--data-urlencode", "password=" + password});
}

// Local time in the forms the API takes for days and times.
std::string LocalText(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// One video packet as ffprobe reports it: its times, whether it is a key frame, and the MD5 of its
// data, which is compared between two files.
struct TProbePacket {
    int64_t Pts = 0;
    int64_t Dts = 0;
    bool Key = false;
    std::string Hash;
};

// The video packets of a file, as ffprobe reads them.
std::vector<TProbePacket> Packets(const std::string& root, const std::string& path) {
    // ffprobe is asked about the first video stream only. It prints one CSV line per packet, with
    // no section name, in the order pts, dts, flags, hash, which is the order parsed below.
    TClientRun probe({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_data_hash", "MD5", "-show_entries",
                      "packet=pts,dts,flags,data_hash", "-of", "csv=p=0", path},
                     root);
    // The exit code is not checked. A failed probe gives few or no packets, and the callers' size
    // checks report that.
    probe.ExitCode(60s);
    std::vector<TProbePacket> packets;
    std::istringstream lines(probe.Output());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pts, dts, flags, hash;
        // A line with fewer than four comma-separated fields is skipped.
        if (!std::getline(fields, pts, ',') || !std::getline(fields, dts, ',') || !std::getline(fields, flags, ',') ||
            !std::getline(fields, hash, ','))
            continue;
        // Packets without a time are left out, because their times cannot be compared or converted
        // to numbers.
        if (pts == "N/A" || dts == "N/A") continue;
        packets.push_back({std::stoll(pts), std::stoll(dts), flags.find('K') != std::string::npos, hash});
    }
    return packets;
}

std::string Probe(const std::string& root, const std::string& path, const std::string& entries) {
    // -count_frames makes ffprobe decode the whole file to fill nb_read_frames. Errors are
    // appended to the output so that a failed check prints them.
    TClientRun probe({"ffprobe", "-v", "error", "-count_frames", "-show_entries", entries, "-of", "default=nw=1", path},
                     root);
    probe.ExitCode(60s);
    return probe.Output() + probe.Errors();
}

TEST(WebService, LogInByFormCookieOrBasicAndRefusals) {
    TWebRecorder recorder(2);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    recorder.Start();

    // Anyone may load the page; nothing else without a log-in.
    const THttpAnswer page = recorder.Get("/");
    EXPECT_EQ(page.Status, 200);
    EXPECT_NE(page.Body.find("登录"), std::string::npos);
    EXPECT_EQ(recorder.Get("/api/channels").Status, 401);

    const THttpAnswer login = LogIn(recorder, "alice", AlicePassword);
    ASSERT_EQ(login.Status, 200) << login.Body;
    const std::string cookieHeader = login.Header("Set-Cookie");
    // The session cookie is HttpOnly, SameSite=Strict, has a Max-Age and covers the whole site.
    // Over plain HTTP it must not be marked Secure.
    for (const char* attribute : {"HttpOnly", "SameSite=Strict", "Max-Age=", "Path=/"})
        EXPECT_NE(cookieHeader.find(attribute), std::string::npos) << attribute << " in " << cookieHeader;
    EXPECT_EQ(cookieHeader.find("Secure"), std::string::npos) << "plain HTTP: " << cookieHeader;
    const std::string session = SessionOf(login);

    struct TCase {
        const char* Name;
        std::vector<std::string> Arguments;
        int Status;
    };
    // Each way of sending credentials is tried against /api/channels. The accepted ones must list
    // channel 1 with its codec, and the refused ones must carry a JSON "error".
    const TCase cases[] = {
        {"cookie", {"-H", "Cookie: " + session}, 200},
        {"basic", {"-u", Basic("alice", AlicePassword)}, 200},
        {"made-up cookie", {"-H", "Cookie: talvane_session=0123456789abcdef0123456789abcdef"}, 401},
        {"empty cookie", {"-H", "Cookie: talvane_session="}, 401},
        {"broken basic", {"-H", "Authorization: Basic !!!"}, 401},
        {"unknown user", {"-u", Basic("mallory", AlicePassword)}, 401},
    };
    for (const TCase& c : cases) {
        const THttpAnswer answer = recorder.Get("/api/channels", c.Arguments);
        EXPECT_EQ(answer.Status, c.Status) << c.Name << ": " << answer.Body;
        if (c.Status == 200) {
            EXPECT_NE(answer.Body.find("\"number\":1"), std::string::npos) << c.Name << ": " << answer.Body;
            EXPECT_NE(answer.Body.find("\"codec\":\"mpeg4\""), std::string::npos) << c.Name << ": " << answer.Body;
        } else {
            EXPECT_NE(answer.Body.find("\"error\""), std::string::npos) << c.Name << ": " << answer.Body;
        }
    }

    // A wrong password makes the address wait: even the right one is
    // refused until the wait is over, then accepted. (The unknown user
    // above made it wait already: that wait ends first.)
    ASSERT_TRUE(WaitUntil([&] { return recorder.Get("/api/me", {"-u", Basic("alice", AlicePassword)}).Status == 200; },
                          30s));
    EXPECT_EQ(recorder.Get("/api/channels", {"-u", Basic("alice", "Wr0ng-Guess")}).Status, 401);
    const THttpAnswer waiting = recorder.Get("/api/channels", {"-u", Basic("alice", AlicePassword)});
    // Right after the wrong guess, even the right password gets 429 with a Retry-After header, and
    // so does the form log-in.
    EXPECT_EQ(waiting.Status, 429) << waiting.Body;
    EXPECT_FALSE(waiting.Header("Retry-After").empty());
    EXPECT_EQ(LogIn(recorder, "alice", AlicePassword).Status, 429);
    // The session from before is no log-in: it goes on.
    EXPECT_EQ(recorder.Get("/api/channels", {"-H", "Cookie: " + session}).Status, 200);
    // The address is accepted again once the wait is over, which the 30 s limit allows for.
    EXPECT_TRUE(WaitUntil([&] { return recorder.Get("/api/me", {"-u", Basic("alice", AlicePassword)}).Status == 200; },
                          30s));

    // Log-out ends the session for good.
    const THttpAnswer logout = recorder.Get(
        "/api/logout", {"-X", "POST", "-H", "Cookie: " + session, "-H",
                        "Origin: http://127.0.0.1:" + std::to_string(recorder.Port)});
    EXPECT_EQ(logout.Status, 200) << logout.Body;
    // After the log-out, the same cookie is refused with 401.
    EXPECT_EQ(recorder.Get("/api/channels", {"-H", "Cookie: " + session}).Status, 401);

    // Stop returns what the program printed, in which neither the password nor the wrong guess may
    // appear.
    const std::string output = recorder.Stop();
    EXPECT_EQ(output.find(AlicePassword), std::string::npos);
    EXPECT_EQ(output.find("Wr0ng-Guess"), std::string::npos);
}

TEST(WebService, SessionExpires) {
    TIniText config;
    config.Set("Network", "WebSessionSeconds", 20);
    TWebRecorder recorder(1, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    const THttpAnswer login = LogIn(recorder, "alice", AlicePassword);
    ASSERT_EQ(login.Status, 200) << login.Body;
    // The cookie's Max-Age matches the configured 20 s session life.
    EXPECT_NE(login.Header("Set-Cookie").find("Max-Age=20"), std::string::npos) << login.Header("Set-Cookie");
    const std::string session = SessionOf(login);
    EXPECT_EQ(recorder.Get("/api/me", {"-H", "Cookie: " + session}).Status, 200);
    // The same cookie is polled until it gets 401, which must happen within 90 s of a 20 s
    // session.
    EXPECT_TRUE(WaitUntil([&] { return recorder.Get("/api/me", {"-H", "Cookie: " + session}).Status == 401; }, 90s));
    recorder.Stop();
}

TEST(WebService, CrossSitePostIsRefused) {
    TWebRecorder recorder(1);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    const THttpAnswer login = LogIn(recorder, "alice", AlicePassword);
    ASSERT_EQ(login.Status, 200) << login.Body;
    const std::string session = SessionOf(login);
    const std::string own = "http://127.0.0.1:" + std::to_string(recorder.Port);

    struct TCase {
        const char* Name;
        std::vector<std::string> Arguments;
    };
    // The look-alike Referer starts with the service's own origin text but names another host, so
    // it must not pass as the service's own. A POST with no Origin and no Referer is refused too.
    const TCase cases[] = {
        {"foreign origin", {"-H", "Cookie: " + session, "-H", "Origin: http://evil.example"}},
        {"foreign referer", {"-H", "Cookie: " + session, "-H", "Referer: http://evil.example/page"}},
        {"look-alike referer", {"-H", "Cookie: " + session, "-H", "Referer: " + own + ".evil.example/"}},
        {"neither origin nor referer", {"-H", "Cookie: " + session}},
        {"basic instead of the cookie", {"-u", Basic("alice", AlicePassword), "-H", "Origin: " + own}},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> arguments{"-X", "POST"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        // Each POST goes to /api/logout, so the session check that follows shows whether the
        // refused request was carried out.
        const THttpAnswer answer = recorder.Get("/api/logout", arguments);
        EXPECT_EQ(answer.Status, 403) << c.Name << ": " << answer.Body;
        // Refused, so not done: the session still works.
        EXPECT_EQ(recorder.Get("/api/me", {"-H", "Cookie: " + session}).Status, 200) << c.Name;
    }
    // A WebSocket opened by another site's page is refused; the page's own is not.
    const std::vector<std::string> socket{"-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
                                          "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                          "-H", "Cookie: " + session, "--max-time", "3"};
    std::vector<std::string> foreignSocket = socket;
    foreignSocket.insert(foreignSocket.end(), {"-H", "Origin: http://evil.example"});
    EXPECT_EQ(recorder.Get("/api/channels/1/live", foreignSocket).Status, 403);
    std::vector<std::string> ownSocket = socket;
    ownSocket.insert(ownSocket.end(), {"-H", "Origin: " + own});
    EXPECT_EQ(recorder.Get("/api/channels/1/live", ownSocket).Status, 101);
    // A log-in posted from another site's origin is refused with 403 and sets no cookie.
    const THttpAnswer foreignLogin = recorder.Get(
        "/api/login", {"-X", "POST", "-H", "Origin: http://evil.example", "--data-urlencode", "user=alice",
                       "--data-urlencode", "password=" + AlicePassword});
    EXPECT_EQ(foreignLogin.Status, 403) << foreignLogin.Body;
    EXPECT_TRUE(foreignLogin.Header("Set-Cookie").empty());
    recorder.Stop();
}

TEST(WebService, UserLimitedToChannelOneGetsNotFoundForOthers) {
    TWebRecorder recorder(2);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    // Channel 9 is granted but the boards have 2: missing, as 2 is hidden.
    ASSERT_EQ(recorder.AddUser("bob", BobPassword, "1,9"), 0);
    recorder.Start();
    const std::vector<std::string> bob{"-u", Basic("bob", BobPassword)};
    const std::string day = LocalText(std::time(nullptr), "%Y%m%d");
    const std::string from = LocalText(std::time(nullptr) - 60, "%Y-%m-%dT%H:%M:%S");
    const std::string to = LocalText(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");

    const THttpAnswer channels = recorder.Get("/api/channels", bob);
    ASSERT_EQ(channels.Status, 200);
    EXPECT_NE(channels.Body.find("\"number\":1"), std::string::npos) << channels.Body;
    EXPECT_EQ(channels.Body.find("\"number\":2"), std::string::npos) << channels.Body;
    // The body of /api/me holds no "9" anywhere, so the granted channel that does not exist is not
    // listed.
    EXPECT_EQ(recorder.Get("/api/me", bob).Body.find("9"), std::string::npos);

    // Each path holds N where a channel number goes, either as "=N" in the query or as "/N/" in
    // the path.
    const std::vector<std::string> paths{
        "/api/channels/N/snapshot.jpg",
        "/api/channels/N/live",
        "/api/recordings?channel=N&day=" + day,
        "/api/days?channel=N",
        "/api/export?channel=N&from=" + from + "&to=" + to,
        "/api/play?channel=N&from=" + from,
    };
    for (const std::string& path : paths) {
        // Each placeholder is replaced in place, and the search starts over from the beginning. It
        // ends because a replaced N no longer matches. For example, with '2',
        // "/api/channels/N/live" becomes "/api/channels/2/live" and "channel=N&day=..." becomes
        // "channel=2&day=...".
        auto with = [&](char channel) {
            std::string text = path;
            for (size_t at = text.find("=N"); at != std::string::npos; at = text.find("=N")) text[at + 1] = channel;
            for (size_t at = text.find("/N/"); at != std::string::npos; at = text.find("/N/")) text[at + 1] = channel;
            return text;
        };
        const THttpAnswer hidden = recorder.Get(with('2'), bob);
        const THttpAnswer missing = recorder.Get(with('9'), bob);
        // The hidden channel gets 404, and the missing one gets the same status and the same body,
        // so an answer shows nothing about which channels exist.
        EXPECT_EQ(hidden.Status, 404) << with('2') << ": " << hidden.Body;
        EXPECT_EQ(hidden.Status, missing.Status) << path;
        EXPECT_EQ(hidden.Body, missing.Body) << path;
    }
    recorder.Stop();
}

TEST(WebService, PicturesRecordingsAndExport) {
    TWebRecorder recorder(2);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    recorder.Start();
    const std::vector<std::string> alice{"-u", Basic("alice", AlicePassword)};
    const std::time_t started = std::time(nullptr);

    // A picture of the channel as the board draws it.
    const std::string snapshot = recorder.Scratch("snapshot.jpg");
    // The snapshot is written to a file so that ffprobe can read its codec and size.
    THttpAnswer answer = recorder.Get("/api/channels/1/snapshot.jpg", alice);
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    EXPECT_EQ(answer.Header("Content-Type"), "image/jpeg");
    WriteTextFile(snapshot, answer.Body);
    const std::string picture = Probe(recorder.folder.Root(), snapshot, "stream=codec_name,width,height");
    EXPECT_NE(picture.find("codec_name=mjpeg"), std::string::npos) << picture;
    EXPECT_NE(picture.find("width=352"), std::string::npos) << picture;

    // Live: several different pictures, as multipart JPEG for a plain client.
    const THttpAnswer live = recorder.Get("/api/channels/2/live", {"-u", Basic("alice", AlicePassword), "--max-time", "6"});
    size_t parts = 0;
    std::vector<std::string> pictures;
    // 16 is the length of "Content-Length: ", and stoul stops at the "\r" after the number. A
    // part's data starts after the next blank line. The loop stops at the first part the time
    // limit cut short.
    for (size_t at = live.Body.find("Content-Length: "); at != std::string::npos;
         at = live.Body.find("Content-Length: ", at + 1)) {
        const size_t length = std::stoul(live.Body.substr(at + 16));
        const size_t start = live.Body.find("\r\n\r\n", at);
        if (start == std::string::npos || start + 4 + length > live.Body.size()) break;
        pictures.push_back(live.Body.substr(start + 4, length));
        ++parts;
    }
    ASSERT_GE(parts, 2u) << live.Headers;
    // Two different pictures show that the view is moving. A JPEG file starts with the bytes FF
    // D8.
    EXPECT_NE(pictures.front(), pictures.back());
    EXPECT_EQ(pictures.front().substr(0, 2), "\xff\xd8");
    // An MPEG-4 channel is never sent as video, only as pictures.
    EXPECT_EQ(recorder.Get("/api/channels/2/live.mp4", {"-u", Basic("alice", AlicePassword)}).Status, 404);

    // Wait for some seconds of recording, then its stretch and export.
    ASSERT_TRUE(WaitUntil([&] { return std::time(nullptr) - started >= 12; }, 60s));
    const std::string day = LocalText(started, "%Y%m%d");
    const THttpAnswer spans = recorder.Get("/api/recordings?channel=1&day=" + day, alice);
    ASSERT_EQ(spans.Status, 200) << spans.Body;
    EXPECT_NE(spans.Body.find("\"kind\":\"CC\""), std::string::npos) << spans.Body;
    // The stretch must start on the day the test started, in the same local date form.
    EXPECT_NE(spans.Body.find("\"start\":\"" + LocalText(started, "%Y-%m-%dT")), std::string::npos) << spans.Body;
    EXPECT_NE(recorder.Get("/api/days?channel=1", alice).Body.find(day), std::string::npos);

    const std::string from = LocalText(started + 3, "%Y-%m-%dT%H:%M:%S");
    const std::string to = LocalText(started + 8, "%Y-%m-%dT%H:%M:%S");
    const std::string file = recorder.Scratch("export.MPG");
    // The export covers the 5 s from 3 s to 8 s after the start.
    const THttpAnswer exported = recorder.Get("/api/export?channel=1&from=" + from + "&to=" + to, alice);
    ASSERT_EQ(exported.Status, 200) << exported.Body;
    EXPECT_NE(exported.Header("Content-Disposition").find("attachment; filename=\"ch1-"), std::string::npos);
    // Sent as it is made: no length known in advance.
    EXPECT_EQ(exported.Header("Transfer-Encoding"), "chunked");
    // A range without recordings is a clear refusal, not an empty file.
    const std::string dayBefore = LocalText(started - 86400, "%Y-%m-%dT%H:%M:%S");
    const std::string dayBeforeEnd = LocalText(started - 86400 + 60, "%Y-%m-%dT%H:%M:%S");
    // A range a whole day earlier has no recordings and gets 404 with a message, not an empty
    // file.
    const THttpAnswer nothing = recorder.Get("/api/export?channel=1&from=" + dayBefore + "&to=" + dayBeforeEnd, alice);
    EXPECT_EQ(nothing.Status, 404) << nothing.Body;
    EXPECT_NE(nothing.Body.find("没有录像"), std::string::npos) << nothing.Body;
    WriteTextFile(file, exported.Body);
    const std::string probe = Probe(recorder.folder.Root(), file, "stream=codec_name,width,nb_read_frames:format=format_name");
    EXPECT_NE(probe.find("codec_name=mpeg4"), std::string::npos) << probe;
    EXPECT_NE(probe.find("format_name=mpeg"), std::string::npos) << probe;
    // 15 is the length of "nb_read_frames=", which leaves the frame count at the start of the rest
    // of the text.
    const size_t frames = probe.find("nb_read_frames=");
    ASSERT_NE(frames, std::string::npos) << probe;
    // 5 s at 25 frames a second, from the key frame before (1 s apart).
    EXPECT_GE(std::stoi(probe.substr(frames + 15)), 5 * 25) << probe;

    // Bad input: 400 with a JSON error that names the field.
    struct TBad {
        std::string Path;
        const char* Field;
    };
    // Each bad request must be refused with 400 and an error naming its field. Day 20261340 has
    // month 13. Channel 17 is refused as bad input, not with the 404 that channel 9 got above. A
    // range whose end comes before its start is refused with a message holding the text given in
    // place of a field name.
    const TBad bad[] = {
        {"/api/recordings?channel=x&day=" + day, "channel"},
        {"/api/recordings?channel=1&day=20261340", "day"},
        {"/api/recordings?channel=1", "day"},
        {"/api/recordings?channel=17&day=" + day, "channel"},
        {"/api/export?channel=1&from=yesterday&to=" + to, "from"},
        {"/api/export?channel=1&from=" + from, "to"},
        {"/api/export?channel=1&from=" + to + "&to=" + from, "结束时间"},
        {"/api/play?channel=1&from=" + from + "&speed=100", "speed"},
    };
    for (const TBad& b : bad) {
        const THttpAnswer refused = recorder.Get(b.Path, alice);
        EXPECT_EQ(refused.Status, 400) << b.Path << ": " << refused.Body;
        EXPECT_NE(refused.Body.find("\"error\""), std::string::npos) << b.Path;
        EXPECT_NE(refused.Body.find(b.Field), std::string::npos) << b.Path << ": " << refused.Body;
    }
    recorder.Stop();
}

// Parts of a multipart JPEG stream.
std::vector<std::string> JpegParts(const std::string& body) {
    std::vector<std::string> pictures;
    for (size_t at = body.find("Content-Length: "); at != std::string::npos; at = body.find("Content-Length: ", at + 1)) {
        const size_t length = std::stoul(body.substr(at + 16));
        const size_t start = body.find("\r\n\r\n", at);
        if (start == std::string::npos || start + 4 + length > body.size()) break;
        pictures.push_back(body.substr(start + 4, length));
    }
    return pictures;
}

TEST(WebService, CopiedH264ChannelLiveAndPlayedBack) {
    TProgramFolder clipFolder;
    ASSERT_TRUE(clipFolder.Ready()) << clipFolder.Problem();
    const std::string clip = clipFolder.Root() + "/clip.mp4";
    // B-pictures, as many cameras send them.
    TClientRun encode({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "10", "-c:v",
                       "libx264", "-g", "25", "-bf", "3", "-pix_fmt", "yuv420p", clip},
                      clipFolder.Root());
    ASSERT_EQ(encode.ExitCode(120s), 0) << encode.Errors();
    TIniText boards;
    // The board's channel 0 plays the clip in a loop and records it by copying, and it is listed
    // as channel 1, whose codec the wait below reads.
    boards.Set("channel 0", "source", clip).Set("channel 0", "loop", 1).Set("channel 0", "record", "copy");
    TWebRecorder recorder(1, {}, true, boards);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    const std::vector<std::string> alice{"-u", Basic("alice", AlicePassword)};
    // The wait lasts until the service lists channel 1 as h264.
    ASSERT_TRUE(WaitUntil([&] {
        return recorder.Get("/api/channels", alice).Body.find("\"codec\":\"h264\"") != std::string::npos;
    }, 60s)) << recorder.Get("/api/channels", alice).Body;
    const THttpAnswer snapshot = recorder.Get("/api/channels/1/snapshot.jpg", alice);
    EXPECT_EQ(snapshot.Status, 200) << snapshot.Body;
    EXPECT_EQ(snapshot.Body.substr(0, 2), "\xff\xd8");

    // The live view as fragmented MP4: the camera's size, growing times,
    // and the camera's own frames (no decoding, no encoding).
    const std::string mp4 = recorder.Scratch("live.mp4");
    std::vector<std::string> video = alice;
    video.insert(video.end(), {"--max-time", "4"});
    // Four seconds of the live view as MP4 are kept and written to a file for ffprobe.
    const THttpAnswer live = recorder.Get("/api/channels/1/live.mp4", video);
    EXPECT_EQ(live.Status, 200) << live.Headers << live.Errors;
    WriteTextFile(mp4, live.Body);
    EXPECT_NE(live.Header("Content-Type").find("video/mp4"), std::string::npos) << live.Headers;
    const std::string stream = Probe(clipFolder.Root(), mp4, "stream=codec_name,width,height");
    EXPECT_NE(stream.find("codec_name=h264"), std::string::npos) << stream;
    EXPECT_NE(stream.find("width=320"), std::string::npos) << stream;
    EXPECT_NE(stream.find("height=240"), std::string::npos) << stream;
    // The sent packets are compared with the clip's own. The clip's frame hashes form a set, so a
    // sent frame counts if it matches any of the clip's frames.
    const auto sent = Packets(clipFolder.Root(), mp4);
    const auto camera = Packets(clipFolder.Root(), clip);
    std::set<std::string> cameraFrames;
    for (const TProbePacket& packet : camera) cameraFrames.insert(packet.Hash);
    ASSERT_GE(sent.size(), 25u);
    EXPECT_TRUE(sent.front().Key);
    size_t same = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i > 0) {
            // Decode times must rise strictly from packet to packet, and each display time must be
            // no earlier than its decode time.
            EXPECT_GT(sent[i].Dts, sent[i - 1].Dts) << i;
        }
        EXPECT_GE(sent[i].Pts, sent[i].Dts) << i;
        // Key frames carry the SPS and PPS in band as well; the others
        // are byte for byte the camera's.
        if (!sent[i].Key) {
            EXPECT_TRUE(cameraFrames.count(sent[i].Hash)) << i;
            ++same;
        }
    }
    // At least 20 non-key frames must be byte for byte the clip's own.
    EXPECT_GE(same, 20u);

    // Some seconds recorded, then played back from the first second.
    const std::time_t started = std::time(nullptr);
    // Six more seconds of recording are waited for before asking for the day's stretches.
    ASSERT_TRUE(WaitUntil([&] { return std::time(nullptr) - started >= 6; }, 60s));
    const THttpAnswer spans = recorder.Get("/api/recordings?channel=1&day=" + LocalText(started, "%Y%m%d"), alice);
    const size_t start = spans.Body.find("\"start\":\"");
    ASSERT_NE(start, std::string::npos) << spans.Body;
    // The 19 characters after `"start":"` are a full "YYYY-MM-DDTHH:MM:SS" time, which is the form
    // the play request takes.
    const std::string from = spans.Body.substr(start + 9, 19);
    std::vector<std::string> play = alice;
    play.insert(play.end(), {"--max-time", "6"});
    // Playback, ended by curl after 6 s, comes as multipart JPEG, and every part must start like a
    // JPEG.
    const auto pictures = JpegParts(recorder.Get("/api/play?channel=1&from=" + from, play).Body);
    EXPECT_GE(pictures.size(), 3u);
    for (const std::string& picture : pictures) EXPECT_EQ(picture.substr(0, 2), "\xff\xd8");
    recorder.Stop();
}

TEST(WebService, ChannelWithoutPicturesSaysNoSignal) {
    TIniText boards;
    // The board's channel 1, listed by the service as channel 2, sends no pictures from the start.
    boards.Set("channel 1", "stall_after", 0).Set("channel 1", "stall_mode", "silent");
    TWebRecorder recorder(2, {}, true, boards);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    recorder.Start();
    const std::vector<std::string> alice{"-u", Basic("alice", AlicePassword)};
    EXPECT_EQ(recorder.Get("/api/channels/1/snapshot.jpg", alice).Status, 200);
    const THttpAnswer silent = recorder.Get("/api/channels/2/snapshot.jpg", alice);
    // Channel 1 still has a snapshot, while the silent channel gets 503 with a message. Only the
    // first 200 bytes are printed on failure.
    EXPECT_EQ(silent.Status, 503) << silent.Body.substr(0, 200);
    EXPECT_NE(silent.Body.find("无视频信号"), std::string::npos) << silent.Body.substr(0, 200);
    recorder.Stop();
}

TEST(WebService, HttpsWithCertificate) {
    TProgramFolder keys;
    ASSERT_TRUE(keys.Ready()) << keys.Problem();
    const std::string cert = keys.Root() + "/cert.pem";
    const std::string key = keys.Root() + "/key.pem";
    TClientRun openssl({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert},
                       keys.Root());
    ASSERT_EQ(openssl.ExitCode(60s), 0) << openssl.Errors();
    TIniText config;
    config.Set("Network", "TlsCert", cert).Set("Network", "TlsKey", key);
    TWebRecorder recorder(1, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    // With a certificate and a key set, the program says on stderr that it listens on https.
    EXPECT_NE(recorder.run->Errors().find("web: listening on https://"), std::string::npos) << recorder.run->Errors();

    const std::string https = "https://127.0.0.1:" + std::to_string(recorder.Port);
    const THttpAnswer login =
        recorder.Fetch(https + "/api/login", {"--cacert", cert, "-X", "POST", "-H", "Origin: " + https, "--data-urlencode",
                                              "user=alice", "--data-urlencode", "password=" + AlicePassword});
    ASSERT_EQ(login.Status, 200) << login.Body << login.Errors;
    const std::string cookie = login.Header("Set-Cookie");
    // Over HTTPS the session cookie is marked Secure, and it is still HttpOnly.
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    const THttpAnswer channels =
        recorder.Fetch(https + "/api/channels", {"--cacert", cert, "-H", "Cookie: " + SessionOf(login)});
    EXPECT_EQ(channels.Status, 200) << channels.Body;
    // Plain HTTP on the same port gets no page.
    const THttpAnswer plain = recorder.Get("/", {"--max-time", "10"});
    EXPECT_NE(plain.Status, 200);
    recorder.Stop();
}

TEST(WebService, TakenPortIsSaidAndReported) {
    TProgramFolder brokerFolder;
    ASSERT_TRUE(brokerFolder.Ready()) << brokerFolder.Problem();
    TMosquittoBroker broker(brokerFolder.Root());
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    const std::string topic = "talvane-test/web";
    TMqttSubscriber subscriber(broker.Port(), topic);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));
    TIniText config;
    config.Set("Mqtt", "Host", "127.0.0.1").Set("Mqtt", "Port", broker.Port()).Set("Mqtt", "Topic", topic);
    TWebRecorder recorder(1, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);

    // Something else holds the port.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(recorder.Port));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    recorder.Start();
    const std::string expected = "web: not started: cannot listen on 127.0.0.1:" + std::to_string(recorder.Port);
    EXPECT_NE(recorder.run->Errors().find(expected), std::string::npos) << recorder.run->Errors();
    // The recorder records on regardless.
    EXPECT_TRUE(recorder.run->Running());
    recorder.Stop();
    ::close(holder);
    // After the fence, the events published on "<topic>/event" must hold a "web_failed" event
    // naming the taken port.
    ASSERT_TRUE(subscriber.Fence(30s));
    bool reported = false;
    for (const std::string& json : subscriber.PayloadsOn(topic + "/event"))
        if (json.find("\"kind\":\"web_failed\"") != std::string::npos &&
            json.find(std::to_string(recorder.Port)) != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST(WebService, OffWithoutUsersOrWhenDisabled) {
    struct TCase {
        const char* Name;
        bool Enabled;
        bool User;
        const char* Said;
    };
    // With no user, the program says "web: off" on stderr. When disabled, nothing said is checked,
    // only that the port does not answer.
    const TCase cases[] = {
        {"no user", true, false, "web: off"},
        {"disabled", false, true, nullptr},
    };
    for (const TCase& c : cases) {
        TWebRecorder recorder(1, {}, c.Enabled);
        ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
        if (c.User) {
            ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
        }
        // The program is started directly with the recorder's folder, and the wait below lasts
        // until "Talvane" appears on its output.
        recorder.run = std::make_unique<TProgramRun>(recorder.folder, std::vector<std::string>{"--headless", "--status-seconds=600"});
        ASSERT_TRUE(WaitUntil([&] { return recorder.run->Output().find("Talvane") != std::string::npos; }, 60s));
        if (c.Said) {
            EXPECT_NE(recorder.run->Errors().find(c.Said), std::string::npos) << c.Name;
        }
        // Status 0 means no HTTP answer at all, so nothing is serving the port.
        EXPECT_EQ(recorder.Get("/").Status, 0) << c.Name;
        recorder.Stop();
    }
}

}  // namespace
}  // namespace talvane::e2e
