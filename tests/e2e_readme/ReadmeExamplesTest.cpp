// The README's examples, taken from README.md as it is now and run as a
// reader pastes them: the [Mqtt] and [Drives] blocks as Config.ini, the
// camera block as tmSDK.ini, the mosquitto_sub commands as shown. Only the
// example hosts and folders become local ones (a broker, an RTSP camera and
// a clip this test starts or makes, folders below the test's own); nothing
// is ever sent to the README's hosts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/boards_camera/TServerProcess.h"
#include "tests/e2e/Recordings.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"
#include "tests/e2e_mqtt/TMosquittoBroker.h"
#include "tests/e2e_mqtt/TMqttSubscriber.h"
#include "tests/e2e_readme/ReadmeBlocks.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using boardtest::FreePort;
using boardtest::RunFfmpeg;
using boardtest::TServerProcess;

const std::string Password = "Readme-Pa55-9qZ";

std::string Readme() { return ReadTextFile(std::string(TALVANE_SOURCE_DIR) + "/README.md"); }

// The first value of `key=` in an INI text that starts with `start` (""
// when there is none).
std::string ValueOf(const std::string& ini, const std::string& key, const std::string& start = "") {
    const std::string line = key + "=" + start;
    for (size_t at = ini.find(line); at != std::string::npos; at = ini.find(line, at + 1)) {
        if (at != 0 && ini[at - 1] != '\n') continue;
        const size_t from = at + key.size() + 1;
        return ini.substr(from, ini.find('\n', from) - from);
    }
    return "";
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Nothing of the README's own hosts is left in a text about to be used.
void ExpectOnlyLocalHosts(const std::string& text) {
    for (const char* remote : {"example.net", "192.168.", "10.0."})
        ASSERT_EQ(text.find(remote), std::string::npos) << "not rewritten: " << text;
}

// A shell command line as the README shows it, run by /bin/sh, its output
// in a file.
class TShellCommand {
public:
    TShellCommand(const std::string& command, const std::string& log)
        : Process({"/bin/sh", "-c", "exec " + command}, log) {}
    bool Started() const { return Process.Started(); }
    // Its exit status within `seconds`, else -1 (and it is ended).
    int Wait(double seconds) { return Process.Wait(seconds); }
    std::string Output() const { return Process.Log(); }

private:
    TServerProcess Process;
};

class ReadmeExamples : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.Ready()) << Folder.Problem();
        Blocks = ExampleBlocks(Readme());
    }
    // The README's board warnings (a value the library cannot read) are
    // "tmSDK: <its tmSDK.ini>: line N: ..." lines.
    void ExpectNoBoardWarnings(const std::string& said) {
        EXPECT_EQ(said.find("tmSDK: " + Folder.ProgramDir() + "/tmSDK.ini:"), std::string::npos) << said;
    }
    // No file the examples did not ask for: the program's current folder
    // stays empty, and no name anywhere holds a piece of a comment.
    void ExpectNoStrayFiles() {
        EXPECT_TRUE(ListTree(Folder.CurrentDir()).empty());
        for (const auto& entry : fs::recursive_directory_iterator(Folder.Root()))
            EXPECT_EQ(entry.path().filename().string().find(';'), std::string::npos) << entry.path();
    }

    TProgramFolder Folder;  // first: removed after everything running in it
    std::vector<TExampleBlock> Blocks;
};

TEST_F(ReadmeExamples, NoIniExampleCarriesACommentAfterAValue) {
    std::vector<std::string> pages = {"README.md"};
    for (const auto& entry : fs::directory_iterator(std::string(TALVANE_SOURCE_DIR) + "/docs"))
        if (entry.path().extension() == ".md") pages.push_back("docs/" + entry.path().filename().string());
    for (const std::string& page : pages) {
        const auto found = TrailingComments(ReadTextFile(std::string(TALVANE_SOURCE_DIR) + "/" + page));
        for (const std::string& line : found) ADD_FAILURE() << page << " " << line;
    }
}

TEST_F(ReadmeExamples, TheMqttDrivesAndCameraExamplesWorkAsPasted) {
    const TExampleBlock mqtt = FindBlock(Blocks, "[Mqtt]");
    const TExampleBlock drives = FindBlock(Blocks, "[Drives]");
    const TExampleBlock cameras = FindBlock(Blocks, "[board]", "source=rtsp://");
    const auto subscribes = LinesStartingWith(Blocks, "mosquitto_sub ");
    ASSERT_FALSE(mqtt.Lines.empty());
    ASSERT_FALSE(drives.Lines.empty());
    ASSERT_FALSE(cameras.Lines.empty());
    ASSERT_EQ(subscribes.size(), 2u);
    const std::string topic = ValueOf(mqtt.Text(), "Topic");
    const std::string user = ValueOf(mqtt.Text(), "User");
    ASSERT_FALSE(topic.empty());

    // The broker checks the README's user with a password of ours, and lets
    // the README's mosquitto_sub commands (no user) in.
    TMosquittoBroker broker(Folder.Root(), user, Password, /*anonymousToo=*/true);
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    const std::string port = std::to_string(broker.Port());
    TMqttSubscriber subscriber(broker.Port(), topic, user, Password);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));

    std::vector<std::unique_ptr<TShellCommand>> watchers;
    for (size_t i = 0; i < subscribes.size(); ++i) {
        std::string command = subscribes[i];
        const std::string host = "-h broker.example.net";
        ASSERT_NE(command.find(host), std::string::npos) << command;
        command.replace(command.find(host), host.size(), "-h 127.0.0.1 -p " + port);
        ExpectOnlyLocalHosts(command);
        watchers.push_back(std::make_unique<TShellCommand>(
            command, Folder.Root() + "/mosquitto_sub" + std::to_string(i) + ".log"));
        ASSERT_TRUE(watchers.back()->Started());
    }
    // Both watch before the program starts: a probe on the event topic
    // reaches both once their subscriptions stand.
    const std::string probe = "mosquitto_pub -h 127.0.0.1 -p " + port + " -t '" + topic + "/event' -m probe";
    ASSERT_TRUE(WaitUntil(
        [&] {
            TShellCommand publish(probe, Folder.Root() + "/mosquitto_pub.log");
            (void)publish.Wait(10);  // a probe that did not arrive is sent again
            for (const auto& watcher : watchers)
                if (watcher->Output().find("probe") == std::string::npos) return false;
            return true;
        },
        30s));

    // The cameras: an RTSP camera, and the clip file at the README's path
    // below the test's folder. v4l2:/dev/video0 stays as written.
    const int cameraPort = FreePort(false);
    TServerProcess camera({"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(cameraPort), "smpte", "120"},
                          Folder.Root() + "/rtsp.log");
    ASSERT_TRUE(camera.Started());
    const std::string clip = Folder.Root() + ValueOf(cameras.Text(), "source", "/");
    fs::create_directories(fs::path(clip).parent_path());
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-c:v", "mpeg4", clip},
                          Folder.Root() + "/ffmpeg.log"));

    std::string config = drives.Text() + "\n" + mqtt.Text();
    config = ReplaceValue(config, "Host", "127.0.0.1");
    config = ReplaceValue(config, "Port", port);
    config = ReplaceValue(config, "Password", Password);
    config = MovePathsBelow(config, Folder.Root());
    ExpectOnlyLocalHosts(config);
    std::string boards = ReplaceRtspServer(cameras.Text(), "127.0.0.1:" + std::to_string(cameraPort) + "/cam");
    boards = MovePathsBelow(boards, Folder.Root());
    ExpectOnlyLocalHosts(boards);
    // The drives' disks are there.
    const std::string diskD = ValueOf(config, "D");
    const std::string diskE = ValueOf(config, "E");
    fs::create_directories(diskD);
    fs::create_directories(diskE);
    WriteTextFile(Folder.ProgramDir() + "/Config.ini", config);
    ::chmod((Folder.ProgramDir() + "/Config.ini").c_str(), 0600);
    WriteTextFile(Folder.ProgramDir() + "/tmSDK.ini", boards);
    ::chmod((Folder.ProgramDir() + "/tmSDK.ini").c_str(), 0600);  // as the README says

    TProgramRun run(Folder, {"--headless", "--run-seconds=10", "--status-seconds=5"});
    ASSERT_TRUE(run.Started());
    const auto status = run.WaitExit(90s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    const std::string said = run.Output() + run.Errors();
    EXPECT_EQ(said.find(Password), std::string::npos) << "the password is in the output";
    EXPECT_EQ(said.find("[Mqtt]"), std::string::npos) << "a value of the example was refused\n" << said;

    // MQTT: to the port and topic the example names, events read back.
    EXPECT_NE(said.find("connected to 127.0.0.1:" + port + ", topic " + topic), std::string::npos) << said;
    const std::string stopped = "\"kind\":\"program_stopped\"";
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto events = subscriber.PayloadsOn(topic + "/event");
            return !events.empty() && events.back().find(stopped) != std::string::npos &&
                   watchers[0]->Output().find(stopped) != std::string::npos &&
                   watchers[1]->Output().find(stopped) != std::string::npos;
        },
        30s))
        << watchers[0]->Output() << watchers[1]->Output();
    // Watch one recorder (its events, online, health), or all of them (events).
    const std::string one = watchers[0]->Output();
    const std::string all = watchers[1]->Output();
    for (const std::string kind : {"program_started", "recording_started", "program_stopped"}) {
        EXPECT_NE(one.find(topic + "/event {\"time\":"), std::string::npos) << one;
        EXPECT_NE(one.find("\"kind\":\"" + kind + "\""), std::string::npos) << kind << "\n" << one;
        EXPECT_NE(all.find("\"kind\":\"" + kind + "\""), std::string::npos) << kind << "\n" << all;
    }
    EXPECT_NE(one.find(topic + "/online 1"), std::string::npos) << one;
    EXPECT_NE(one.find(topic + "/channel/4 {"), std::string::npos) << one;
    EXPECT_EQ(all.find("/online"), std::string::npos) << all;
    // Probes are sent until both watchers have one: count only the events.
    EXPECT_EQ(CountOf(all, topic + "/event {"), CountOf(one, topic + "/event {")) << all;

    // The cameras: every channel got what its comment says, with every
    // value read.
    ExpectNoBoardWarnings(said);
    const std::string rtsp = "tmSDK: channel 0: camera rtsp://…@127.0.0.1:" + std::to_string(cameraPort) + "/cam: ";
    EXPECT_NE(said.find(rtsp + "picture 640x480"), std::string::npos) << said;
    EXPECT_EQ(said.find(rtsp + "no signal"), std::string::npos) << said;
    if (!fs::exists("/dev/video0")) {
        EXPECT_NE(said.find("tmSDK: channel 1: camera v4l2:/dev/video0: no signal"), std::string::npos) << said;
    }
    const std::string file = "tmSDK: channel 2: camera " + clip + ": ";
    EXPECT_NE(said.find(file + "picture 320x240"), std::string::npos) << said;
    EXPECT_EQ(said.find(file + "end of the file"), std::string::npos) << "loop=1 plays it again\n" << said;
    EXPECT_EQ(said.find(file + "no signal"), std::string::npos) << said;
    EXPECT_EQ(said.find("tmSDK: channel 3:"), std::string::npos) << "channel 3 is the drawn scene\n" << said;

    // The drives: recordings land on D's folder, as the README lays them out.
    const auto files = ListRecordings('D', diskD);
    for (int channel = 0; channel < 4; ++channel) {
        const auto own = OfChannel(files, channel);
        ASSERT_FALSE(own.empty()) << "channel " << channel + 1;
        EXPECT_EQ(own.front().Problem, "") << own.front().Relative;
        EXPECT_EQ(own.front().Mode, "CC");
    }
    EXPECT_TRUE(fs::exists(diskD + "/.talvane-drive"));
    EXPECT_TRUE(ListRecordings('E', diskE).empty());
    ExpectNoStrayFiles();
}

TEST_F(ReadmeExamples, TheBoardSettingsExampleIsReadWholeAndMakesNoStrayFile) {
    const TExampleBlock settings = FindBlock(Blocks, "[board]", "counters_file=");
    ASSERT_FALSE(settings.Lines.empty());
    WriteTextFile(Folder.ProgramDir() + "/tmSDK.ini", settings.Text());
    const std::string drive = Folder.Drive('D');
    WriteTextFile(Folder.ProgramDir() + "/Config.ini", "[Drives]\nD=" + drive + "\n");

    TProgramRun run(Folder, {"--headless", "--run-seconds=4", "--status-seconds=5"});
    ASSERT_TRUE(run.Started());
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    const std::string said = run.Output() + run.Errors();
    ExpectNoBoardWarnings(said);
    EXPECT_NE(said.find(": " + ValueOf(settings.Text(), "channels") + " 个通道"), std::string::npos) << said;
    const auto files = ListRecordings('D', drive);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_FALSE(OfChannel(files, channel).empty()) << "channel " << channel + 1;
    ExpectNoStrayFiles();
}

}  // namespace
}  // namespace talvane::e2e
