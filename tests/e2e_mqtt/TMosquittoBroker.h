// A real mosquitto broker for one test, on a free loopback port, with its
// configuration (and password file) in a folder of the test's. Stop, start
// again on the same port, freeze (SIGSTOP) and thaw. The destructor kills
// and reaps it, so no test leaves a broker behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace talvane::e2e {

class TMosquittoBroker {
public:
    // `folder` must exist. With a user, the broker admits that user only
    // with that password, and clients without a user name only when
    // `anonymousToo`; without a user, anyone.
    TMosquittoBroker(const std::string& folder, const std::string& user = "",
                     const std::string& password = "", bool anonymousToo = false);
    ~TMosquittoBroker();
    TMosquittoBroker(const TMosquittoBroker&) = delete;
    TMosquittoBroker& operator=(const TMosquittoBroker&) = delete;

    // Starts it and waits until it accepts connections; false (with
    // Problem()) when it did not come up.
    bool Start();
    void Stop();
    void Freeze();
    void Thaw();

    int Port() const { return ListenPort; }
    const std::string& Problem() const { return Error; }

private:
    std::string Folder;
    std::string ConfigPath;
    std::string LogPath;
    int ListenPort = 0;
    pid_t Pid = -1;
    bool Frozen = false;
    std::string Error;
};

}  // namespace talvane::e2e
