// Start-up time to the first live picture: from the moment the process is
// started to the first preview picture painted in the main window, with the
// real window (TFrmMain) on the simulated boards (libtmSDK.so loaded by
// path), offscreen Qt.
//
//   bench_startup [runs] [channels]      (defaults: 5 runs, 4 channels)
//
// The program starts itself once per run as a child ("--child <folder>") in
// a fresh folder holding Config.ini (with a [Drives] section) and the boards'
// tmSDK.ini, so every run pays what a real start pays: loading the Qt and
// board libraries, fonts, the configuration, the boards, the previews. The
// parent takes CLOCK_MONOTONIC just before posix_spawn; the child reports
// the same clock at each milestone on its standard output:
//
//   main     main() entered (dynamic loading and static set-up done)
//   qapp     QApplication constructed, fonts and drive map ready
//   window   TFrmMain constructed: configuration, boards, previews started
//   shown    show() returned
//   picture  the first board picture painted by the pane window
//
// The first picture is seen from outside the window: an event filter on the
// pane window notices each repaint and, once that repaint is over, reads the
// preview surface's count of pictures painted. Message boxes go to standard
// error (the default handler), so nothing waits for a click.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window/TFrmMain.h"
#include "capture/TTmSdk.h"
#include "platform/DriveMap.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/Fonts.h"
#include "ui/TVideoWindow.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace talvane;

constexpr int ChildTimeoutMs = 30000;
const char* const Milestones[] = {"main", "qapp", "window", "shown", "picture"};

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// ---- the child: one start of the window ----------------------------------

// Notices the pane window's repaints; after each one (a zero timer runs once
// the repaint and the flush it belongs to are over) it asks the preview
// surface whether a picture has been painted.
class TFirstPictureWatch : public QObject {
public:
    TFirstPictureWatch(TVideoWindow* window, std::function<void()> onFirst)
        : Window(window), OnFirst(std::move(onFirst)) {
        Window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == Window && event->type() == QEvent::Paint && !Seen) {
            QTimer::singleShot(0, this, [this] {
                if (Seen || Window->PreviewCounters().Painted == 0) return;
                Seen = true;
                OnFirst();
            });
        }
        return false;
    }

private:
    TVideoWindow* Window;
    std::function<void()> OnFirst;
    bool Seen = false;
};

int RunChild(int argc, char** argv, int64_t mainNs) {
    const std::string root = argv[2];
    SetProgramFolder(root + "/prog/");
    std::vector<std::pair<const char*, int64_t>> times{{"main", mainNs}};

    QApplication app(argc, argv);
    InstallFontSubstitutions();
    LoadDriveMap();
    times.emplace_back("qapp", MonotonicNs());

    int result = 1;
    {
        TTmSdk sdk(TALVANE_SIM_LIBRARY);
        if (!sdk.LoadSdk()) {
            std::fprintf(stderr, "bench_startup: cannot load %s\n", TALVANE_SIM_LIBRARY);
            return 1;
        }
        {
            TFrmMain window(sdk);
            times.emplace_back("window", MonotonicNs());
            // exit(), not quit(): quit() would first close every window, and
            // closing the main window asks whether to shut the system down.
            TFirstPictureWatch watch(window.VideoWin, [&] {
                times.emplace_back("picture", MonotonicNs());
                result = 0;
                QCoreApplication::exit(0);
            });
            QTimer::singleShot(ChildTimeoutMs - 5000, &app, [&] {
                std::fprintf(stderr, "bench_startup: no picture painted (%llu handed over)\n",
                             static_cast<unsigned long long>(window.VideoWin->PreviewCounters().Presented));
                QCoreApplication::exit(0);
            });
            window.show();
            times.emplace_back("shown", MonotonicNs());
            app.exec();
        }  // the window shuts the boards down before the library goes
        sdk.FreeSdk();
    }
    for (const auto& [name, ns] : times) std::printf("%s %lld\n", name, static_cast<long long>(ns));
    std::fflush(stdout);
    return result;
}

// ---- the parent: runs, medians ----------------------------------------------

struct TFolder {
    TFolder() {
        char pattern[] = "/tmp/talvane-startup-XXXXXX";
        if (mkdtemp(pattern)) Path = pattern;
    }
    ~TFolder() {
        std::error_code ignored;
        if (!Path.empty()) fs::remove_all(Path, ignored);
    }
    std::string Path;
};

// Milestone -> milliseconds after the spawn; nothing when the child failed.
std::optional<std::map<std::string, double>> RunOnce(int channels) {
    TFolder folder;
    if (folder.Path.empty()) return std::nullopt;
    fs::create_directories(folder.Path + "/prog");
    fs::create_directories(folder.Path + "/D");
    std::ofstream(folder.Path + "/prog/Config.ini") << "[Drives]\nD=" << folder.Path << "/D\n";
    const std::string boards = folder.Path + "/tmSDK.ini";
    std::ofstream(boards) << "[board]\nchannels=" << channels << "\n";
    setenv("TALVANE_SIM_CONFIG", boards.c_str(), 1);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string childFlag = "--child";
    std::vector<char*> args{self.data(), childFlag.data(), folder.Path.data(), nullptr};

    const int64_t spawnNs = MonotonicNs();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        std::fprintf(stderr, "bench_startup: cannot start %s: %s\n", self.c_str(), std::strerror(spawned));
        return std::nullopt;
    }

    std::string text;
    const int64_t deadline = spawnNs + int64_t{ChildTimeoutMs} * 1000000;
    bool timedOut = false;
    for (;;) {
        const int64_t leftMs = (deadline - MonotonicNs()) / 1000000;
        if (leftMs <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{out[0], POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(leftMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    close(out[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

    std::map<std::string, double> ms;
    std::istringstream lines(text);
    std::string name;
    long long ns = 0;
    while (lines >> name >> ns) ms[name] = static_cast<double>(ns - spawnNs) / 1e6;
    for (const char* milestone : Milestones)
        if (!ms.count(milestone)) return std::nullopt;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mainNs = MonotonicNs();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv, mainNs);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int channels = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 16) : 4;
    std::printf("start-up to the first live picture: %d simulated channels, QT_QPA_PLATFORM=%s, %d runs\n",
                channels, qgetenv("QT_QPA_PLATFORM").constData(), runs);
    std::printf("milliseconds after the spawn:  main()  QApplication  window created  shown  first picture\n");

    std::map<std::string, std::vector<double>> all;
    int failed = 0;
    for (int run = 1; run <= runs; ++run) {
        const auto ms = RunOnce(channels);
        if (!ms) {
            std::printf("  run %d: failed\n", run);
            ++failed;
            continue;
        }
        std::printf("  run %d: %21.1f %13.1f %15.1f %6.1f %14.1f\n", run, ms->at("main"), ms->at("qapp"),
                    ms->at("window"), ms->at("shown"), ms->at("picture"));
        for (const auto& [name, value] : *ms) all[name].push_back(value);
    }
    if (all.empty()) return 1;
    auto statistic = [&](const char* name, char which) {
        auto values = all[name];
        std::sort(values.begin(), values.end());
        if (which == 'l') return values.front();
        if (which == 'h') return values.back();
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    for (const char which : {'m', 'l', 'h'}) {
        std::printf("  %-6s %21.1f %13.1f %15.1f %6.1f %14.1f\n",
                    which == 'm' ? "median" : which == 'l' ? "min" : "max", statistic("main", which),
                    statistic("qapp", which), statistic("window", which), statistic("shown", which),
                    statistic("picture", which));
    }
    std::printf("first live picture: median %.0f ms (min %.0f, max %.0f)%s\n", statistic("picture", 'm'),
                statistic("picture", 'l'), statistic("picture", 'h'),
                failed ? " — some runs failed" : "");
    return failed ? 1 : 0;
}
