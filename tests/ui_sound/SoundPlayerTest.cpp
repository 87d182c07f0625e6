// The alarm sound player's rules, on a scripted backend: one sound at a
// time (a request while one plays is dropped), the bell for a file that
// cannot be found, and silence without a sound service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DriveMap.h"
#include "platform/qt/Sound.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;

// Shared with the test, which outlives the player that owns the backend.
struct TBackendLog {
    std::mutex Lock;
    std::condition_variable Changed;
    int Opens = 0;
    std::vector<std::string> Played;            // "" is the bell
    std::vector<std::function<void()>> Finish;  // of sounds still playing
    bool OpenResult = true;
    bool PlayResult = true;
    int Cancels = 0;

    // Waits until `count` sounds were started; false after a generous bound.
    bool WaitPlayed(size_t count) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 10s, [&] { return Played.size() >= count; });
    }
    bool WaitCancels(int count) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 10s, [&] { return Cancels >= count; });
    }
    bool WaitOpens(int count) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 10s, [&] { return Opens >= count; });
    }
    // Ends the oldest sound still playing, as the sound library would.
    void FinishOldest() {
        std::function<void()> finish;
        {
            std::lock_guard guard(Lock);
            ASSERT_FALSE(Finish.empty());
            finish = std::move(Finish.front());
            Finish.erase(Finish.begin());
        }
        finish();
    }
};

class TScriptedBackend : public TSoundBackend {
public:
    explicit TScriptedBackend(TBackendLog& log) : Log(log) {}
    ~TScriptedBackend() override {
        // As the real service does: destroying cancels what still plays.
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard guard(Log.Lock);
            pending.swap(Log.Finish);
        }
        for (auto& finish : pending) finish();
    }

    bool Open() override {
        std::lock_guard guard(Log.Lock);
        ++Log.Opens;
        Log.Changed.notify_all();
        return Log.OpenResult;
    }

    bool Play(const std::string& hostFile, std::function<void()> finished) override {
        std::lock_guard guard(Log.Lock);
        Log.Played.push_back(hostFile);
        if (Log.PlayResult) Log.Finish.push_back(std::move(finished));
        Log.Changed.notify_all();
        return Log.PlayResult;
    }

    // As the real service does: the playing sound ends, its finish runs.
    void Cancel() override {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard guard(Log.Lock);
            pending.swap(Log.Finish);
            ++Log.Cancels;
            Log.Changed.notify_all();
        }
        for (auto& finish : pending) finish();
    }

private:
    TBackendLog& Log;
};

class TSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = std::filesystem::temp_directory_path() /
                 ("talvane-sound-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
        std::ofstream(Folder / "alarm.wav") << "RIFF";
        std::filesystem::create_directories(Folder / "folder.wav");
        TDriveMap map;
        map.Set('E', Folder.string());
        SetDriveMap(map);
    }
    void TearDown() override {
        SetDriveMap(TDriveMap{});
        std::filesystem::remove_all(Folder);
    }

    std::string HostFile(const char* name) const { return (Folder / name).string(); }

    // Asks for E:\alarm.wav again and again (a request is dropped while the
    // player is busy) until `count` sounds have started, for at most ~10 s.
    void RequestUntilPlayed(TSoundPlayer& player, size_t count) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            player.PlaySoundFile("E:\\alarm.wav");
            std::unique_lock lock(Log.Lock);
            if (Log.Changed.wait_for(lock, 10ms, [&] { return Log.Played.size() >= count; })) return;
        }
    }

    std::filesystem::path Folder;
    TBackendLog Log;
};

TEST_F(TSoundPlayerTest, PlayingSoundIsNotInterruptedAndTheNewOneIsDropped) {
    TAsyncSoundPlayer player(std::make_unique<TScriptedBackend>(Log));
    player.PlaySoundFile(HostFile("alarm.wav"));
    ASSERT_TRUE(Log.WaitPlayed(1));

    player.PlaySoundFile("E:\\dropped.wav");  // the first still plays
    Log.FinishOldest();
    player.PlaySoundFile("E:\\alarm.wav");
    ASSERT_TRUE(Log.WaitPlayed(2));

    std::lock_guard guard(Log.Lock);
    // Had the second request been queued, it would have played before this one.
    EXPECT_EQ(Log.Played, (std::vector<std::string>{HostFile("alarm.wav"), HostFile("alarm.wav")}));
    EXPECT_EQ(Log.Opens, 1);
}

struct TFileCase {
    const char* Name;
    const char* Path;     // "@" stands for the test folder
    const char* Played;   // "" is the bell
};

class TSoundFileTest : public TSoundPlayerTest, public ::testing::WithParamInterface<TFileCase> {};

TEST_P(TSoundFileTest, FileThatCannotBeFoundPlaysTheBell) {
    auto expand = [&](std::string text) {
        if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, Folder.string());
        return text;
    };
    TAsyncSoundPlayer player(std::make_unique<TScriptedBackend>(Log));
    player.PlaySoundFile(expand(GetParam().Path));
    ASSERT_TRUE(Log.WaitPlayed(1));
    std::lock_guard guard(Log.Lock);
    EXPECT_EQ(Log.Played.front(), expand(GetParam().Played));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TSoundFileTest,
    ::testing::Values(TFileCase{"HostFile", "@/alarm.wav", "@/alarm.wav"},
                      TFileCase{"DrivePath", "E:\\alarm.wav", "@/alarm.wav"},
                      TFileCase{"MissingFile", "@/missing.wav", ""},
                      TFileCase{"UnmappedDrive", "Q:\\alarm.wav", ""},
                      TFileCase{"Folder", "@/folder.wav", ""},
                      TFileCase{"EmptyPath", "", ""},
                      TFileCase{"RelativePath", "alarm.wav", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TSoundPlayerTest, WithoutSoundServiceNothingPlaysAndNothingWaits) {
    Log.OpenResult = false;
    TAsyncSoundPlayer player(std::make_unique<TScriptedBackend>(Log));
    player.PlaySoundFile(HostFile("alarm.wav"));
    ASSERT_TRUE(Log.WaitOpens(1));
    // Each request ends at once, so the next one is taken (and refused) too.
    for (int i = 0; i < 20; ++i) player.PlaySoundFile(HostFile("alarm.wav"));
    std::lock_guard guard(Log.Lock);
    EXPECT_TRUE(Log.Played.empty());
    EXPECT_EQ(Log.Opens, 1);  // not asked again
}

TEST_F(TSoundPlayerTest, SoundThatFailsToStartLeavesRoomForTheNext) {
    Log.PlayResult = false;
    TAsyncSoundPlayer player(std::make_unique<TScriptedBackend>(Log));
    player.PlaySoundFile(HostFile("alarm.wav"));
    ASSERT_TRUE(Log.WaitPlayed(1));
    {
        std::lock_guard guard(Log.Lock);
        Log.PlayResult = true;
    }
    // The failed start frees the player on the worker; retry until taken.
    RequestUntilPlayed(player, 2);
    std::lock_guard guard(Log.Lock);
    ASSERT_EQ(Log.Played.size(), 2u);
}

TEST_F(TSoundPlayerTest, StopEndsThePlayingSoundAndTheNextRequestPlays) {
    TAsyncSoundPlayer player(std::make_unique<TScriptedBackend>(Log));
    player.PlaySoundFile(HostFile("alarm.wav"));
    ASSERT_TRUE(Log.WaitPlayed(1));
    player.StopSound();
    ASSERT_TRUE(Log.WaitCancels(1));
    // Free again at once: without the stop this request would be dropped.
    RequestUntilPlayed(player, 2);
    std::lock_guard guard(Log.Lock);
    EXPECT_EQ(Log.Played.size(), 2u);
    EXPECT_EQ(Log.Finish.size(), 1u) << "only the second sound still plays";
}

TEST_F(TSoundPlayerTest, DestroyedWhileASoundPlays) {
    {
        TAsyncSoundPlayer player(std::make_unique<TScriptedBackend>(Log));
        player.PlaySoundFile(HostFile("alarm.wav"));
        ASSERT_TRUE(Log.WaitPlayed(1));
    }  // the backend cancels the sound into a player still whole
    std::lock_guard guard(Log.Lock);
    EXPECT_TRUE(Log.Finish.empty());
}

}  // namespace
}  // namespace talvane
