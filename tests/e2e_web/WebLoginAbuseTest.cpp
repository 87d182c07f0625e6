// The web service and the program against abuse, with the real program:
// a burst of wrong passwords from one address (by form and by HTTP Basic,
// sent at once over many connections by a Python client) is checked one
// password at a time and logged, while another address logs in; user names
// reach the log as printable text; requests for a name that is not the
// service's (DNS rebinding) are refused before anything else; recordings
// and their folders are kept from other accounts; and `--user` neither
// echoes a mistyped option's value nor takes a short password.
//
// The loopback network is all of 127.0.0.0/8: a client bound to 127.0.0.2
// is another address to the service listening on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/Recordings.h"
#include "tests/e2e_rtsp/TClientRun.h"
#include "tests/e2e_web/TWebRecorder.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

const std::string AlicePassword = "Al1ce-Abuse-Pa55";

// How many answers of each status a burst got.
std::map<int, int> SendBurst(const TWebRecorder& recorder, const std::string& source, int count,
                             const std::string& kind, const std::string& password) {
    TClientRun burst({"/usr/bin/python3", std::string(TALVANE_WEB_TEST_FOLDER) + "/abuse_client.py", "burst",
                      std::to_string(recorder.Port), source, std::to_string(count), kind, "alice", password},
                     recorder.folder.Root());
    EXPECT_EQ(burst.ExitCode(300s), 0) << burst.Errors();
    std::map<int, int> statuses;
    std::istringstream lines(burst.Output());
    for (std::string line; std::getline(lines, line);) ++statuses[std::atoi(line.c_str())];
    return statuses;
}

THttpAnswer FormLogIn(const TWebRecorder& recorder, const std::string& source, const std::string& user,
                      const std::string& password) {
    return recorder.Get("/api/login", {"--interface", source, "-X", "POST", "-H",
                                       "Origin: http://127.0.0.1:" + std::to_string(recorder.Port), "--data-urlencode",
                                       "user=" + user, "--data-urlencode", "password=" + password});
}

TEST(WebLogInAbuse, WrongPasswordsSentAtOnceAreCheckedOneAtATimeAndLogged) {
    TWebRecorder recorder(1);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start({"--no-record"});

    struct TCase {
        const char* Kind;
        const char* Source;
    };
    const TCase cases[] = {{"form", "127.0.0.3"}, {"basic", "127.0.0.4"}};
    constexpr int Attempts = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        std::map<int, int> statuses = SendBurst(recorder, c.Source, Attempts, c.Kind, "Wr0ng-Guess");
        // Every attempt refused: checked (401), told to wait (429), or closed
        // at the door (0) as one address's connections beyond its share are.
        EXPECT_EQ(statuses[0] + statuses[401] + statuses[429], Attempts) << "every attempt refused";
        EXPECT_EQ(statuses[200], 0);
        // One check, and a few more only if the burst outlasted the waits
        // after the failures (1 s, then 2 s).
        EXPECT_GE(statuses[401], 1);
        EXPECT_LE(statuses[401], 3) << "passwords checked of " << Attempts << " sent at once";
        // Another address is not held up.
        const THttpAnswer honest = FormLogIn(recorder, "127.0.0.2", "alice", AlicePassword);
        EXPECT_EQ(honest.Status, 200) << honest.Body;
        EXPECT_NE(recorder.run->Errors().find("web: log-in of \"alice\" from " + std::string(c.Source) + " refused"),
                  std::string::npos)
            << recorder.run->Errors();
    }
    const std::string output = recorder.Stop();
    EXPECT_EQ(output.find("Wr0ng-Guess"), std::string::npos);
    EXPECT_EQ(output.find(AlicePassword), std::string::npos);
}

TEST(WebLogInAbuse, UserNamesReachTheLogAsPrintableText) {
    TWebRecorder recorder(1);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start({"--no-record"});
    // Names that would forge a line saying alice got in, and clear the
    // screen of whoever reads the log on a terminal. (HTTP Basic ends a
    // name at its first ':'.)
    const std::string forged = "talvane: web: log-in of \"alice\" from 127.0.0.1 accepted";
    struct TCase {
        const char* Source;
        bool Basic;
        std::string Name;
        std::string Printed;
    };
    const TCase cases[] = {
        {"127.0.0.5", false, "x\n" + forged + "\x1b[2J", "x\\x0a" + forged + "\\x1b[2J"},
        {"127.0.0.6", true, "y\r\nforged\x1b]0;title\x07", "y\\x0d\\x0aforged\\x1b]0;title\\x07"},
    };
    for (const TCase& c : cases) {
        const THttpAnswer answer =
            c.Basic ? recorder.Get("/api/me", {"--interface", c.Source, "-u", c.Name + ":Wr0ng-Guess"})
                    : FormLogIn(recorder, c.Source, c.Name, "Wr0ng-Guess");
        EXPECT_EQ(answer.Status, 401) << c.Source << ": " << answer.Body;
    }
    ASSERT_TRUE(WaitUntil([&] {
        const std::string errors = recorder.run->Errors();
        return errors.find("from 127.0.0.5 refused") != std::string::npos &&
               errors.find("from 127.0.0.6 refused") != std::string::npos;
    }, 30s)) << recorder.run->Errors();
    const std::string errors = recorder.Stop();
    for (const TCase& c : cases)
        EXPECT_NE(errors.find("web: log-in of \"" + c.Printed + "\" from " + c.Source + " refused"), std::string::npos)
            << c.Source << "\n" << errors;
    EXPECT_EQ(errors.find("\n" + forged), std::string::npos) << errors;
    for (const char control : {'\x1b', '\x07', '\r'}) EXPECT_EQ(errors.find(control), std::string::npos) << errors;
}

TEST(WebLogInAbuse, ForeignHostNamesAreRefusedBeforeAnything) {
    TIniText config;
    config.Set("Network", "WebHostNames", "dvr7.example, dvr7.lan");
    TWebRecorder recorder(1, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start({"--no-record"});
    char machine[256] = {};
    ASSERT_EQ(gethostname(machine, sizeof machine - 1), 0);
    const std::string port = ":" + std::to_string(recorder.Port);
    const std::vector<std::string> alice{"-u", "alice:" + AlicePassword};

    struct TCase {
        std::string Name;
        std::vector<std::string> Host;  // curl's arguments for the Host header
        bool Answered;
    };
    const TCase cases[] = {
        {"the address", {}, true},
        {"localhost", {"-H", "Host: localhost" + port}, true},
        {"the machine's name", {"-H", "Host: " + std::string(machine) + port}, true},
        {"a name of WebHostNames", {"-H", "Host: dvr7.example" + port}, true},
        {"in other case", {"-H", "Host: DVR7.LAN"}, true},
        {"an IPv6 address", {"-H", "Host: [::1]" + port}, true},
        {"HTTP/1.0 without a Host", {"--http1.0", "-H", "Host:"}, true},
        {"another site's name", {"-H", "Host: evil.example" + port}, false},
        {"a name ending like ours", {"-H", "Host: evil.example.dvr7.example.evil.example"}, false},
        {"HTTP/1.1 without a Host", {"-H", "Host:"}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const std::string path : {"/", "/index.html", "/api/me"}) {
            std::vector<std::string> arguments = c.Host;
            if (path == "/api/me") arguments.insert(arguments.end(), alice.begin(), alice.end());
            const THttpAnswer answer = recorder.Get(path, arguments);
            EXPECT_EQ(answer.Status, c.Answered ? 200 : 421) << path << ": " << answer.Body.substr(0, 200);
            if (!c.Answered) {
                EXPECT_NE(answer.Body.find("\"error\":\"主机名"), std::string::npos) << path << ": " << answer.Body;
                EXPECT_NE(answer.Header("Content-Type").find("application/json"), std::string::npos) << path;
            }
        }
        // Not even a log-in is looked at.
        std::vector<std::string> login = c.Host;
        login.insert(login.end(), {"-X", "POST", "-H", "Origin: http://127.0.0.1" + port, "--data-urlencode",
                                   "user=alice", "--data-urlencode", "password=Wr0ng-Guess"});
        if (!c.Answered) {
            EXPECT_EQ(recorder.Get("/api/login", login).Status, 421);
        }
    }
    // The refused log-ins made no wait: the right password goes through.
    EXPECT_EQ(recorder.Get("/api/me", alice).Status, 200);
    recorder.Stop();
}

bool OthersMay(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 || (info.st_mode & S_IRWXO) != 0;
}

TEST(RecorderFiles, RecordingsFoldersAndUsersAreNotReadableByOthers) {
    TWebRecorder recorder(2);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    const std::string drive = recorder.folder.Drive('D');
    // Started as a shell usually starts it, with umask 022.
    const mode_t before = ::umask(022);
    const int added = recorder.AddUser("alice", AlicePassword, "1");
    TProgramRun run(recorder.folder, {"--headless", "--run-seconds=4", "--status-seconds=600"});
    ::umask(before);
    ASSERT_EQ(added, 0);
    ASSERT_TRUE(run.Started());
    const auto status = run.WaitExit(120s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();

    ASSERT_FALSE(ListRecordings('D', drive).empty()) << run.Output();
    const std::vector<std::string> made = ListTree(drive);
    for (const std::string& path : made) EXPECT_FALSE(OthersMay(path)) << path;
    EXPECT_FALSE(OthersMay(recorder.folder.ProgramDir() + "/Users.ini"));
}

TEST(UserCommandLine, NoValueEchoedAndNoShortPassword) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    struct TCase {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Input;
        int Exit;
        std::string Said;
        std::string NotSaid;
        bool Changes;  // Users.ini
    };
    const TCase cases[] = {
        {"a password typed as an option", {"--user", "add", "bob", "--password=Secr3t-Value"}, "", 2,
         "unknown option --password", "Secr3t-Value", false},
        {"the same when recording", {"--headless", "--token=Secr3t-Value"}, "", 2, "unknown option --token",
         "Secr3t-Value", false},
        {"7 characters", {"--user", "add", "bob"}, "Sh0rt-7\n", 1, "at least 8 characters", "user bob added", false},
        {"7 Chinese characters (21 bytes)", {"--user", "add", "bob"}, "七个字的口令啊\n", 1, "at least 8 characters",
         "user bob added", false},
        {"8 characters", {"--user", "add", "bob"}, "Eight-8c\n", 0, "user bob added", "", true},
        {"a short new password", {"--user", "passwd", "bob"}, "Sh0rt-7\n", 1, "at least 8 characters", "user bob changed",
         false},
        {"a name with a terminal command", {"--user", "passwd", "evil\x1b[2J"}, "Eight-8c\n", 1,
         "no user evil\\x1b[2J", "\x1b", false},
    };
    const std::string users = folder.ProgramDir() + "/Users.ini";
    for (const TCase& c : cases) {
        const std::string before = ReadTextFile(users);
        std::vector<std::string> arguments{folder.Program()};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        TClientRun run(arguments, folder.Root(), c.Input);
        EXPECT_EQ(run.ExitCode(60s), c.Exit) << c.Name << "\n" << run.Errors();
        const std::string said = run.Output() + run.Errors();
        EXPECT_NE(said.find(c.Said), std::string::npos) << c.Name << "\n" << said;
        if (!c.NotSaid.empty()) {
            EXPECT_EQ(said.find(c.NotSaid), std::string::npos) << c.Name << "\n" << said;
        }
        EXPECT_EQ(ReadTextFile(users) != before, c.Changes) << c.Name;
    }
}

}  // namespace
}  // namespace talvane::e2e
