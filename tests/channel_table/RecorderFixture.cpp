/*
 * Builds the ground every recorder test stands on. SetUp makes a fresh temporary root with drives
 * D, E and F mapped to subfolders, each reporting 5000 free megabytes, resets GlobalConfig with
 * the motion quarters, and sets a record clock that ticks from the current local time. SetUp must
 * run before any helper, since Table, the drive map and the clock all come from it. TearDown
 * undoes them in reverse: it finishes each channel's file under its lock while the table still
 * exists, and waits for the file manager thread before the folders are removed. The two clocks
 * share one mutex-guarded counter and frozen time, so SetFrozenTime changes every later
 * FrozenClock reading on any thread.
 */
#include "RecorderFixture.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "app/channel_table/ChannelStartup.h"
#include "app/channel_table/RecordFiles.h"
#include "config/Config.h"
#include "platform/DriveIdentity.h"
#include "platform/DriveMap.h"
#include "storage/TFileManagerThread.h"

namespace talvane::test {
namespace {

// Guards ClockSeconds and FrozenTime, because board threads read the record clock while the test
// thread sets it.
std::mutex ClockMutex;
// The next second TickingClock hands out; SetUp seeds it with the real current time.
std::time_t ClockSeconds = 0;
std::tm FrozenTime{};

// localtime_r writes into the caller's struct, so concurrent clock readers never share the static
// buffer that localtime uses.
std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// The four quarters of a CIF picture, as LoadConfig sets them.
void SetMotionQuarters(TConfig& config) {
    for (auto& dsp : config.Dsp) {
        dsp.MotionRect = {TMRect{0, 0, 176, 144}, TMRect{176, 0, 351, 144},
                          TMRect{0, 144, 176, 287}, TMRect{176, 144, 351, 287}};
    }
}

}  // namespace

std::tm TickingClock() {
    std::lock_guard lock(ClockMutex);
    // Post-increment: readings that start at second 100 give 100, then 101, so consecutive files
    // never get the same name.
    return LocalTime(ClockSeconds++);
}

std::tm FrozenClock() {
    std::lock_guard lock(ClockMutex);
    return FrozenTime;
}

void SetFrozenTime(const std::tm& when) {
    std::lock_guard lock(ClockMutex);
    FrozenTime = when;
}

void RecorderTest::SetUp() {
    // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable and Root is
    // read from it after the call.
    char pattern[] = "/tmp/talvane-rec-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;

    // The path lies under Root, so removing Root in TearDown removes the file as well.
    SetDriveIdentityMemory((Root / "DriveIdentity.txt").string());
    TDriveMap map;
    for (char letter : {'D', 'E', 'F'}) {
        std::filesystem::create_directories(Root / std::string(1, letter));
        map.Set(letter, (Root / std::string(1, letter)).string());
    }
    SetDriveMap(map);
    // Drops overrides left by an earlier test before each drive is given 5000 MB, well above the
    // 800 MB level at which the drive tests switch.
    ClearDriveSpaceOverrides();
    for (char letter : {'D', 'E', 'F'}) SetFreeMB(letter, 5000);

    {
        // Takes the same exclusive lock as EditConfig, so no reader sees a half-reset config.
        std::unique_lock lock(ConfigWriteLock());
        GlobalConfig = TConfig{};
        SetMotionQuarters(GlobalConfig);
    }
    {
        std::lock_guard lock(ClockMutex);
        // Both clocks start at the same real time, so day folders are today's whichever clock a
        // test switches to.
        ClockSeconds = std::time(nullptr);
        FrozenTime = LocalTime(ClockSeconds);
    }
    SetRecordClock(&TickingClock);

    Table = std::make_unique<TChannelTable>(Sdk, Port);
    // Logs each sleep in the board's call log instead of waiting, so tests run fast and can check
    // pauses in order with the board calls.
    Table->Sleep = [this](std::chrono::milliseconds span) {
        Board.Note("Sleep", {static_cast<int64_t>(span.count())});
    };
    // Stopping all previews from the window stops the preview of each opened channel on the fake
    // SDK, one logged call per channel.
    Port.OnStopAllPreviews = [this] {
        for (int32_t channel = 0; channel < Table->ChannelCount; ++channel) {
            Sdk.MP4Sys_StopVideoPreview(Table->ChannelHandle[channel]);
        }
    };
}

void RecorderTest::TearDown() {
    // Nothing may call into the table once it is gone.
    Board.StopAllDelivery();
    // Cleared only after delivery stops, so no callback can reach the table while it is being
    // destroyed.
    Board.OnCall = nullptr;
    for (auto& channel : Table->Channel) {
        std::lock_guard lock(channel.Lock);
        // Closes out each channel's file under its lock while the table still exists.
        FinishRecordFile(channel);
    }
    Table.reset();
    // Waits up to five seconds for queued file work, so that remove_all does not race the file
    // manager thread.
    TFileManagerThread::WaitForIdle(std::chrono::seconds(5));
    SetRecordClock(nullptr);
    ClearDriveSpaceOverrides();
    SetDriveMap(TDriveMap{});
    SetDriveIdentityMemory("");
    // remove_all reports failure through this code instead of throwing, so a leftover file cannot
    // fail TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
}

void RecorderTest::OpenBoards(int32_t channels) {
    Board.TotalDSPs = channels;
    // The board reports `channels` DSPs to StartBoards; clearing the log afterwards leaves only
    // the calls the test itself causes.
    StartBoards(*Table);
    Board.ClearCalls();
}

void RecorderTest::EditConfig(const std::function<void(TConfig&)>& edit) {
    std::unique_lock lock(ConfigWriteLock());
    edit(GlobalConfig);
}

void RecorderTest::SetFreeMB(char letter, int64_t megabytes) {
    SetDriveFreeMBOverride(letter, megabytes);
}

std::filesystem::path RecorderTest::DriveFolder(char letter) const {
    return Root / std::string(1, letter);
}

// Returns an empty path when HostPath finds no host folder for windowsPath.
std::filesystem::path RecorderTest::HostOf(const std::string& windowsPath) const {
    auto host = HostPath(windowsPath);
    return host ? std::filesystem::path(*host) : std::filesystem::path();
}

std::vector<std::filesystem::path> RecorderTest::RecordingFiles(char letter) const {
    std::vector<std::filesystem::path> files;
    const auto top = DriveFolder(letter) / "DVRDAT";
    std::error_code error;
    // A drive that has never recorded has no DVRDAT folder; an empty list is returned instead of
    // letting the iterator throw.
    if (!std::filesystem::exists(top, error)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Sorting by full path gives the tests a fixed order to index into.
    std::sort(files.begin(), files.end());
    return files;
}

// D's files first, then E's, then F's, each sorted as RecordingFiles returns them.
std::vector<std::filesystem::path> RecorderTest::AllRecordingFiles() const {
    std::vector<std::filesystem::path> files;
    for (char letter : {'D', 'E', 'F'}) {
        auto found = RecordingFiles(letter);
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

std::vector<uint8_t> RecorderTest::ReadAll(const std::filesystem::path& path) {
    // Opening at the end makes tellg give the size. A missing file gives an empty vector, and the
    // zero-byte read then does nothing.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

bool RecorderTest::EndsWithEndMark(const std::vector<uint8_t>& bytes) {
    // The end mark is the final four bytes 2, 0, 0, 0; input shorter than four bytes never
    // matches.
    return bytes.size() >= 4 && bytes[bytes.size() - 4] == 2 && bytes[bytes.size() - 3] == 0 &&
           bytes[bytes.size() - 2] == 0 && bytes[bytes.size() - 1] == 0;
}

// The count includes ".", ".." and the descriptor opendir itself holds, so only counts taken the
// same way should be compared.
int RecorderTest::OpenFdCount() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder)) ++count;
        closedir(folder);
    }
    return count;
}

// Reads under the channel lock, so the read does not race a board thread writing the same field.
int RecorderTest::FileHandleOf(int32_t channel) {
    std::lock_guard lock(Table->Channel[channel].Lock);
    return Table->Channel[channel].FileHandle;
}

uint64_t RecorderTest::FileBytesOf(int32_t channel) {
    std::lock_guard lock(Table->Channel[channel].Lock);
    return Table->Channel[channel].FileBytes;
}

int32_t RecorderTest::HeaderLengthOf(int32_t channel) {
    std::lock_guard lock(Table->Channel[channel].Lock);
    return Table->Channel[channel].HeaderLength;
}

}  // namespace talvane::test
