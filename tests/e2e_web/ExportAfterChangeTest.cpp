// Downloads right after the recordings changed, against the real program.
// The program first records channel 1 (1 MB files, switched by size); its
// files are then laid out again, case by case, under a second run that
// records nothing (--no-record) and serves the web. Each case lays out its
// files, waits until the service's timeline shows them, changes them as the
// recorder and the cleanup do (the file being written grown to its end, the
// next one added, files removed) and asks for the download at once. The
// download holds exactly the frames of the files there at that moment
// (ffprobe counts them) and plays for their length, or is a clear 404 when
// none is left; never a short file, and never a 200 that breaks off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e/Recordings.h"
#include "tests/e2e_rtsp/TClientRun.h"
#include "tests/e2e_web/TWebRecorder.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string Password = "Exp0rt-Web-Pa55";
constexpr int FramesPerSecond = 25;

std::string LocalText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

struct TProbed {
    int Frames = -1;
    double Seconds = -1;
    std::string Text;  // what ffprobe said
};

// The video frames of a file and its length, by ffprobe.
TProbed Probe(const std::string& root, const std::string& path) {
    TClientRun probe({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                      "stream=nb_read_packets:format=duration", "-of", "default=nw=1", path},
                     root);
    probe.ExitCode(60s);
    TProbed probed;
    probed.Text = probe.Output() + probe.Errors();
    std::istringstream lines(probe.Output());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("nb_read_packets=", 0) == 0) probed.Frames = std::atoi(line.c_str() + 16);
        if (line.rfind("duration=", 0) == 0) probed.Seconds = std::atof(line.c_str() + 9);
    }
    return probed;
}

// How a recorded file lies in the tree before the change.
enum class TLaid {
    Whole,
    // The recorder still writes it: its first half (up to a pack), held
    // under the recorder's lock; the change writes the rest and lets go.
    Growing,
};

// The drive's DVRDAT tree, laid out from the recorded files.
class TTree {
public:
    TTree(std::string drive, std::vector<std::string> relative, std::vector<std::string> bytes)
        : Drive(std::move(drive)), Relative(std::move(relative)), Bytes(std::move(bytes)) {}
    ~TTree() { Clear(); }

    void Clear() {
        for (auto& [file, fd] : Writers) ::close(fd);
        Writers.clear();
        std::error_code error;
        fs::remove_all(Drive + "/DVRDAT", error);
    }

    // Written as the recorder writes: made new, under an exclusive lock
    // while it is written.
    void Lay(size_t file, TLaid how) {
        const std::string path = PathOf(file);
        fs::create_directories(fs::path(path).parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const std::string& bytes = Bytes[file];
        size_t length = bytes.size();
        if (how == TLaid::Growing) {
            length = bytes.find(std::string("\x00\x00\x01\xBA", 4), bytes.size() / 2);
            ASSERT_NE(length, std::string::npos);
        }
        ASSERT_EQ(::write(fd, bytes.data(), length), ssize_t(length));
        if (how == TLaid::Growing) {
            Writers[file] = fd;
            Written[file] = length;
        } else {
            ::close(fd);
        }
    }

    // The rest of a growing file, and the recorder lets go of it.
    void Finish(size_t file) {
        const int fd = Writers.at(file);
        const std::string& bytes = Bytes[file];
        const size_t from = Written.at(file);
        ASSERT_EQ(::write(fd, bytes.data() + from, bytes.size() - from), ssize_t(bytes.size() - from));
        ::close(fd);
        Writers.erase(file);
    }

    bool Growing(size_t file) const { return Writers.count(file) != 0; }

    void Remove(size_t file) {
        if (Writers.count(file)) {
            ::close(Writers[file]);
            Writers.erase(file);
        }
        ASSERT_TRUE(fs::remove(PathOf(file))) << PathOf(file);
    }

private:
    std::string PathOf(size_t file) const { return Drive + "/" + Relative[file]; }

    const std::string Drive;
    const std::vector<std::string> Relative;
    const std::vector<std::string> Bytes;
    std::map<size_t, int> Writers;
    std::map<size_t, size_t> Written;
};

struct TCase {
    const char* Name;
    std::map<size_t, TLaid> Before;  // laid out, and shown by the timeline, first
    std::set<size_t> After;          // right before the download (all whole); none: 404
};

TEST(WebExport, TheDownloadHoldsTheRecordingsAsTheyAreWhenAsked) {
    TIniText config;
    config.Set("Config", "CheckDspStatus", 0);
    // 704 x 288 at quantiser 2: about 300 KB/s, a 1 MB file every three or
    // four seconds.
    config.Set("0", "MaxFileSize", 1).Set("0", "StreamFormat", 2).Set("0", "QuantLevel", 2);
    TWebRecorder recorder(1, config);
    ASSERT_TRUE(recorder.folder.Ready()) << recorder.folder.Problem();
    ASSERT_EQ(recorder.AddUser("alice", Password, "1"), 0);
    const std::vector<std::string> alice{"-u", "alice:" + Password};

    // The recording, then its files kept aside.
    const std::time_t recordFrom = std::time(nullptr) - 2;
    {
        TProgramRun run(recorder.folder, {"--headless", "--run-seconds=18", "--status-seconds=600"});
        ASSERT_TRUE(run.Started());
        const auto status = run.WaitExit(120s);
        ASSERT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
    }
    const std::time_t recordTo = std::time(nullptr) + 2;
    const std::string drive = recorder.folder.Drive('D');
    const std::vector<TRecordingFile> files = OfChannel(ListRecordings('D', drive), 0);
    ASSERT_GE(files.size(), 4u) << "files switched by size";
    std::vector<std::string> relative, bytes;
    std::vector<int> frames;
    std::set<std::string> days;
    for (const TRecordingFile& file : files) {
        ASSERT_EQ(file.Problem, "") << file.HostPath;
        relative.push_back(file.Relative);
        bytes.push_back(ReadTextFile(file.HostPath));
        const TProbed probed = Probe(recorder.folder.Root(), file.HostPath);
        ASSERT_GT(probed.Frames, 0) << file.HostPath << ": " << probed.Text;
        frames.push_back(probed.Frames);
        days.insert(file.Day);
    }
    TTree tree(drive, relative, bytes);
    tree.Clear();

    recorder.Start({"--no-record"});
    // The stretches the service's timeline shows for channel 1.
    auto shown = [&] {
        size_t stretches = 0;
        for (const std::string& day : days) {
            const THttpAnswer answer = recorder.Get("/api/recordings?channel=1&day=" + day, alice);
            if (answer.Status != 200) return size_t(-1);
            for (size_t at = answer.Body.find("\"start_ms\""); at != std::string::npos;
                 at = answer.Body.find("\"start_ms\"", at + 1))
                ++stretches;
        }
        return stretches;
    };
    const std::string exportPath =
        "/api/export?channel=1&from=" + LocalText(recordFrom) + "&to=" + LocalText(recordTo);

    const TCase cases[] = {
        {"the file being written grows to its end and the next one is added",
         {{0, TLaid::Whole}, {1, TLaid::Growing}}, {0, 1, 2}},
        {"a file in the middle is removed", {{0, TLaid::Whole}, {1, TLaid::Whole}, {2, TLaid::Whole}, {3, TLaid::Whole}},
         {0, 2, 3}},
        {"the first file is removed", {{0, TLaid::Whole}, {2, TLaid::Whole}, {3, TLaid::Whole}}, {2, 3}},
        {"every file of the range is removed", {{2, TLaid::Whole}, {3, TLaid::Whole}}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        tree.Clear();
        ASSERT_TRUE(WaitUntil([&] { return shown() == 0; }, 30s));
        for (const auto& [file, how] : c.Before) tree.Lay(file, how);
        ASSERT_TRUE(WaitUntil([&] { return shown() == c.Before.size(); }, 30s)) << shown();

        // The change, and the download at once.
        for (const auto& [file, how] : c.Before) {
            if (!c.After.count(file)) tree.Remove(file);
            else if (tree.Growing(file)) tree.Finish(file);
        }
        for (size_t file : c.After)
            if (!c.Before.count(file)) tree.Lay(file, TLaid::Whole);
        const THttpAnswer answer = recorder.Get(exportPath, alice);

        if (c.After.empty()) {
            EXPECT_EQ(answer.Status, 404) << answer.Body << answer.Errors;
            EXPECT_NE(answer.Body.find("没有录像"), std::string::npos) << answer.Body;
            continue;
        }
        ASSERT_EQ(answer.Status, 200) << answer.Body << answer.Errors;
        EXPECT_EQ(answer.Errors, "") << "the download broke off after " << answer.Body.size() << " bytes";
        const std::string saved = recorder.Scratch("export.MPG");
        WriteTextFile(saved, answer.Body);
        const TProbed probed = Probe(recorder.folder.Root(), saved);
        int expected = 0;
        for (size_t file : c.After) expected += frames[file];
        EXPECT_EQ(probed.Frames, expected) << answer.Body.size() << " bytes; " << probed.Text;
        // Gaps left out: it plays for the length of its frames.
        EXPECT_NEAR(probed.Seconds, double(expected) / FramesPerSecond, 0.2) << probed.Text;
    }
    recorder.Stop();
}

}  // namespace
}  // namespace talvane::e2e
