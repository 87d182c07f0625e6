// Alarm sounds: WAV files played without blocking the caller.
//
// The settings dialog plays the alarm sound a user picked so they can hear
// it. A sound still playing is never interrupted: a new request that comes
// while one plays is dropped. A file that cannot be found plays the
// desktop's default bell instead. Without an audio device nothing plays and
// nothing waits; no outcome is reported to the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace talvane {

class TSoundPlayer {
public:
    virtual ~TSoundPlayer() = default;
    // Starts playing `path` (a WAV file; a drive path such as "D:\a.wav" or a
    // host path) and returns at once. Called on the UI thread.
    virtual void PlaySoundFile(const std::string& path) = 0;
    // Ends the sound playing now, if any, and returns at once. UI thread.
    virtual void StopSound() {}
};

// The desktop's event-sound service (libcanberra), shared by the whole
// program. Created on first use and kept until the process ends.
TSoundPlayer& DesktopSound();

// Plays nothing and remembers every request, for tests and for running
// without sound.
class TSilentSound : public TSoundPlayer {
public:
    void PlaySoundFile(const std::string& path) override { Requests.push_back(path); }
    void StopSound() override { ++Stops; }
    std::vector<std::string> Requests;
    int Stops = 0;
};

// What makes the sound. Every member is called on the player's worker
// thread, never two at once.
class TSoundBackend {
public:
    virtual ~TSoundBackend() = default;
    // Connects to the sound service; false when there is none. Called once,
    // before the first Play.
    virtual bool Open() = 0;
    // Starts playing `hostFile`, or the default bell when it is empty, and
    // returns at once. True when the sound started: `finished` is then called
    // exactly once, on any thread, when it has ended, failed or been
    // cancelled (at the latest while the backend is destroyed). False when it
    // could not start; `finished` is then never called.
    virtual bool Play(const std::string& hostFile, std::function<void()> finished) = 0;
    // Ends the sound Play started, if it still plays (its `finished` runs).
    virtual void Cancel() {}
};

// libcanberra's context behind TSoundBackend.
std::unique_ptr<TSoundBackend> MakeCanberraBackend();

// Plays through a backend on a worker thread of its own, so a slow or
// missing sound server never holds up the caller; drops a request while a
// sound of its own plays; turns a drive path into a host path and a file
// that cannot be read into the bell.
class TAsyncSoundPlayer : public TSoundPlayer {
public:
    explicit TAsyncSoundPlayer(std::unique_ptr<TSoundBackend> backend);
    // Stops the worker and destroys the backend, cancelling a sound still
    // playing.
    ~TAsyncSoundPlayer() override;

    void PlaySoundFile(const std::string& path) override;
    void StopSound() override;

private:
    void Run(std::stop_token stop);
    bool Start(const std::string& path);  // worker thread

    std::unique_ptr<TSoundBackend> Backend;  // worker thread, then destructor
    enum class TState { Closed, Open, Unavailable } State = TState::Closed;  // worker thread
    std::atomic<bool> Busy{false};  // from a request until its sound has finished
    std::mutex Lock;
    std::condition_variable_any Wake;
    std::optional<std::string> Pending;  // guarded by Lock
    bool CancelWanted = false;           // guarded by Lock
    std::jthread Worker;                 // last: started after, joined before the rest
};

}  // namespace talvane
