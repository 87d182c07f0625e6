// Alarm sounds: WAV files played without blocking the caller.
//
// The settings dialog plays the alarm sound a user picked so they can hear
// it. A sound still playing is never interrupted: a new request that comes
// while one plays is dropped. A file that cannot be found plays the
// desktop's default bell instead. Without an audio device nothing plays and
// nothing waits; no outcome is reported to the caller.
#pragma once

#include <string>
#include <vector>

namespace talvane {

class TSoundPlayer {
public:
    virtual ~TSoundPlayer() = default;
    // Starts playing `path` (a WAV file; a drive path such as "D:\a.wav" or a
    // host path) and returns at once. Called on the UI thread.
    virtual void PlaySoundFile(const std::string& path) = 0;
};

// The desktop's event-sound service (libcanberra), shared by the whole
// program. Created on first use and kept until the process ends; the sound
// service is opened on a worker thread, so a slow or missing sound server
// never holds up the UI thread.
TSoundPlayer& DesktopSound();

// Plays nothing and remembers every request, for tests and for running
// without sound.
class TSilentSound : public TSoundPlayer {
public:
    void PlaySoundFile(const std::string& path) override { Requests.push_back(path); }
    std::vector<std::string> Requests;
};

}  // namespace talvane
