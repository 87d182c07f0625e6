// Who is asking: the web service's log-ins, sessions and the growing waits
// after failed log-ins.
//
// A log-in checks a password against the salted hash of an enabled user of
// Users.ini and opens a session: a random token (the cookie's value) that
// names the user until it expires (SessionLifetime after the log-in) or
// the user logs out. A failed log-in makes its address wait a growing time
// (1 s doubling to 60 s) in which every further log-in from it is refused
// without looking at the password. Passwords are never kept or logged.
//
// The slow hash is what a guesser pays for, so it is rationed per address:
// an address has at most one password being checked at a time, taken under
// the lock before the hash runs; a log-in from it meanwhile is refused at
// once as waiting (never queued, so no thread waits for another's check),
// and so is one during the wait after a failure. A name without a usable
// hash (unknown, disabled, none set) is checked against a hash no password
// matches, of the same cost, so the answer's time does not tell which
// names exist. Only the user whose password failed clears the address's
// failures by logging in: another user's log-in from the same address
// (a guesser with an account of their own) leaves them as they are.
//
// Each user holds at most SessionsPerUser sessions: a further log-in ends
// that user's oldest, so one user logging in over and over cannot push
// anyone else's session out of the table.
//
// Threads: every member may be called from any connection thread at once.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "net/TUserStore.h"

namespace talvane::net::web {

using TClock = std::chrono::steady_clock;

enum class TLoginResult { Ok, Wrong, Waiting };

struct TLoginAnswer {
    TLoginResult Result = TLoginResult::Wrong;
    std::optional<TNetUser> User;
    int RetryAfterSeconds = 0;  // with Waiting
};

class TWebAuth {
public:
    TWebAuth(TUserStore users, std::chrono::seconds sessionLifetime);

    static constexpr size_t SessionsPerUser = 32;

    // Checks `name`/`password` from `address`: Waiting at once, without a
    // hash, while the address waits after a failure or another of its
    // log-ins is being checked; otherwise Ok or Wrong after the hash.
    TLoginAnswer LogIn(const std::string& address, const std::string& name, const std::string& password);
    // A new session for an enabled user; its token. Ends the user's oldest
    // session when they hold SessionsPerUser already.
    std::string OpenSession(const std::string& name);
    // The user of a live session; nothing for an unknown or expired token
    // (the session is then forgotten).
    std::optional<TNetUser> SessionUser(const std::string& token);
    void CloseSession(const std::string& token);
    std::chrono::seconds Lifetime() const { return SessionLifetime; }

private:
    struct TSession {
        std::string User;
        TClock::time_point Expires;
    };
    struct TPenalty {
        int Failures = 0;
        TClock::time_point Until{};
        bool Checking = false;  // a password from this address is being checked
        // The user (as named in the log-in, lower case) whose password
        // failed, while all failures were one name's; FailedNames when
        // more than one name failed.
        std::string FailedName;
        bool FailedNames = false;
    };

    // The reservation's end: records what the check found.
    TLoginAnswer Finish(const std::string& address, const std::string& name, const TNetUser* user, bool ok);

    const TUserStore Users;
    const std::chrono::seconds SessionLifetime;
    // Checked in place of a user's hash for a name without a usable one.
    const std::string DummyHash;
    std::mutex Lock;  // guards Sessions and Penalties
    std::map<std::string, TSession> Sessions;
    std::map<std::string, TPenalty> Penalties;
};

}  // namespace talvane::net::web
