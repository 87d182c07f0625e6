// The real program (headless, simulated boards) with its web service on a
// free loopback port, users made by its own `--user add`, and curl as the
// client.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {

struct THttpAnswer {
    int Status = 0;       // 0: no answer
    std::string Headers;  // as received, lower-cased names kept as sent
    std::string Body;
    std::string Errors;   // curl's own
    // The value of header `name` (case-insensitive); "" when absent.
    std::string Header(const std::string& name) const;
};

class TWebRecorder {
public:
    // `config`: further Config.ini keys; `channels` simulated channels.
    // `boards`: further tmSDK.ini keys.
    explicit TWebRecorder(int channels, TIniText config = {}, bool webEnabled = true, TIniText boards = {});

    int AddUser(const std::string& name, const std::string& password, const std::string& channels);
    // Starts the recorder (with further `options`, "--no-record" say) and
    // waits until the web service says it listens (or why not).
    void Start(const std::vector<std::string>& options = {}, const TRunOptions& run = {});
    // Stops with SIGTERM; the whole output.
    std::string Stop();

    std::string Url(const std::string& path) const;
    // curl with `arguments` before the URL of `path`.
    THttpAnswer Get(const std::string& path, const std::vector<std::string>& arguments = {}) const;
    // The same for a whole URL.
    THttpAnswer Fetch(const std::string& url, const std::vector<std::string>& arguments = {}) const;
    // A file of the test folder for downloads.
    std::string Scratch(const std::string& name) const;

    TProgramFolder folder;
    const int Port;
    std::unique_ptr<TProgramRun> run;
};

}  // namespace talvane::e2e
