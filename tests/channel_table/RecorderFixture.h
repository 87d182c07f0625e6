// The recorder under test: a fake board, a fake window, the channel table,
// and drives D, E and F mapped to real temporary folders with free space the
// test decides.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "support/TFakeBoard.h"
#include "app/channel_table/TChannelTable.h"
#include "app/channel_table/TWindowPort.h"
#include "config/Config.h"

namespace talvane::test {

// The window as the channel table sees it. Every event also goes into the
// fake board's call log ("#SetRecordIndicator", ...), so tests check the
// order of board calls and window events together.
class TFakeWindowPort : public TWindowPort {
public:
    explicit TFakeWindowPort(TFakeBoard& board) : Board(board) {}

    void SetRecordIndicator(int channel, int state) override {
        Board.Note("SetRecordIndicator", {channel, state});
        std::lock_guard lock(Mutex);
        Indicator[channel] = state;
    }
    void EnableRecordIndicator(int channel) override {
        Board.Note("EnableRecordIndicator", {channel});
        std::lock_guard lock(Mutex);
        Enabled.insert(channel);
    }
    void RequestRepaint() override { Repaints += 1; }
    void ShowError(const std::string& text) override {
        Board.Note("ShowError");
        std::lock_guard lock(Mutex);
        Errors.push_back(text);
    }
    void StartChannelPreview(int channel) override {
        Board.Note("StartChannelPreview", {channel});
        if (OnStartChannelPreview) OnStartChannelPreview(channel);
    }
    void StopAllPreviews() override {
        Board.Note("StopAllPreviews");
        if (OnStopAllPreviews) OnStopAllPreviews();
    }
    void SetChkDSPTimerEnabled(bool enabled) override {
        Board.Note("SetChkDSPTimerEnabled", {enabled ? 1 : 0});
        TimerEnabled = enabled;
    }

    std::vector<std::string> ErrorTexts() const {
        std::lock_guard lock(Mutex);
        return Errors;
    }

    std::function<void(int)> OnStartChannelPreview;
    std::function<void()> OnStopAllPreviews;
    std::atomic<int> Repaints{0};
    std::atomic<bool> TimerEnabled{false};
    std::map<int, int> Indicator;
    std::set<int> Enabled;

private:
    TFakeBoard& Board;
    mutable std::mutex Mutex;
    std::vector<std::string> Errors;
};

// Clocks for file names. The default test clock starts at the real local
// time, so day folders are today's (a cleanup pass started by a low drive
// never takes them), and moves one second per reading, so every file of a
// run gets its own name.
std::tm TickingClock();
// The same time on every reading (name clashes within one second).
std::tm FrozenClock();
void SetFrozenTime(const std::tm& when);

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Boards with `channels` channels brought up by StartBoards; the call log
    // is cleared afterwards.
    void OpenBoards(int32_t channels);
    // Changes GlobalConfig as the settings dialog does (exclusive lock).
    void EditConfig(const std::function<void(TConfig&)>& edit);
    // Free megabytes of a drive letter as the recorder will see them.
    void SetFreeMB(char letter, int64_t megabytes);

    // The host folder standing for a drive letter (D, E, F; C when mapped).
    std::filesystem::path DriveFolder(char letter) const;
    std::filesystem::path HostOf(const std::string& windowsPath) const;
    // Every regular file under a drive's DVRDAT folder, sorted by name.
    std::vector<std::filesystem::path> RecordingFiles(char letter) const;
    std::vector<std::filesystem::path> AllRecordingFiles() const;
    static std::vector<uint8_t> ReadAll(const std::filesystem::path& path);
    static bool EndsWithEndMark(const std::vector<uint8_t>& bytes);
    static int OpenFdCount();

    // Snapshot of one channel's guarded fields.
    int FileHandleOf(int32_t channel);
    uint64_t FileBytesOf(int32_t channel);
    int32_t HeaderLengthOf(int32_t channel);

    std::filesystem::path Root;
    TFakeBoard Board;
    TTmSdk Sdk{Board.Functions()};
    TFakeWindowPort Port{Board};
    std::unique_ptr<TChannelTable> Table;
};

}  // namespace talvane::test
