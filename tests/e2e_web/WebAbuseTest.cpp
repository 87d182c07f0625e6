// The web service under abuse by connections, streams and downloads, with
// the real program and real clients (abuse_client.py, curl): each abuse
// runs while an honest visitor from another address uses the service, and
// must neither lock that visitor out nor hold more than its share.
//
// The loopback network is all of 127.0.0.0/8: a client bound to 127.0.0.3
// is another address to the service than one bound to 127.0.0.2.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/Recordings.h"
#include "tests/e2e_rtsp/TClientRun.h"
#include "tests/e2e_web/TWebRecorder.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

const std::string AlicePassword = "Al1ce-Flood-Pa55";
const std::string BobPassword = "B0b-Flood-Pa55";
// Each abuse case binds to its own 127.0.0.x address, never this one, so a limit the service keeps
// per address can be reached by the abuser without counting against the honest visitor.
const std::string HonestAddress = "127.0.0.2";

// The helper script runs one abuse, named by its first argument ("idle", "trickle", "slowhead",
// "sequential", "sockets", "watch" or "exports"), and prints words followed by numbers that
// NumberAfter reads back.
std::string AbuseClient() {
    return std::string(TALVANE_WEB_TEST_FOLDER) + "/abuse_client.py";
}

// "talvane_session=..." of a log-in from `source`; "" when refused.
std::string SessionOf(const TWebRecorder& recorder, const std::string& source, const std::string& user,
                      const std::string& password) {
    // The form log-in is sent through curl bound to `source`, with an Origin naming the service's
    // own port, because the service refuses a POST whose Origin is another site's. A refusal fails
    // the calling test but still returns, with an empty cookie.
    const THttpAnswer answer = recorder.Get(
        "/api/login", {"--interface", source, "-X", "POST", "-H", "Origin: http://127.0.0.1:" + std::to_string(recorder.Port),
                       "--data-urlencode", "user=" + user, "--data-urlencode", "password=" + password});
    EXPECT_EQ(answer.Status, 200) << answer.Body << answer.Errors;
    const std::string cookie = answer.Header("Set-Cookie");
    // Only "name=value" is kept, which is the part a Cookie header sends back. An answer without
    // Set-Cookie gives "", and a header without ';' is kept whole because find returns npos.
    return cookie.substr(0, cookie.find(';'));
}

// The number after `word` in the client's output ("open 128" -> 128), or -1.
double NumberAfter(const std::string& output, const std::string& word) {
    // `word` becomes part of the regular expression, so the words passed here hold no pattern
    // characters. For "closed after 3.5 steps 12", the word "closed after" gives 3.5 and "steps"
    // gives 12. Only the first match counts, and a missing word gives -1, which the ">= 0" checks
    // below catch.
    const std::regex pattern(word + " ([0-9.]+)");
    std::smatch match;
    if (!std::regex_search(output, match, pattern)) return -1;
    return std::stod(match[1]);
}

// Local time is used because the queries below name days and times in the service's own form.
// localtime_r fills a local struct instead of a shared one, and 64 bytes hold the formats used
// here.
std::string LocalText(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

TEST(WebConnectionAbuse, NoAddressLocksOthersOutOrHoldsMoreThanItsShare) {
    // The recorder is built with two channels, which the users' grants "1,2" name.
    TWebRecorder recorder(2);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    ASSERT_EQ(recorder.AddUser("bob", BobPassword, "1,2"), 0);
    // These abuses need only the web service, so nothing is recorded.
    recorder.Start({"--no-record"});
    const std::string port = std::to_string(recorder.Port);
    const std::string alice = SessionOf(recorder, "127.0.0.7", "alice", AlicePassword);
    const std::string bob = SessionOf(recorder, HonestAddress, "bob", BobPassword);

    struct TCase {
        const char* Name;
        std::vector<std::string> Abuse;  // abuse_client.py's arguments
        // What must hold of the abuser's own output.
        std::function<void(const std::string&)> Holds;
    };
    // Each case gives the script its arguments and then checks the abuser's own output once the
    // script has exited. The honest checks in the loop are the same for every case.
    const TCase cases[] = {
        {"2000 idle connections from one address",
         {"idle", port, "127.0.0.3", "2000", "8"},
         [](const std::string& said) {
             // At least one idle connection must have been taken, and at most 128 of the 2000 may
             // be held by one address.
             const double open = NumberAfter(said, "open");
             EXPECT_GE(open, 1);
             EXPECT_LE(open, 128) << "connections one address holds";
         }},
        {"an anonymous keep-alive connection asking again and again",
         {"trickle", port, "127.0.0.4", "75"},
         [](const std::string& said) {
             // Out of 75 requests on one anonymous connection, the service must close it after at
             // most 50. -1 means the script never saw a close.
             const double closed = NumberAfter(said, "closed after");
             EXPECT_GE(closed, 0) << "never closed";
             EXPECT_LE(closed, 50);
             // At least 10 steps must have been answered, which shows that the connection was
             // served before it was cut and not refused from the start.
             EXPECT_GE(NumberAfter(said, "steps"), 10) << "answered before it was closed: " << said;
         }},
        {"a request head sent a byte at a time",
         {"slowhead", port, "127.0.0.5", "40"},
         [](const std::string& said) {
             // A head sent a byte at a time out of 40 must be closed after at most 20 of them.
             const double closed = NumberAfter(said, "closed after");
             EXPECT_GE(closed, 0) << "never closed";
             EXPECT_LE(closed, 20);
             EXPECT_GE(NumberAfter(said, "steps"), 10) << "bytes taken before it was closed: " << said;
         }},
        {"3000 quick connections, six at a time",
         {"sequential", port, "127.0.0.6", "3000", "6"},
         [](const std::string& said) { EXPECT_EQ(NumberAfter(said, "ok"), 3000) << "answered of 3000"; }},
        {"one user's 100 live WebSockets",
         {"sockets", port, "127.0.0.7", "100", alice, "1"},
         [](const std::string& said) {
             // Of 100 WebSockets asked for by one user, exactly 40 are upgraded and the other 60
             // are refused with 429, which makes 100 in all.
             EXPECT_EQ(NumberAfter(said, "status 101"), 40) << "streams one user holds";
             EXPECT_EQ(NumberAfter(said, "status 429"), 60);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> command{"/usr/bin/python3", AbuseClient()};
        command.insert(command.end(), c.Abuse.begin(), c.Abuse.end());
        // The abuser runs in the background while the honest checks below take place, and the loop
        // waits for it to exit before checking its output.
        TClientRun abuser(command, recorder.folder.Root());
        // The honest visitor comes while the abuse is under way.
        EXPECT_TRUE(WaitUntil([&] {
            const std::string said = abuser.Output();
            return said.find("ready") != std::string::npos || said.find("holding") != std::string::npos ||
                   c.Abuse[0] == "sequential" || !abuser.Errors().empty();
        }, 60s)) << abuser.Errors();
        // The honest visitor gets the page, and then its own /api/me with its session, both from
        // 127.0.0.2.
        const THttpAnswer page = recorder.Get("/", {"--interface", HonestAddress});
        EXPECT_EQ(page.Status, 200) << page.Errors;
        const THttpAnswer me = recorder.Get("/api/me", {"--interface", HonestAddress, "-H", "Cookie: " + bob});
        EXPECT_EQ(me.Status, 200) << me.Errors;
        // A second user's single WebSocket from the honest address must still be upgraded, which
        // shows that the abuser's 40-stream share is its own.
        TClientRun watcher({"/usr/bin/python3", AbuseClient(), "sockets", port, HonestAddress, "1", bob, "2"},
                           recorder.folder.Root());
        EXPECT_EQ(watcher.ExitCode(60s), 0) << watcher.Errors();
        EXPECT_EQ(NumberAfter(watcher.Output(), "status 101"), 1) << "another user's live picture: " << watcher.Output();
        // The abuser is given up to 180 s to finish. Holds reads its output only after it has
        // exited, when the output is complete.
        EXPECT_EQ(abuser.ExitCode(180s), 0) << abuser.Errors();
        c.Holds(abuser.Output());
    }
    recorder.Stop();
}

TEST(WebStreams, EndWithTheirSession) {
    TIniText config;
    // A 12 s session life lets the "expired" case end well inside the watcher's 90 s wait.
    config.Set("Network", "WebSessionSeconds", 12);
    TWebRecorder recorder(1, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    const std::string port = std::to_string(recorder.Port);

    struct TCase {
        const char* Name;
        bool LogOut;  // else the session runs out
    };
    for (const TCase& c : {TCase{"logged out", true}, TCase{"expired", false}}) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own new session, so the session logged out in the first case plays no
        // part in the second.
        const std::string session = SessionOf(recorder, "127.0.0.1", "alice", AlicePassword);
        TClientRun watcher({"/usr/bin/python3", AbuseClient(), "watch", port, session, "1", "40"},
                           recorder.folder.Root());
        // The log-out or expiry must come only after the stream has delivered its first picture,
        // so what is measured is the end of a live stream.
        ASSERT_TRUE(WaitUntil([&] { return watcher.Output().find("first") != std::string::npos; }, 60s))
            << watcher.Output() << watcher.Errors();
        if (c.LogOut) {
            const THttpAnswer out = recorder.Get("/api/logout", {"-X", "POST", "-H", "Cookie: " + session, "-H",
                                                                 "Origin: http://127.0.0.1:" + port});
            EXPECT_EQ(out.Status, 200) << out.Body;
        }
        EXPECT_EQ(watcher.ExitCode(90s), 0) << watcher.Errors();
        // The stream must end at most 10 s after a log-out. An expiring stream is allowed 25 s,
        // which covers the 12 s session life plus the time it took the stream to start. -1 means
        // the stream never ended.
        const double ended = NumberAfter(watcher.Output(), "ended after");
        EXPECT_GE(ended, 0) << watcher.Output();
        EXPECT_LE(ended, c.LogOut ? 10 : 25) << watcher.Output();
    }
    recorder.Stop();
}

TEST(WebExportAbuse, RangeAndDownloadsPerUserAreBounded) {
    TWebRecorder recorder(1);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    ASSERT_EQ(recorder.AddUser("bob", BobPassword, "1"), 0);
    // TMPDIR is pointed at a scratch folder, so the folders the service makes there during exports
    // can be counted from outside.
    const std::string temporary = recorder.Scratch("tmp");
    std::filesystem::create_directories(temporary);
    TRunOptions options;
    options.Set.push_back("TMPDIR=" + temporary);
    recorder.Start({}, options);
    const std::string port = std::to_string(recorder.Port);
    const std::string alice = SessionOf(recorder, "127.0.0.1", "alice", AlicePassword);
    const std::string bob = SessionOf(recorder, HonestAddress, "bob", BobPassword);

    const std::time_t started = std::time(nullptr);
    // The range starts one minute before the test and ends at the time the wait below finishes, so
    // it covers what has been recorded so far.
    const std::string from = LocalText(started - 60, "%Y-%m-%dT%H:%M:%S");
    const auto recorded = [&] {
        const THttpAnswer spans =
            recorder.Get("/api/recordings?channel=1&day=" + LocalText(started, "%Y%m%d"), {"-H", "Cookie: " + alice});
        return spans.Body.find("\"start\"") != std::string::npos;
    };
    // The wait lasts until the day's list shows a recorded stretch and at least 3 s have passed,
    // so that the exported range is not empty.
    ASSERT_TRUE(WaitUntil([&] { return recorded() && std::time(nullptr) - started >= 3; }, 60s));
    const std::string to = LocalText(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");

    // A range longer than the limit is refused, naming the limit.
    const THttpAnswer wide = recorder.Get("/api/export?channel=1&from=2016-01-01T00:00:00&to=2036-01-01T00:00:00",
                                          {"-H", "Cookie: " + alice});
    // A 20-year range is refused with 400, and the body names the setting that limits it.
    EXPECT_EQ(wide.Status, 400) << wide.Body;
    EXPECT_NE(wide.Body.find("WebExportMaxHours"), std::string::npos) << wide.Body;

    // 20 downloads at once by one user, read no further than their status.
    const std::string path = "/api/export?channel=1&from=" + from + "&to=" + to;
    // The "exports" mode sends 20 requests for the same range with the abusing user's session. Its
    // output reports how many got 200 and how many got 429.
    TClientRun abuser({"/usr/bin/python3", AbuseClient(), "exports", port, alice, path, "20", "6"},
                      recorder.folder.Root());
    ASSERT_TRUE(WaitUntil([&] { return abuser.Output().find("holding") != std::string::npos; }, 90s))
        << abuser.Output() << abuser.Errors();
    // Two at a time: a short range's download may end (into the socket's
    // buffers) before the last requests come, and give its place to one
    // of them; most are refused all the same.
    EXPECT_GE(NumberAfter(abuser.Output(), "status 200"), 2) << abuser.Output();
    EXPECT_GE(NumberAfter(abuser.Output(), "status 429"), 10) << abuser.Output();
    // Only the folders directly under TMPDIR are counted, and each entry adds 1 if it is a
    // directory and 0 otherwise.
    const auto folders = [&] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) count += entry.is_directory();
        return count;
    };
    size_t most = 0;  // seen while the slow downloads are held
    // The largest count seen is kept while polling until the script says "done", which catches the
    // highest number of temporary copies held at once.
    EXPECT_TRUE(WaitUntil([&] {
        most = std::max(most, folders());
        return abuser.Output().find("done") != std::string::npos;
    }, 90s));
    EXPECT_LE(most, 2u) << "temporary copies at once";
    // Meanwhile another user downloads the same range whole.
    const THttpAnswer honest = recorder.Get(path, {"-H", "Cookie: " + bob});
    EXPECT_EQ(honest.Status, 200) << honest.Body;
    EXPECT_GT(honest.Body.size(), 1000u);
    EXPECT_EQ(abuser.ExitCode(120s), 0) << abuser.Errors();
    // The places come back when the downloads end.
    EXPECT_TRUE(WaitUntil([&] { return recorder.Get(path, {"-H", "Cookie: " + alice}).Status == 200; }, 30s));
    recorder.Stop();
}

}  // namespace
}  // namespace talvane::e2e
