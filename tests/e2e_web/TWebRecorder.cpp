/*
 * Prepares a program folder whose config puts drive D inside it, puts the service and web ports on
 * free loopback ports and sets a key frame interval for each channel. It then drives the program:
 * Start launches it and waits for its web status line, and Stop ends it with SIGTERM, so Start
 * must come first. Get and Fetch run curl, then gather the status, headers, body and curl's errors
 * from its output and files.
 */
#include "tests/e2e_web/TWebRecorder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tests/e2e_rtsp/TClientRun.h"

namespace talvane::e2e {

using namespace std::chrono_literals;

// Headers holds every line curl wrote, so the first line whose name matches wins.
std::string THttpAnswer::Header(const std::string& name) const {
    std::istringstream lines(Headers);
    std::string line;
    std::string lowerName = name;
    std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), ::tolower);
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        if (key != lowerName) continue;
        // Leading spaces and trailing CR and LF are trimmed; other whitespace is kept.
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        return value;
    }
    return {};
}

// Port is set first from a free port so the config can name it as WebPort; ServicePort takes a
// second free port.
TWebRecorder::TWebRecorder(int channels, TIniText config, bool webEnabled, TIniText boards) : Port(FreeLoopbackPort()) {
    config.Set("Drives", "D", folder.Drive('D'));
    config.Set("Network", "ServicePort", FreeLoopbackPort()).Set("Network", "ListenAddress", "127.0.0.1");
    config.Set("Network", "WebEnabled", webEnabled ? 1 : 0).Set("Network", "WebPort", Port);
    // Channel sections are named 0 to channels-1.
    for (int channel = 0; channel < channels; ++channel) config.Set(std::to_string(channel), "KeyFrameIntervals", 25);
    folder.WriteConfig(config);
    folder.WriteBoards(boards.Set("board", "channels", channels).Set("board", "counters_file", folder.CountersFile()));
}

int TWebRecorder::AddUser(const std::string& name, const std::string& password, const std::string& channels) {
    // The password goes to standard input with a newline, as if typed; the result is the exit
    // code, or -1 after a signal or 60 s.
    TClientRun add({folder.Program(), "--user", "add", name, "--channels", channels}, folder.Root(), password + "\n");
    return add.ExitCode(60s);
}

void TWebRecorder::Start(const std::vector<std::string>& options, const TRunOptions& runOptions) {
    std::vector<std::string> arguments{"--headless", "--status-seconds=600"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    run = std::make_unique<TProgramRun>(folder, arguments, runOptions);
    ASSERT_TRUE(run->Started());
    // Any of three lines ends the wait, so Start also returns when the web service is off or
    // failed to start; only the 60 s limit fails the test.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string errors = run->Errors();
        return errors.find("web: listening") != std::string::npos || errors.find("web: off") != std::string::npos ||
               errors.find("web: not started") != std::string::npos;
    }, 60s)) << run->Errors();
}

std::string TWebRecorder::Stop() {
    run->Signal(SIGTERM);
    const auto status = run->WaitExit(60s);
    EXPECT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run->Errors();
    // Output and errors joined, for the caller to search.
    return run->Output() + run->Errors();
}

std::string TWebRecorder::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port) + path;
}

std::string TWebRecorder::Scratch(const std::string& name) const {
    return folder.Root() + "/" + name;
}

THttpAnswer TWebRecorder::Get(const std::string& path, const std::vector<std::string>& arguments) const {
    return Fetch(Url(path), arguments);
}

THttpAnswer TWebRecorder::Fetch(const std::string& url, const std::vector<std::string>& arguments) const {
    static int counter = 0;
    // Numbers the head and body files so requests never read each other's; it is static, so all
    // recorders share it.
    const std::string stem = folder.Root() + "/http" + std::to_string(counter++);
    // The body goes to a file, so -w leaves only the status code on standard output; -s hides
    // progress while -S still reports errors.
    std::vector<std::string> command{"curl", "-s", "-S", "--max-time", "60", "-D", stem + ".head", "-o", stem + ".body",
                                     "-w", "%{http_code}"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(url);
    TClientRun curl(command, folder.Root());
    // The 90 s wait is longer than curl's own 60 s --max-time, so curl normally ends first.
    curl.ExitCode(90s);
    THttpAnswer answer;
    // When curl got no answer it prints 000, which atoi turns into Status 0.
    answer.Status = std::atoi(curl.Output().c_str());
    answer.Errors = curl.Errors();
    answer.Headers = ReadTextFile(stem + ".head");
    answer.Body = ReadTextFile(stem + ".body");
    return answer;
}

}  // namespace talvane::e2e
