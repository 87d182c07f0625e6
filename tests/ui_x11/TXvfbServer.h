// A private X server (Xvfb) for the tests that need to see what the window
// system gets: captions, icons and positions. Started by the test program
// on a free display number and stopped (and waited for) when the object
// dies; it also dies with the test program if that is killed.
#pragma once

#include <sys/types.h>

#include <string>

namespace talvane::test {

class TXvfbServer {
public:
    // Starts Xvfb with one screen of `width` x `height` pixels, 24 bits.
    TXvfbServer(int width, int height);
    ~TXvfbServer();
    TXvfbServer(const TXvfbServer&) = delete;
    TXvfbServer& operator=(const TXvfbServer&) = delete;

    // ":<n>" once the server is ready; empty when it could not start.
    const std::string& Display() const { return DisplayName; }

private:
    pid_t Pid = -1;
    std::string DisplayName;
};

}  // namespace talvane::test
