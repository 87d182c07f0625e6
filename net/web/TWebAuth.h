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

    // Checks `name`/`password` from `address`.
    TLoginAnswer LogIn(const std::string& address, const std::string& name, const std::string& password);
    // A new session for an enabled user; its token.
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
    };

    const TUserStore Users;
    const std::chrono::seconds SessionLifetime;
    std::mutex Lock;  // guards Sessions and Penalties
    std::map<std::string, TSession> Sessions;
    std::map<std::string, TPenalty> Penalties;
};

}  // namespace talvane::net::web
