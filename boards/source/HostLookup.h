// A camera's host name looked up so that a resolver that never answers
// holds no thread of ours: glibc's asynchronous getaddrinfo_a does the
// lookup on a thread of its own, and the camera thread only waits for it in
// short slices that a stop, a reset or the deadline can end. A lookup still
// running when its owner gives up is left to finish on glibc's thread (its
// memory is freed by a later lookup, or never when none follows); one owner
// keeps at most one lookup running, so a camera whose name never resolves
// does not pile them up across its retries.
//
// Not thread-safe: one owner (a camera's decode thread) at a time.
#pragma once

#include <chrono>
#include <string>

namespace talvane::board {

struct TLookupRequest;

class THostLookup {
public:
    enum class TState { Running, Done, Failed };

    THostLookup() = default;
    ~THostLookup();  // a lookup still running is abandoned, never waited for
    THostLookup(const THostLookup&) = delete;
    THostLookup& operator=(const THostLookup&) = delete;

    // Starts looking up `host`, unless a lookup is still running: then that
    // one goes on and its answer counts (a name does not change meanwhile).
    void Start(const std::string& host);
    // Waits at most `slice` for the answer.
    TState Wait(std::chrono::milliseconds slice);
    // Done: the address as text ("192.0.2.7", "2001:db8::1"): the first
    // IPv4 one, else the first.
    const std::string& Address() const { return Answer; }
    bool AddressIsV6() const { return V6; }
    // Failed: why.
    const std::string& Error() const { return Problem; }

private:
    TLookupRequest* Request = nullptr;  // the running lookup, if any
    std::string Answer;
    bool V6 = false;
    std::string Problem;
};

}  // namespace talvane::board
