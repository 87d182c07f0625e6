// The recorder's channels served over RTSP to real clients: ffprobe, ffmpeg
// and GStreamer's rtspsrc against the real program (headless, simulated
// boards) on a loopback port. Users are added with the program's own
// `--user` commands, so those are scripted here as well.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "tests/e2e/ProgramStream.h"
#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/Recordings.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"
#include "tests/e2e_mqtt/TMosquittoBroker.h"
#include "tests/e2e_mqtt/TMqttSubscriber.h"
#include "tests/e2e_rtsp/TClientRun.h"
#include "tests/e2e_rtsp/TRtspConversation.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

// Passwords made to occur nowhere else, so a search of an output, a config file or an MQTT event
// for them can only match if the password itself leaked; several tests below search for them.
const std::string AlicePassword = "Al1ce-Pa55-Qz";
const std::string BobPassword = "B0b-Pa55-Wx";

// The program with users and a [Network] section, its RTSP service on a
// free loopback port.
class TServedRecorder {
public:
    // `boards`: further tmSDK.ini keys.
    explicit TServedRecorder(int channels, TIniText config = {}, TIniText boards = {}) : Port(FreeLoopbackPort()) {
        // Set adds to the keys the caller passed in, so a case's own [Network] or per-channel keys
        // sit beside these; each recorder records to its own folder's D drive.
        config.Set("Drives", "D", folder.Drive('D'));
        // The service binds only the loopback address, on the port FreeLoopbackPort chose in the
        // initializer list; URLs built by Url use the same Port.
        config.Set("Network", "ServicePort", Port).Set("Network", "ListenAddress", "127.0.0.1");
        // Sections are named by the 0-based channel index, while URLs count from 1: section "0" is
        // /ch1 (MaxConnection on "0" limits /ch1 below, ConnectMode on "1" concerns /ch2).
        for (int channel = 0; channel < channels; ++channel)
            config.Set(std::to_string(channel), "KeyFrameIntervals", 25);
        folder.WriteConfig(config);
        // The boards get the channel count and a counters file; the counters are what the boards
        // delivered, later compared byte for byte with the recordings on D.
        folder.WriteBoards(boards.Set("board", "channels", channels).Set("board", "counters_file", folder.CountersFile()));
    }

    // `talvane --user add NAME --channels LIST` with the password on stdin.
    int AddUser(const std::string& name, const std::string& password, const std::string& channels) {
        // The password goes in on stdin with a trailing newline rather than as an argument; the
        // exit code is returned as is (0 when the user was added, 1 or 2 on refusal, as
        // UserCommands shows).
        TClientRun add({folder.Program(), "--user", "add", name, "--channels", channels}, folder.Root(), password + "\n");
        return add.ExitCode(60s);
    }

    // Starts the recorder and waits until the service listens (or says it is off).
    void Start() {
        // No --run-seconds, so the program runs until Stop sends SIGTERM; every test must call
        // Start before Stop, Url or run.
        run = std::make_unique<TProgramRun>(folder, std::vector<std::string>{"--headless", "--status-seconds=600"});
        ASSERT_TRUE(run->Started());
        // Either line ends the wait, so tests that expect the service off start the same way and
        // then look for "rtsp: off" themselves.
        ASSERT_TRUE(WaitUntil([&] {
            const std::string errors = run->Errors();
            return errors.find("rtsp: listening") != std::string::npos || errors.find("rtsp: off") != std::string::npos;
        }, 30s)) << run->Errors();
    }

    std::string Url(const std::string& credentials, const std::string& path, const std::string& scheme = "rtsp") const {
        return scheme + "://" + credentials + (credentials.empty() ? "" : "@") + "127.0.0.1:" + std::to_string(Port) + path;
    }

    // Stops with SIGTERM; the whole output.
    std::string Stop() {
        // SIGTERM is the only way this run ends; a non-zero exit is reported but the output is
        // still returned so the caller's checks run.
        run->Signal(SIGTERM);
        const auto status = run->WaitExit(60s);
        EXPECT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run->Errors();
        // Standard output and errors are joined, so a search covers both the program's lines and
        // its event lines.
        return run->Output() + run->Errors();
    }

    // Declared before run, so it is destroyed after it: the program has been ended before its
    // folder goes.
    TProgramFolder folder;
    const int Port;
    // Null until Start; Stop and every test that reads run->Errors() rely on Start having been
    // called.
    std::unique_ptr<TProgramRun> run;
};

// How often `needle` occurs in `text`.
size_t Count(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // The search resumes past the whole match, so overlapping matches count once: Count("aaa",
    // "aa") is 1.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

struct TProbe {
    int ExitCode = -1;
    // The RTSP status a refused client got (401, 404, 503...) appears only in ffprobe's error
    // text, so the tests search this joined text for it.
    std::string Text;  // ffprobe's output and errors
};

TProbe Probe(const std::string& root, const std::string& url, const std::string& transport) {
    // -show_entries with -of compact prints one line per stream holding
    // "codec_name=mpeg4|width=352|height=288", the text the served cases look for.
    TClientRun probe({"ffprobe", "-v", "error", "-timeout", "10000000", "-rtsp_transport", transport,
                      "-show_entries", "stream=codec_name,width,height", "-of", "compact", url},
                     root);
    TProbe result;
    // Stays -1 from the default only if ExitCode itself returns -1; tests treat any non-zero value
    // as refused.
    result.ExitCode = probe.ExitCode(30s);
    result.Text = probe.Output() + probe.Errors();
    return result;
}

// Frames ffmpeg decodes from `url` within its first `frames`.
int DecodedFrames(const std::string& root, const std::string& url, const std::string& transport, int frames) {
    // framecrc writes one line per packet, and the video stream's lines start "0, "; -frames:v
    // stops ffmpeg after `frames` pictures.
    TClientRun decode({"ffmpeg", "-v", "error", "-timeout", "10000000", "-rtsp_transport", transport, "-i", url,
                       "-frames:v", std::to_string(frames), "-f", "framecrc", "-"},
                      root);
    // -1 marks a failed run, distinct from a run that decoded no picture.
    if (decode.ExitCode(60s) != 0) return -1;
    // A newline is put in front so the first packet line counts too: "#comment\n0, 0, ...\n0, 1,
    // ..." gives 2.
    return static_cast<int>(Count("\n" + decode.Output(), "\n0, "));
}

bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The names of the recorder's threads (/proc/PID/task/*/comm).
std::vector<std::string> ThreadNames(pid_t pid) {
    std::vector<std::string> names;
    // Each thread has a folder under /proc/PID/task whose comm file holds its name followed by a
    // newline.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string name = ReadTextFile(task.path().string() + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    return names;
}

bool HasThread(pid_t pid, const std::string& name) {
    const auto names = ThreadNames(pid);
    // Exact match on the whole name, so "rtsp" alone matches neither of the service's threads.
    return std::find(names.begin(), names.end(), name) != names.end();
}

// `ffmpeg -c copy` from `url` until killed.
std::unique_ptr<TClientRun> Watch(const std::string& root, const std::string& url) {
    // -c copy into the null muxer receives and discards packets without decoding; the stream ends
    // only when the returned client is destroyed, which the tests use to kill it.
    return std::make_unique<TClientRun>(
        std::vector<std::string>{"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-c", "copy", "-f",
                                 "null", "-"},
        root);
}

// `ffmpeg -c copy` from `url` until killed, telling how many pictures it got
// so far (FramesSoFar).
std::unique_ptr<TClientRun> WatchCounting(const std::string& root, const std::string& url) {
    // -progress pipe:1 writes key=value lines, among them frame=N, to standard output every 0.2 s,
    // which FramesSoFar reads.
    return std::make_unique<TClientRun>(
        std::vector<std::string>{"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-c", "copy", "-f",
                                 "null", "-progress", "pipe:1", "-stats_period", "0.2", "-"},
        root);
}

int FramesSoFar(const TClientRun& client) {
    const std::string progress = client.Output();
    // The latest report wins: rfind finds the last "\nframe=" and atoi reads the digits after its
    // 7 characters, so "...\nframe=118\n" gives 118; no report yet gives 0.
    const size_t at = progress.rfind("\nframe=");
    return at == std::string::npos ? 0 : std::atoi(progress.c_str() + at + 7);
}

// The client goes on getting pictures: a second's worth more arrive.
bool StillPlays(const TClientRun& client) {
    const int before = FramesSoFar(client);
    // 25 more pictures within 20 s; a client that is cut off or stalled stays at its count and the
    // wait fails.
    return WaitUntil([&] { return FramesSoFar(client) >= before + 25; }, 20s);
}

// A hand-made client of one user on one connection, opening each session
// the way players do: DESCRIBE, SETUP of the picture in a new session, PLAY.
class THandMadeClient {
public:
    THandMadeClient(int port, const std::string& user, const std::string& password)
        : Conversation(port), User(user), Password(password) {}

    struct TSession {
        // Open overwrites this after each step and stops at the first non-200, so a refused
        // session keeps the refusal's status line and has an empty Id.
        TRtspAnswer Answer;  // the first answer that was not 200, or the PLAY's
        std::string Id;
        // The aggregate URI: PLAY and TEARDOWN go to it, while SETUP goes to the track below it.
        std::string Base;  // the URI the whole session is asked for by
        // Each session gets its own RTP ports, so one session receiving tells nothing about
        // another on the same connection.
        std::unique_ptr<TRtpPorts> Ports = std::make_unique<TRtpPorts>();
    };

    TSession Open(const std::string& path) {
        TSession session;
        const std::string url = Conversation.Url(path);
        // Only the first Open of a connection asks for a challenge; once one came back non-empty,
        // later Opens reuse the connection's digest state. An empty challenge leaves the flag
        // false, so the next Open asks again.
        if (!Challenged) Challenged = !Conversation.Challenge(url).empty();
        session.Answer = Conversation.Send("DESCRIBE", url, {Answer("DESCRIBE", url), "Accept: application/sdp"});
        // A refused DESCRIBE (401, 404) ends the attempt with no SETUP, leaving Base and Id empty.
        if (session.Answer.Status != 200) return session;
        session.Base = session.Answer.Header("content-base");
        // Without a Content-Base header the URL with a '/' appended serves as the base a relative
        // control is resolved against.
        if (session.Base.empty()) session.Base = url + "/";
        std::smatch control;
        // Non-greedy across lines: the first a=control after the m=video line, i.e. the picture's
        // track, not a session-level control above it.
        std::regex_search(session.Answer.Body, control, std::regex("m=video[\\s\\S]*?a=control:([^\r\n]+)"));
        const std::string track = control.empty() ? url : control[1].str().find("://") != std::string::npos
                                                             ? control[1].str()
                                                             : session.Base + control[1].str();
        // No Session header goes with this SETUP, so a second Open on the same connection asks for
        // a second session rather than joining the first.
        session.Answer = Conversation.Send(
            "SETUP", track, {Answer("SETUP", track), "Transport: RTP/AVP;unicast;" + session.Ports->ClientPort()});
        if (session.Answer.Status != 200) return session;
        // The Session header may carry parameters after ';': "12AB;timeout=60" gives the Id
        // "12AB", which PLAY and TEARDOWN must send back exactly.
        session.Id = session.Answer.Header("session").substr(0, session.Answer.Header("session").find(';'));
        session.Answer =
            Conversation.Send("PLAY", session.Base, {Answer("PLAY", session.Base), "Session: " + session.Id});
        return session;
    }

    int Teardown(const TSession& session) {
        // Returns only the status; the session's ports stay open, so the test can still see
        // whether another session keeps receiving.
        return Conversation.Send("TEARDOWN", session.Base, {Answer("TEARDOWN", session.Base), "Session: " + session.Id})
            .Status;
    }

    // Gone as a killed player goes: no TEARDOWN.
    void Drop() { Conversation.Drop(); }

private:
    std::string Answer(const std::string& method, const std::string& uri) const {
        // Computed anew for each request because the digest answer covers both the method and the
        // URI; ADigestAnswerOpensOnlyTheRequestItWasMadeFor shows an answer for one URI is refused
        // on another.
        return Conversation.Authorization(User, Password, method, uri);
    }

    TRtspConversation Conversation;
    std::string User;
    std::string Password;
    bool Challenged = false;
};

// Every channel's recording is whole and holds every byte its board delivered.
void ExpectRecordingsHoldEveryByte(const TServedRecorder& recorder, int channels) {
    const auto delivered = ReadCounters(recorder.folder.CountersFile());
    // One counter entry per channel is required; fewer means the boards did not report, and
    // comparing bytes would be meaningless.
    ASSERT_EQ(delivered.size(), static_cast<size_t>(channels)) << "the boards wrote no counters";
    const auto files = ListRecordings('D', recorder.folder.Drive('D'));
    for (int channel = 0; channel < channels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        uint64_t bytes = 0;
        for (const auto& file : ReadBackAll(OfChannel(files, channel))) {
            // finished=true: each file must be closed with its end mark, which the subtraction
            // below assumes.
            EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true));
            // Each file's size minus its trailing end mark is the board data it holds; summed over
            // a channel's files, it must match the counter exactly.
            bytes += file.Bytes.size() - sizeof EndMark;
        }
        EXPECT_EQ(bytes, delivered.at(channel).Bytes) << "bytes on disk differ from what the board delivered";
    }
}

TEST(RtspService, ServesEachUserTheirChannelsAndAnswersEverythingElseAsMissing) {
    TServedRecorder recorder(4);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    // alice may watch channels 1 and 2, bob only channel 3; channel 4 exists but is granted to
    // nobody.
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    ASSERT_EQ(recorder.AddUser("bob", BobPassword, "3"), 0);
    recorder.Start();
    const std::string alice = "alice:" + AlicePassword;
    const std::string bob = "bob:" + BobPassword;

    struct TCase {
        const char* Name;
        std::string Credentials;
        std::string Path;
        std::string Transport;
        // The served cases use both transports, so RTP over the RTSP connection and over UDP are
        // each checked.
        std::string Expected;  // "mpeg4" (served) or the RTSP status in the error
    };
    // The failed log-ins come last: they make the address wait.
    const TCase cases[] = {
        {"alice ch1 tcp", alice, "/ch1", "tcp", "mpeg4"},
        {"alice ch2 udp", alice, "/ch2", "udp", "mpeg4"},
        {"bob ch3 tcp", bob, "/ch3", "tcp", "mpeg4"},
        {"alice not granted ch3", alice, "/ch3", "tcp", "404"},
        {"bob not granted ch1", bob, "/ch1", "tcp", "404"},
        {"alice not reported ch9", alice, "/ch9", "tcp", "404"},
        {"alice missing ch17", alice, "/ch17", "tcp", "404"},
        {"alice missing path", alice, "/x", "tcp", "404"},
        {"no credentials", "", "/ch1", "tcp", "401"},
        {"wrong password", "alice:wrong", "/ch1", "tcp", "401"},
        {"unknown user", "mallory:" + AlicePassword, "/ch1", "tcp", "401"},
    };
    // Cases run in order on one recorder; the 404 cases still carry valid credentials, so only the
    // three 401 cases count as failed log-ins.
    for (const TCase& c : cases) {
        const TProbe probe = Probe(recorder.folder.Root(), recorder.Url(c.Credentials, c.Path), c.Transport);
        if (c.Expected == "mpeg4") {
            EXPECT_EQ(probe.ExitCode, 0) << c.Name << "\n" << probe.Text;
            // 352x288 mpeg4 is the picture the simulated boards deliver here; the same size is
            // checked in the GStreamer caps below.
            EXPECT_NE(probe.Text.find("codec_name=mpeg4|width=352|height=288"), std::string::npos) << c.Name << "\n"
                                                                                                  << probe.Text;
        } else {
            EXPECT_NE(probe.ExitCode, 0) << c.Name;
            EXPECT_NE(probe.Text.find(c.Expected), std::string::npos) << c.Name << "\n" << probe.Text;
        }
    }
    std::this_thread::sleep_for(5s);  // past the wait of the failed log-ins
    // Exactly 50: ffmpeg stops at -frames:v 50, and a short stream would give fewer or -1.
    EXPECT_EQ(DecodedFrames(recorder.folder.Root(), recorder.Url(alice, "/ch1"), "tcp", 50), 50);
    EXPECT_EQ(DecodedFrames(recorder.folder.Root(), recorder.Url(alice, "/ch2"), "udp", 50), 50);

    const std::string output = recorder.Stop();
    EXPECT_EQ(output.find(AlicePassword), std::string::npos) << "a password in the output";
    // "wrong" was the password tried in the wrong-password case; it must not appear in any printed
    // line.
    EXPECT_EQ(output.find("wrong"), std::string::npos) << "a tried password in the output";
    // The failed log-in is logged with the user name and address, but never with the password
    // tried.
    EXPECT_NE(output.find("failed log-in, user alice from 127.0.0.1"), std::string::npos) << output;
    EXPECT_NE(output.find("事件 通道 1: 网络客户连接: user alice from 127.0.0.1"), std::string::npos) << output;
    EXPECT_NE(output.find("事件 通道 1: 网络客户断开"), std::string::npos) << output;
    EXPECT_NE(output.find("事件: 网络客户被拒绝: failed log-in"), std::string::npos) << output;
    // Users.ini is written by the --user commands; together with Config.ini, neither may hold
    // either password as typed.
    const std::string config = recorder.folder.ReadConfig() + ReadTextFile(recorder.folder.ProgramDir() + "/Users.ini");
    EXPECT_EQ(config.find(AlicePassword), std::string::npos);
    EXPECT_EQ(config.find(BobPassword), std::string::npos);
}

TEST(RtspService, GstreamerRtspsrcDecodesTheChannel) {
    TServedRecorder recorder(2);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    // Only channel 2 is granted, so the pipeline also shows that /ch2 maps to the second channel.
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "2"), 0);
    recorder.Start();
    for (const std::string protocol : {"tcp", "udp"}) {
        // Credentials go as rtspsrc properties, not in the URL; identity's eos-after=25 ends the
        // pipeline after 25 buffers, so exit 0 means 25 pictures of 352x288 were decoded.
        TClientRun client({"gst-launch-1.0", "-q", "rtspsrc", "location=" + recorder.Url("", "/ch2"), "user-id=alice",
                           "user-pw=" + AlicePassword, "protocols=" + protocol, "!", "rtpmp4vdepay", "!",
                           "avdec_mpeg4", "!", "videoconvert", "!", "video/x-raw,width=352,height=288", "!",
                           "identity", "eos-after=25", "!", "fakesink"},
                          recorder.folder.Root());
        EXPECT_EQ(client.ExitCode(60s), 0) << protocol << "\n" << client.Output() << client.Errors();
    }
    recorder.Stop();
}

TEST(RtspService, MaxConnectionRefusesTheThirdClient) {
    TIniText config;
    // Section "0" is /ch1: two sessions at most on that channel.
    config.Set("0", "MaxConnection", 2);
    TServedRecorder recorder(1, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    const std::string url = recorder.Url("alice:" + AlicePassword, "/ch1");
    std::vector<std::unique_ptr<TClientRun>> watching;
    for (int i = 0; i < 2; ++i)
        watching.push_back(std::make_unique<TClientRun>(
            std::vector<std::string>{"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-c", "copy", "-f",
                                     "null", "-"},
            recorder.folder.Root()));
    // Both watchers must be counted by the service before the third try, or the probe might take a
    // free place.
    ASSERT_TRUE(WaitUntil([&] {
        return Count(recorder.run->Errors(), "alice from 127.0.0.1 connected") >= 2;
    }, 30s)) << recorder.run->Errors();

    const TProbe third = Probe(recorder.folder.Root(), url, "tcp");
    EXPECT_NE(third.ExitCode, 0);
    EXPECT_NE(third.Text.find("5"), std::string::npos) << third.Text;  // 503 Service Unavailable
    watching.clear();  // killed: their places are free again
    // Two disconnections are awaited so both places are free before the next probe.
    ASSERT_TRUE(WaitUntil([&] {
        return Count(recorder.run->Errors(), "disconnected") >= 2;
    }, 30s)) << recorder.run->Errors();
    EXPECT_EQ(Probe(recorder.folder.Root(), url, "tcp").ExitCode, 0);
    const std::string output = recorder.Stop();
    // The refusal names the limit and its value along with the user and address.
    EXPECT_NE(output.find("事件 通道 1: 网络客户被拒绝: channel full (MaxConnection=2), user alice from 127.0.0.1"),
              std::string::npos)
        << output;
}

TEST(RtspService, AClientThatStopsReadingCostsTheRecordingNothing) {
    TServedRecorder recorder(2);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    recorder.Start();
    const std::string url = recorder.Url("alice:" + AlicePassword, "/ch1");
    // A client that receives without decoding; its process is stopped below rather than ended.
    TClientRun stalled({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-c", "copy", "-f", "null", "-"},
                       recorder.folder.Root());
    ASSERT_TRUE(WaitUntil([&] { return recorder.run->Errors().find("connected") != std::string::npos; }, 30s));
    // Two seconds of normal playing first, so the client is inside the stream when it stops
    // reading.
    std::this_thread::sleep_for(2s);
    ::kill(stalled.ProcessId(), SIGSTOP);  // reads nothing more, keeps its connection
    // Twenty seconds without reading, long enough for its connection's buffers to fill while the
    // recorder keeps recording.
    std::this_thread::sleep_for(20s);
    // Another client is served meanwhile.
    EXPECT_EQ(Probe(recorder.folder.Root(), url, "tcp").ExitCode, 0);
    const std::string output = recorder.Stop();
    ::kill(stalled.ProcessId(), SIGKILL);
    EXPECT_EQ(output.find(AlicePassword), std::string::npos);

    const auto delivered = ReadCounters(recorder.folder.CountersFile());
    ASSERT_EQ(delivered.size(), 2u) << "the boards wrote no counters";
    const auto files = ListRecordings('D', recorder.folder.Drive('D'));
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto readBack = ReadBackAll(OfChannel(files, channel));
        // Exactly one file per channel: the stalled client caused no file to be split or
        // restarted.
        ASSERT_EQ(readBack.size(), 1u);
        EXPECT_TRUE(IsWholeRecording(readBack[0], /*finished=*/true));
        // The single file holds every delivered byte plus the end mark, so nothing was dropped for
        // the stalled client.
        EXPECT_EQ(readBack[0].Bytes.size(), delivered.at(channel).Bytes + sizeof EndMark)
            << "bytes on disk differ from what the board delivered";
    }
}

TEST(RtspService, OffWithoutUsersOrServedChannels) {
    struct TCase {
        const char* Name;
        bool AddUser;
        TIniText Config;
    };
    TIniText allNotServed;
    // ConnectMode 0 on every section up to 16 makes no channel served, as
    // WithoutAuthenticationAnyoneWatchesTheServedChannelsOnly shows for /ch2.
    for (int channel = 0; channel < 16; ++channel) allNotServed.Set(std::to_string(channel), "ConnectMode", 0);
    // The first case leaves authentication at its default (on) with no users; the second has a
    // user but nothing to serve. Both must leave the service off.
    std::vector<TCase> cases = {{"no users, authentication on", false, {}}, {"no channel served", true, allNotServed}};
    for (TCase& c : cases) {
        TServedRecorder recorder(2, c.Config);
        ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
        if (c.AddUser) {
            ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
        }
        recorder.Start();
        EXPECT_NE(recorder.run->Errors().find("rtsp: off"), std::string::npos) << c.Name;
        // Off means no socket at all, not one that refuses: a connect to the port must fail.
        EXPECT_FALSE(Listening(recorder.Port)) << c.Name << ": a port is open";
        recorder.Stop();
    }
}

TEST(RtspService, WithoutAuthenticationAnyoneWatchesTheServedChannelsOnly) {
    TIniText config;
    // ClientAuth=0 drops log-in, and ConnectMode 0 on section "1" leaves /ch2 unserved.
    config.Set("Network", "ClientAuth", 0).Set("1", "ConnectMode", 0);
    TServedRecorder recorder(2, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    recorder.Start();
    EXPECT_NE(recorder.run->Errors().find("ClientAuth=0"), std::string::npos) << "logged at start-up";
    EXPECT_EQ(Probe(recorder.folder.Root(), recorder.Url("", "/ch1"), "tcp").ExitCode, 0);
    const TProbe notServed = Probe(recorder.folder.Root(), recorder.Url("", "/ch2"), "tcp");
    // Without log-in an unserved channel is answered 404, as a missing one is.
    EXPECT_NE(notServed.Text.find("404"), std::string::npos) << notServed.Text;
    recorder.Stop();
}

TEST(RtspService, SixteenChannelsTwoClientsEachForAMinute) {
    TServedRecorder recorder(16);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    // "all" grants every channel, so 16 channels need no list.
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "all"), 0);
    recorder.Start();
    std::vector<std::unique_ptr<TClientRun>> clients;
    // Two clients per channel, one over TCP and one over UDP: 32 at once, each asked for 60 s with
    // -t 60.
    for (int channel = 1; channel <= 16; ++channel)
        for (const std::string transport : {"tcp", "udp"})
            clients.push_back(std::make_unique<TClientRun>(
                std::vector<std::string>{"ffmpeg", "-v", "error", "-timeout", "10000000", "-rtsp_transport",
                                         transport, "-i",
                                         recorder.Url("alice:" + AlicePassword, "/ch" + std::to_string(channel)),
                                         "-t", "60", "-c", "copy", "-f", "framecrc", "-"},
                recorder.folder.Root()));
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->ExitCode(150s), 0) << "client " << i << "\n" << clients[i]->Errors();
        const std::string frames = clients[i]->Output();
        // About 25 pictures a second for the minute.
        EXPECT_GT(Count(frames, "\n0, "), size_t{60 * 25 * 9 / 10}) << "client " << i << "\n" << recorder.run->Errors();
    }
    recorder.Stop();
    const auto delivered = ReadCounters(recorder.folder.CountersFile());
    ASSERT_EQ(delivered.size(), 16u);
    const auto files = ListRecordings('D', recorder.folder.Drive('D'));
    for (int channel = 0; channel < 16; ++channel) {
        uint64_t bytes = 0;
        // The same byte accounting as ExpectRecordingsHoldEveryByte, without its check that each
        // file is whole.
        for (const auto& file : ReadBackAll(OfChannel(files, channel))) bytes += file.Bytes.size() - sizeof EndMark;
        EXPECT_EQ(bytes, delivered.at(channel).Bytes) << "channel " << channel;
    }
}

TEST(RtspService, SingleConnectRefusesASecondChannelOfTheSameUser) {
    TIniText config;
    config.Set("Network", "SingleConnect", 1);
    TServedRecorder recorder(2, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    ASSERT_EQ(recorder.AddUser("bob", BobPassword, "2"), 0);
    recorder.Start();
    const std::string alice = "alice:" + AlicePassword;
    // alice holds ch1 through a client that stays until reset.
    auto watching = Watch(recorder.folder.Root(), recorder.Url(alice, "/ch1"));
    ASSERT_TRUE(WaitUntil([&] { return recorder.run->Errors().find("alice from 127.0.0.1 connected") != std::string::npos; },
                          30s))
        << recorder.run->Errors();

    const TProbe second = Probe(recorder.folder.Root(), recorder.Url(alice, "/ch2"), "tcp");
    EXPECT_NE(second.ExitCode, 0);
    // The reason phrase tells the refused client why: the user already watches another channel.
    EXPECT_NE(second.Text.find("503 User Watches Another Channel"), std::string::npos) << second.Text;
    // SingleConnect limits each user separately: bob is not refused on /ch2 while alice watches
    // /ch1.
    EXPECT_EQ(Probe(recorder.folder.Root(), recorder.Url("bob:" + BobPassword, "/ch2"), "tcp").ExitCode, 0)
        << "another user is not held back";
    watching.reset();  // killed: alice may take another channel
    ASSERT_TRUE(WaitUntil([&] { return recorder.run->Errors().find("disconnected") != std::string::npos; }, 30s))
        << recorder.run->Errors();
    // Once alice's only stream ended, the other channel is open to her.
    EXPECT_EQ(Probe(recorder.folder.Root(), recorder.Url(alice, "/ch2"), "tcp").ExitCode, 0);

    const std::string output = recorder.Stop();
    EXPECT_NE(output.find("事件 通道 2: 网络客户被拒绝: one channel at a time (SingleConnect), user alice from 127.0.0.1"),
              std::string::npos)
        << output;
}

// The limits count sessions, whoever holds them: each abuse below tries to
// play more than the limits allow through one connection, while an honest
// client within the limits goes on playing.
TEST(RtspService, LimitsCountEverySessionNotEveryClient) {
    const std::string alice = "alice:" + AlicePassword;
    const std::string bob = "bob:" + BobPassword;
    // Helpers bound to one recorder; Lines counts occurrences in its error stream so far, so
    // WaitLines waits for a running total, not for new lines.
    struct TStage {
        TServedRecorder& Recorder;

        size_t Lines(const std::string& text) const { return Count(Recorder.run->Errors(), text); }
        bool WaitLines(const std::string& text, size_t count) const {
            return WaitUntil([&] { return Lines(text) >= count; }, 30s);
        }
        // An honest player of `path`, once the service counts it.
        std::unique_ptr<TClientRun> Honest(const std::string& credentials, const std::string& path) const {
            // The leading blank keeps " disconnected" lines out of the count; the number seen
            // before starting lets the wait tell this client's line from earlier ones.
            const size_t before = Lines(" connected\n");
            auto client = WatchCounting(Recorder.folder.Root(), Recorder.Url(credentials, path));
            EXPECT_TRUE(WaitLines(" connected\n", before + 1)) << Recorder.run->Errors();
            return client;
        }
        TProbe ProbeOf(const std::string& credentials, const std::string& path) const {
            return Probe(Recorder.folder.Root(), Recorder.Url(credentials, path), "tcp");
        }
    };
    struct TCase {
        const char* Name;
        TIniText Config;
        // Each case runs against its own recorder, made in the loop below from Config.
        std::function<void(TStage&)> Attempt;
    };
    TIniText two;
    // Two places on /ch1.
    two.Set("0", "MaxConnection", 2);
    TIniText three;
    three.Set("0", "MaxConnection", 3);
    TIniText single;
    single.Set("Network", "SingleConnect", 1);
    const TCase cases[] = {
        {"another session on the same connection", two,
         [&](TStage& stage) {
             // The honest client takes one of the two places, so the hand-made client has exactly
             // one left.
             auto honest = stage.Honest(alice, "/ch1");
             THandMadeClient hand(stage.Recorder.Port, "alice", AlicePassword);
             const auto first = hand.Open("/ch1");
             EXPECT_EQ(first.Answer.Status, 200) << first.Answer.StatusLine;
             EXPECT_TRUE(first.Ports->Receiving(10s));
             const auto second = hand.Open("/ch1");
             // Same connection, same user: the second session is refused because the channel
             // counts sessions, not connections.
             EXPECT_EQ(second.Answer.StatusLine, "RTSP/1.0 503 Channel Full");
             EXPECT_FALSE(second.Ports->Receiving(2s)) << "a refused session plays nothing";
             EXPECT_TRUE(StillPlays(*honest));
             // TEARDOWN of the accepted session frees its place; the refused session had none to
             // give back.
             EXPECT_EQ(hand.Teardown(first), 200);
             ASSERT_TRUE(stage.WaitLines(" disconnected\n", 1)) << stage.Recorder.run->Errors();
             EXPECT_EQ(stage.ProbeOf(alice, "/ch1").ExitCode, 0) << "the place the TEARDOWN gave back";
         }},
        {"a TEARDOWN while another session of the connection plays", two,
         [&](TStage& stage) {
             THandMadeClient hand(stage.Recorder.Port, "alice", AlicePassword);
             const auto first = hand.Open("/ch1");
             // Here the hand-made client takes both places through one connection.
             const auto second = hand.Open("/ch1");
             EXPECT_EQ(first.Answer.Status, 200) << first.Answer.StatusLine;
             EXPECT_EQ(second.Answer.Status, 200) << second.Answer.StatusLine;
             // Only the first session ends; the connection and the second session stay.
             EXPECT_EQ(hand.Teardown(first), 200);
             ASSERT_TRUE(stage.WaitLines(" disconnected\n", 1)) << stage.Recorder.run->Errors();
             EXPECT_TRUE(second.Ports->Receiving(10s)) << "the other session plays on";
             // The freed place is exactly one: the honest client gets it and the probe below is
             // refused.
             auto honest = stage.Honest(alice, "/ch1");
             EXPECT_TRUE(StillPlays(*honest)) << "the one place the TEARDOWN gave back";
             const TProbe third = stage.ProbeOf(alice, "/ch1");
             EXPECT_NE(third.ExitCode, 0);
             EXPECT_NE(third.Text.find("503 Channel Full"), std::string::npos) << third.Text;
             // After the refusal the hand-made session still receives.
             EXPECT_TRUE(second.Ports->Receiving(10s));
         }},
        {"SingleConnect: a TEARDOWN frees no second channel while a session plays", single,
         [&](TStage& stage) {
             // bob on ch2 shows one user's limit does not hold back another.
             auto honest = stage.Honest(bob, "/ch2");
             THandMadeClient hand(stage.Recorder.Port, "alice", AlicePassword);
             const auto first = hand.Open("/ch1");
             const auto second = hand.Open("/ch1");
             EXPECT_EQ(first.Answer.Status, 200) << first.Answer.StatusLine;
             // Under SingleConnect two sessions on the same channel are allowed; only a different
             // channel is refused.
             EXPECT_EQ(second.Answer.Status, 200) << "one channel twice is one channel";
             EXPECT_EQ(hand.Teardown(first), 200);
             ASSERT_TRUE(stage.WaitLines(" disconnected\n", 1)) << stage.Recorder.run->Errors();
             const auto other = hand.Open("/ch2");
             // The TEARDOWN above ended only one session; the other still plays ch1, so ch2 stays
             // refused.
             EXPECT_EQ(other.Answer.StatusLine, "RTSP/1.0 503 User Watches Another Channel");
             EXPECT_TRUE(second.Ports->Receiving(10s));
             EXPECT_TRUE(StillPlays(*honest)) << "another user is not held back";
             // Dropped without TEARDOWN: the server must end the remaining session because its
             // connection closed.
             hand.Drop();
             // Two disconnections in all: the TEARDOWN's and the drop's.
             ASSERT_TRUE(stage.WaitLines(" disconnected\n", 2)) << stage.Recorder.run->Errors();
             EXPECT_EQ(stage.ProbeOf(alice, "/ch2").ExitCode, 0) << "once her last session has ended";
         }},
        {"a dropped connection ends its sessions, and only those", three,
         [&](TStage& stage) {
             auto honest = stage.Honest(alice, "/ch1");
             THandMadeClient hand(stage.Recorder.Port, "alice", AlicePassword);
             const auto first = hand.Open("/ch1");
             const auto second = hand.Open("/ch1");
             EXPECT_EQ(first.Answer.Status, 200) << first.Answer.StatusLine;
             EXPECT_EQ(second.Answer.Status, 200) << second.Answer.StatusLine;
             // Three places, all taken (honest client and two hand-made sessions), so a fourth is
             // refused.
             const TProbe full = stage.ProbeOf(alice, "/ch1");
             EXPECT_NE(full.Text.find("503 Channel Full"), std::string::npos) << full.Text;
             hand.Drop();
             // One disconnection per session the dropped connection held.
             ASSERT_TRUE(stage.WaitLines(" disconnected\n", 2)) << stage.Recorder.run->Errors();
             EXPECT_TRUE(StillPlays(*honest));
             THandMadeClient next(stage.Recorder.Port, "alice", AlicePassword);
             const auto one = next.Open("/ch1");
             const auto two = next.Open("/ch1");
             const auto three = next.Open("/ch1");
             EXPECT_EQ(one.Answer.Status, 200) << one.Answer.StatusLine;
             EXPECT_EQ(two.Answer.Status, 200) << two.Answer.StatusLine;
             // If the drop had freed the honest client's place too, or leaked one, the third
             // session would differ.
             EXPECT_EQ(three.Answer.StatusLine, "RTSP/1.0 503 Channel Full") << "exactly the two places given back";
             // Still 2: the honest client was not among the sessions the drop ended.
             EXPECT_EQ(stage.Lines(" disconnected\n"), 2u) << "the honest client stayed";
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TServedRecorder recorder(2, c.Config);
        ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
        // alice may use both channels and bob only ch2, which the SingleConnect case needs.
        ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
        ASSERT_EQ(recorder.AddUser("bob", BobPassword, "2"), 0);
        recorder.Start();
        TStage stage{recorder};
        c.Attempt(stage);
        const std::string output = recorder.Stop();
        EXPECT_EQ(output.find(AlicePassword), std::string::npos);
        // A line the program writes when a stream's media gets no pictures; absent, every session
        // was admitted before its media was made.
        EXPECT_EQ(output.find("gets no pictures"), std::string::npos) << "every media was admitted before it was built";
        // Every " connected" line has its " disconnected" partner by the time the program stopped.
        EXPECT_EQ(Count(output, " connected\n"), Count(output, " disconnected\n")) << "each stream ended once";
    }
}

// A digest answer is taken only for the request it was computed for: one
// seen for /ch2 opens nothing else, and is refused as a wrong password is.
TEST(RtspService, ADigestAnswerOpensOnlyTheRequestItWasMadeFor) {
    TServedRecorder recorder(3);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2,3"), 0);
    recorder.Start();
    // No credentials in the URL: the digest answers are built by hand with Authorization below.
    const std::string ch2 = recorder.Url("", "/ch2");
    const std::string ch3 = recorder.Url("", "/ch3");
    struct TCase {
        const char* Name;
        std::string Method;
        // May differ from RequestUri on purpose: the answer is computed for this URI but sent with
        // the request for the other.
        std::string AnswerUri;  // the uri the answer is computed for
        std::string RequestUri;
        std::string Password;
        int Expected;
    };
    // The failures make the address wait; each case waits until the right
    // answer works again, on its own connection.
    const TCase cases[] = {
        {"the answer for /ch2 on /ch2", "DESCRIBE", ch2, ch2, AlicePassword, 200},
        {"the answer for /ch2 given as a path", "DESCRIBE", "/ch2", ch2, AlicePassword, 200},
        {"the answer for /ch2 on /ch3", "DESCRIBE", ch2, ch3, AlicePassword, 401},
        {"the answer for /ch2 as a path on /ch3", "DESCRIBE", "/ch2", ch3, AlicePassword, 401},
        {"the answer for SETUP of /ch2 on SETUP of /ch3", "SETUP", ch2 + "/stream=0", ch3 + "/stream=0", AlicePassword,
         401},
        {"a wrong password on /ch2", "DESCRIBE", ch2, ch2, "Wr0ng-Guess", 401},
    };
    // Counts the cases expected to fail, which must match the failed log-in events at the end.
    size_t failures = 0;
    for (const TCase& c : cases) {
        // A new connection per case, so an earlier case's refusal leaves no state on the
        // connection being tested.
        TRtspConversation conversation(recorder.Port);
        ASSERT_TRUE(conversation.Connected()) << c.Name;
        // The challenge gives this connection's nonce; every answer below is computed against it.
        ASSERT_FALSE(conversation.Challenge(ch2).empty()) << c.Name;
        // The right answer for /ch2 works on this connection (once the
        // address no longer waits).
        EXPECT_TRUE(WaitUntil([&] {
            // Retried while the address still waits after an earlier failure; once it succeeds,
            // the case's own request follows on a connection known to work.
            return conversation.Send("DESCRIBE", ch2, {conversation.Authorization("alice", AlicePassword, "DESCRIBE", ch2)})
                       .Status == 200;
        }, 30s)) << c.Name;
        TRtpPorts ports;
        // The Transport header is sent with every case so the SETUP case is a complete request;
        // the DESCRIBE cases carry it too.
        const TRtspAnswer answer = conversation.Send(
            c.Method, c.RequestUri,
            {conversation.Authorization("alice", c.Password, c.Method, c.AnswerUri),
             "Transport: RTP/AVP;unicast;" + ports.ClientPort()});
        EXPECT_EQ(answer.Status, c.Expected) << c.Name << ": " << answer.StatusLine;
        if (c.Expected == 401) {
            EXPECT_EQ(answer.StatusLine, "RTSP/1.0 401 Unauthorized") << c.Name;
            // A refused answer asks again with a new Digest challenge, exactly as a wrong password
            // does.
            EXPECT_NE(answer.Header("www-authenticate").find("Digest"), std::string::npos) << c.Name << ": asked again";
            ++failures;
            // Each refusal must be logged as a failed log-in, one more each time.
            EXPECT_TRUE(WaitUntil([&] { return Count(recorder.run->Errors(), "failed log-in, user alice from") >= failures; },
                                  10s))
                << c.Name << ": a failed log-in like any other\n" << recorder.run->Errors();
        }
    }
    const std::string output = recorder.Stop();
    // Only the refusals are failed log-ins; the successful retries add none.
    EXPECT_EQ(Count(output, "事件: 网络客户被拒绝: failed log-in, user alice from 127.0.0.1"), failures) << output;
    // No case opened channel 3, not even with a valid answer computed for /ch2.
    EXPECT_EQ(Count(output, "事件 通道 3: 网络客户连接"), 0u) << "nothing opened /ch3\n" << output;
    EXPECT_EQ(output.find(AlicePassword), std::string::npos);
}

// What a client sends is printed escaped: a user name in a digest answer
// cannot reach the terminal as a command or forge an escape, in the lines and
// in the events.
TEST(RtspService, NamesFromClientsAreEscapedInLinesAndEvents) {
    TServedRecorder recorder(1);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    struct TCase {
        const char* Name;
        // Bytes placed between the quotes as they are; a backslash here is a quoted-string escape.
        std::string Quoted;   // between the quotes of username="..."
        // What the escaped name looks like in the program's lines: each control or invalid byte as
        // \xNN, a backslash doubled.
        std::string Printed;  // as the lines show it
    };
    const TCase cases[] = {
        {"terminal commands", "eve\x1b[2J\x1b[H\x07\x08\x7f", "eve\\x1b[2J\\x1b[H\\x07\\x08\\x7f"},
        {"C1 controls and a broken byte", "mal\xc2\x9b" "31m\xc2\x85lory\xff", "mal\\xc2\\x9b31m\\xc2\\x85lory\\xff"},
        // A quoted backslash is one backslash: printed doubled, so "\\x1b"
        // here is text, not a forged escape. Chinese passes as it is.
        {"a forged escape, in Chinese", "张三\\\\x1b", "张三\\\\x1b"},
    };
    // No credentials in the URL; the Authorization header is written by hand below.
    const std::string url = recorder.Url("", "/ch1");
    for (const TCase& c : cases) {
        // The expected line holds the name exactly as escaped, between "user " and " from".
        const std::string line = "failed log-in, user " + c.Printed + " from 127.0.0.1";
        // Sent again while the address waits (an answer then is not even read).
        EXPECT_TRUE(WaitUntil([&] {
            // A new connection each try, each with its own nonce from the challenge.
            TRtspConversation conversation(recorder.Port);
            const std::string nonce = conversation.Challenge(url);
            // The user does not exist, so the request is refused whatever the response field
            // holds; only how the name is printed matters here.
            const TRtspAnswer answer = conversation.Send(
                "DESCRIBE", url,
                {"Authorization: Digest username=\"" + c.Quoted + "\", realm=\"Talvane\", nonce=\"" + nonce +
                 "\", uri=\"" + url + "\", response=\"" + std::string(32, '0') + "\""});
            EXPECT_EQ(answer.Status, 401) << c.Name;
            // Done once the escaped line has been printed; a try made while the address waits
            // prints nothing and is repeated.
            return recorder.run->Errors().find(line) != std::string::npos;
        }, 30s)) << c.Name << "\n" << recorder.run->Errors();
    }
    // An honest user still gets in, and is named as always.
    EXPECT_TRUE(WaitUntil([&] { return Probe(recorder.folder.Root(), recorder.Url("alice:" + AlicePassword, "/ch1"), "tcp").ExitCode == 0; },
                          30s));
    const std::string output = recorder.Stop();
    // A name that needs no escaping is printed unchanged.
    EXPECT_NE(output.find("channel 1: user alice from 127.0.0.1 connected"), std::string::npos) << output;
    for (const TCase& c : cases) {
        // Both the program's own line and the event line must carry the escaped form.
        EXPECT_NE(output.find("talvane: rtsp: failed log-in, user " + c.Printed + " from 127.0.0.1;"), std::string::npos)
            << c.Name;
        EXPECT_NE(output.find("事件: 网络客户被拒绝: failed log-in, user " + c.Printed + " from 127.0.0.1;"),
                  std::string::npos)
            << c.Name;
    }
    // None of the raw bytes sent in the names may reach the output.
    for (const std::string raw : {"\x1b", "\x07", "\x08", "\x7f", "\xc2\x9b", "\xc2\x85", "\xff"})
        EXPECT_EQ(output.find(raw), std::string::npos) << "a raw control byte in the output";
}

TEST(RtspService, FailedLogInsMakeTheAddressWaitLongerEachTime) {
    TServedRecorder recorder(1);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    const std::string right = recorder.Url("alice:" + AlicePassword, "/ch1");
    const std::string wrong = recorder.Url("alice:Wr0ng-Guess", "/ch1");
    const std::string root = recorder.folder.Root();

    // The first failure from 127.0.0.1.
    EXPECT_NE(Probe(root, wrong, "tcp").Text.find("401"), std::string::npos);
    // The log tells the wait: 1 s after the first failure.
    ASSERT_TRUE(WaitUntil([&] { return recorder.run->Errors().find("wait 1 s") != std::string::npos; }, 10s))
        << recorder.run->Errors();
    // Past the 1 s wait, so the next wrong try is read and counted as a second failure.
    std::this_thread::sleep_for(1500ms);  // past the first wait
    EXPECT_NE(Probe(root, wrong, "tcp").Text.find("401"), std::string::npos);
    // Two failures in a row: the wait doubles to 2 s.
    ASSERT_TRUE(WaitUntil([&] { return recorder.run->Errors().find("wait 2 s") != std::string::npos; }, 10s))
        << "the second failure waits longer\n" << recorder.run->Errors();
    // Within the wait even the right password fails.
    const TProbe waiting = Probe(root, right, "tcp");
    // During the wait the right password is refused with 401, like a wrong one.
    EXPECT_NE(waiting.ExitCode, 0);
    EXPECT_NE(waiting.Text.find("401"), std::string::npos) << waiting.Text;
    // 2.5 s, past the 2 s wait.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(Probe(root, right, "tcp").ExitCode, 0) << "after the wait the right password works";
    // A success forgets the failures: the next failure waits 1 s again.
    EXPECT_NE(Probe(root, wrong, "tcp").Text.find("401"), std::string::npos);
    // Exactly two "wait 1 s" lines: after the success the count of failures started again from
    // zero.
    ASSERT_TRUE(WaitUntil([&] { return Count(recorder.run->Errors(), "wait 1 s") == 2; }, 10s)) << recorder.run->Errors();

    const std::string output = recorder.Stop();
    EXPECT_EQ(output.find("Wr0ng-Guess"), std::string::npos) << "a tried password in the output";
    EXPECT_EQ(output.find(AlicePassword), std::string::npos) << "a password in the output";
    // Three wrong passwords were tried; the right one refused during the wait is not counted as a
    // failed log-in.
    EXPECT_EQ(Count(output, "事件: 网络客户被拒绝: failed log-in, user alice from 127.0.0.1"), 3u) << output;
}

TEST(RtspService, TlsWhenACertificateIsSetAndOnlyThen) {
    // A folder apart from the recorder's, holding only the certificate and key.
    TProgramFolder keys;
    ASSERT_TRUE(keys.Ready()) << keys.Problem();
    const std::string cert = keys.Root() + "/rtsp.crt";
    const std::string key = keys.Root() + "/rtsp.key";
    TClientRun openssl({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1"},
                       keys.Root());
    ASSERT_EQ(openssl.ExitCode(60s), 0) << openssl.Errors();

    struct TCase {
        const char* Name;
        bool Tls;
        std::string Scheme;
        std::string Path;
        bool Served;
    };
    // Channel 2 is TLS only (ConnectMode 4).
    const TCase cases[] = {
        {"tls rtsps ch1", true, "rtsps", "/ch1", true},
        {"tls rtsps tls-only ch2", true, "rtsps", "/ch2", true},
        {"tls plain rtsp", true, "rtsp", "/ch1", false},
        {"plain rtsp ch1", false, "rtsp", "/ch1", true},
        {"plain rtsps", false, "rtsps", "/ch1", false},
        {"plain rtsp tls-only ch2", false, "rtsp", "/ch2", false},
    };
    // One recorder with the certificate set and one without, each with the same six-case table
    // filtered to its mode.
    for (const bool tls : {true, false}) {
        TIniText config;
        config.Set("1", "ConnectMode", 4);
        // Both TlsCert and TlsKey are set together; TLS is tried only in this pass.
        if (tls) config.Set("Network", "TlsCert", cert).Set("Network", "TlsKey", key);
        TServedRecorder recorder(2, config);
        ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
        ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
        recorder.Start();
        for (const TCase& c : cases) {
            // Only the cases of the current pass are run.
            if (c.Tls != tls) continue;
            // GStreamer's client takes rtsps:// and a certificate of nobody's.
            TClientRun client({"gst-launch-1.0", "-q", "rtspsrc", "location=" + recorder.Url("", c.Path, c.Scheme),
                               "user-id=alice", "user-pw=" + AlicePassword, "tls-validation-flags=0", "timeout=5000000",
                               "tcp-timeout=5000000", "!", "rtpmp4vdepay", "!", "avdec_mpeg4", "!", "videoconvert", "!",
                               "video/x-raw,width=352,height=288", "!", "identity", "eos-after=25", "!", "fakesink"},
                              recorder.folder.Root());
            const int exit = client.ExitCode(40s);
            if (c.Served) {
                EXPECT_EQ(exit, 0) << c.Name << "\n" << client.Output() << client.Errors();
            } else {
                EXPECT_NE(exit, 0) << c.Name << ": served";
            }
            // A second, independent client for each rtsps case that must be served.
            if (c.Scheme == "rtsps" && c.Served) {
                // ffmpeg's rtsps:// as well (it checks no certificate by default).
                const TProbe probe = Probe(recorder.folder.Root(), recorder.Url("alice:" + AlicePassword, c.Path, c.Scheme),
                                           "tcp");
                EXPECT_NE(probe.Text.find("codec_name=mpeg4"), std::string::npos) << c.Name << "\n" << probe.Text;
            }
        }
        const std::string output = recorder.Stop();
        // "(TLS)" appears in the output in the TLS pass and never in the plain one.
        EXPECT_EQ(output.find("(TLS)") != std::string::npos, tls) << output;
        EXPECT_EQ(output.find(AlicePassword), std::string::npos);
    }
}

TEST(RtspService, AClientThatStopsReadingIsCutBackThenDisconnected) {
    // Large pictures (noisy scene, finest quantiser), so the stopped client's
    // socket buffers fill within seconds.
    TIniText config;
    // Section "0" is /ch1, the channel the stopped client watches.
    config.Set("0", "QuantLevel", 1);
    TIniText boards;
    boards.Set("channel 0", "noise", 40);
    // The noise setting goes to the boards' ini and the quantiser to Config.ini; both make channel
    // 1's pictures large.
    TServedRecorder recorder(2, config, boards);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    recorder.Start();
    const std::string url = recorder.Url("alice:" + AlicePassword, "/ch1");
    auto stalled = Watch(recorder.folder.Root(), url);
    ASSERT_TRUE(WaitUntil([&] { return recorder.run->Errors().find("connected") != std::string::npos; }, 30s));
    std::this_thread::sleep_for(2s);
    ::kill(stalled->ProcessId(), SIGSTOP);  // reads nothing more, keeps its connection
    // Up to 90 s: the buffers must fill, the client be cut back, and then be disconnected.
    EXPECT_TRUE(WaitUntil([&] { return recorder.run->Errors().find("is disconnected") != std::string::npos; }, 90s))
        << recorder.run->Errors();
    // The channel goes on for others.
    EXPECT_EQ(Probe(recorder.folder.Root(), url, "tcp").ExitCode, 0);
    const std::string output = recorder.Stop();
    ::kill(stalled->ProcessId(), SIGKILL);
    // Two steps in order: first the client is moved on to the next key frame, then, still not
    // reading, it is disconnected.
    EXPECT_NE(output.find("a client of channel 1 falls behind; it goes on from the next key frame"), std::string::npos)
        << output;
    EXPECT_NE(output.find("channel 1: client from 127.0.0.1 is disconnected: fell behind"), std::string::npos) << output;
    EXPECT_NE(output.find("事件 通道 1: 网络客户断开: client from 127.0.0.1 (fell behind"), std::string::npos) << output;
    // Neither channel lost a byte while a client was cut back and disconnected.
    ExpectRecordingsHoldEveryByte(recorder, 2);
}

TEST(RtspService, ThreadsOfTheServiceOnlyWhileItIsOn) {
    for (const bool on : {true, false}) {
        TServedRecorder recorder(2);
        ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
        // Without a user and with authentication on, the service is off
        // (OffWithoutUsersOrServedChannels), so the same recorder tests the off case.
        if (on) {
            ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
        }
        recorder.Start();
        const pid_t pid = recorder.run->ProcessId();
        // The two named threads exist exactly when the service is on, as does the listening
        // socket.
        EXPECT_EQ(HasThread(pid, "rtsp-loop"), on) << (on ? "on" : "off");
        EXPECT_EQ(HasThread(pid, "rtsp-fanout"), on) << (on ? "on" : "off");
        EXPECT_EQ(Listening(recorder.Port), on) << (on ? "on" : "off");
        recorder.Stop();
    }
}

TEST(RtspService, ClientEventsReachMqtt) {
    TProgramFolder brokerFolder;
    ASSERT_TRUE(brokerFolder.Ready()) << brokerFolder.Problem();
    TMosquittoBroker broker(brokerFolder.Root());
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    const std::string topic = "talvane-test/rtsp";
    TMqttSubscriber subscriber(broker.Port(), topic);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));
    TIniText config;
    // Events go to the broker under the test's topic; the client events appear on topic +
    // "/event".
    config.Set("Mqtt", "Host", "127.0.0.1").Set("Mqtt", "Port", broker.Port()).Set("Mqtt", "Topic", topic);
    TServedRecorder recorder(1, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1"), 0);
    recorder.Start();
    EXPECT_EQ(Probe(recorder.folder.Root(), recorder.Url("alice:" + AlicePassword, "/ch1"), "tcp").ExitCode, 0);
    // The wrong password yields the refusal event with the user name.
    EXPECT_NE(Probe(recorder.folder.Root(), recorder.Url("alice:Wr0ng-Guess", "/ch1"), "tcp").ExitCode, 0);
    recorder.Stop();
    // Waited before reading the payloads below, so events published before Stop are among them.
    ASSERT_TRUE(subscriber.Fence(30s));

    struct TExpected {
        const char* Kind;
        // A number for a channel event, the JSON null for a refusal that belongs to no channel.
        const char* Channel;  // as the JSON writes it
        const char* Details;  // text the details hold
    };
    const TExpected expected[] = {
        {"client_connected", "1", "user alice from 127.0.0.1"},
        {"client_disconnected", "1", "client from 127.0.0.1"},
        {"client_refused", "null", "failed log-in, user alice from 127.0.0.1"},
    };
    const auto events = subscriber.PayloadsOn(topic + "/event");
    for (const TExpected& e : expected) {
        // All three parts must be found in the same event.
        const auto found = std::find_if(events.begin(), events.end(), [&](const std::string& json) {
            return json.find(std::string("\"kind\":\"") + e.Kind + "\"") != std::string::npos &&
                   json.find(std::string("\"channel\":") + e.Channel) != std::string::npos &&
                   json.find(e.Details) != std::string::npos;
        });
        EXPECT_NE(found, events.end()) << e.Kind;
    }
    for (const std::string& json : events) {
        EXPECT_EQ(json.find(AlicePassword), std::string::npos) << json;
        EXPECT_EQ(json.find("Wr0ng-Guess"), std::string::npos) << json;
    }
}

TEST(RtspService, ManyClientsComingAndGoingAtOnce) {
    TServedRecorder recorder(2);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", AlicePassword, "1,2"), 0);
    recorder.Start();
    for (int round = 1; round <= 4; ++round) {
        std::vector<std::unique_ptr<TClientRun>> clients;
        // Twelve clients per channel, alternating between /ch1 and /ch2.
        for (int i = 0; i < 24; ++i)
            clients.push_back(Watch(recorder.folder.Root(),
                                    recorder.Url("alice:" + AlicePassword, "/ch" + std::to_string(1 + i % 2))));
        // Ten per channel get in (MaxConnection), the others are refused.
        ASSERT_TRUE(WaitUntil([&] { return Count(recorder.run->Errors(), " connected\n") >= size_t(20 * round); }, 60s))
            << "round " << round << "\n" << recorder.run->Errors();
        // Destroying the clients ends them all together, so the service handles many closes at
        // once.
        clients.clear();  // all killed at once
        ASSERT_TRUE(WaitUntil([&] { return Count(recorder.run->Errors(), " disconnected\n") >= size_t(20 * round); }, 60s))
            << "round " << round << "\n" << recorder.run->Errors();
    }
    // After four rounds of churn a single client is still served.
    EXPECT_EQ(Probe(recorder.folder.Root(), recorder.Url("alice:" + AlicePassword, "/ch1"), "tcp").ExitCode, 0);
    recorder.Stop();  // a clean exit
}

TEST(UserCommands, AddListChangeAndDeleteKeepNoPassword) {
    TProgramFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    // Prepends the program and "--user", waits for the exit, and returns the client; ExitCode(1s)
    // then only reads the status.
    const auto run = [&](std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), {folder.Program(), "--user"});
        auto client = std::make_unique<TClientRun>(arguments, folder.Root(), input);
        client->WaitExit(60s);
        return client;
    };
    // The password comes on stdin; channel 5 exists although no board is configured in this
    // folder.
    EXPECT_EQ(run({"add", "alice", "--channels", "1,2,5"}, AlicePassword + "\n")->ExitCode(1s), 0);
    // A taken name is refused with 1.
    EXPECT_EQ(run({"add", "alice", "--channels", "1"}, "x\n")->ExitCode(1s), 1) << "taken";
    // A channel beyond 16 and a name with a blank are bad arguments: exit 2.
    EXPECT_EQ(run({"add", "bob", "--channels", "17"}, "x\n")->ExitCode(1s), 2);
    EXPECT_EQ(run({"add", "bad name"}, "x\n")->ExitCode(1s), 2);
    // No password on stdin: refused, and carol is not created (checked in the list below).
    EXPECT_EQ(run({"add", "carol"}, "")->ExitCode(1s), 1) << "no password given";
    const auto list = run({"list"});
    EXPECT_EQ(list->ExitCode(1s), 0);
    EXPECT_NE(list->Output().find("alice"), std::string::npos) << list->Output();
    // The list shows a mask in place of any password.
    EXPECT_NE(list->Output().find("******"), std::string::npos) << list->Output();
    EXPECT_NE(list->Output().find("1,2,5"), std::string::npos) << list->Output();
    EXPECT_EQ(list->Output().find("carol"), std::string::npos) << list->Output();
    const std::string users = folder.ProgramDir() + "/Users.ini";
    // The file is read before and after the password change, so both contents are checked below.
    const std::string before = ReadTextFile(users);
    EXPECT_EQ(run({"passwd", "alice"}, "N3w-Pa55\n")->ExitCode(1s), 0);
    const std::string after = ReadTextFile(users);
    // The change rewrote the file, yet neither text holds either password as typed.
    EXPECT_NE(before, after);
    for (const std::string& text : {before, after}) {
        EXPECT_EQ(text.find(AlicePassword), std::string::npos);
        EXPECT_EQ(text.find("N3w-Pa55"), std::string::npos);
    }
    // Changing the password of an unknown user fails with 1.
    EXPECT_EQ(run({"passwd", "nobody"}, "x\n")->ExitCode(1s), 1);
    EXPECT_EQ(run({"del", "alice"})->ExitCode(1s), 0);
    EXPECT_EQ(run({"list"})->Output().find("alice"), std::string::npos);
    // An unknown subcommand is a usage error: exit 2.
    EXPECT_EQ(run({"frobnicate"})->ExitCode(1s), 2);
}

}  // namespace
}  // namespace talvane::e2e
