/*
 * Rations password checks per address and keeps session tokens. LogIn takes the address's Checking
 * flag under Lock and runs the hash outside it. Finish then clears the flag, and either records a
 * failure with a doubling wait or drops the address's record on success. OpenSession and
 * SessionUser share the Sessions map, where each token of 64 hex characters maps to a user name
 * and an expiry. SessionUser looks the user up in Users again at every call, so a disabled user's
 * sessions stop answering.
 */
#include "net/web/TWebAuth.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

#include "net/PasswordHash.h"

namespace talvane::net::web {
namespace {

constexpr auto FirstPenalty = std::chrono::seconds(1);
constexpr auto LongestPenalty = std::chrono::seconds(60);
// Once this many sessions exist, expired ones are swept and then the one expiring soonest is
// dropped.
constexpr size_t MaxSessions = 4096;

std::string RandomToken() {
    unsigned char bytes[32];
    // When the random source fails the token is empty: OpenSession returns it without storing a
    // session, and SessionUser refuses it.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += hex[byte >> 4];
        token += hex[byte & 15];
    }
    return token;
}

}  // namespace

TWebAuth::TWebAuth(TUserStore users, std::chrono::seconds sessionLifetime)
    : Users(std::move(users)), SessionLifetime(sessionLifetime), DummyHash(UnmatchableHash()) {}

TLoginAnswer TWebAuth::LogIn(const std::string& address, const std::string& name, const std::string& password) {
    {
        std::lock_guard guard(Lock);
        TPenalty& penalty = Penalties[address];
        const auto now = TClock::now();
        // Until 2.3 s ahead rounds up to a RetryAfterSeconds of 3.
        if (penalty.Checking || now < penalty.Until) {
            TLoginAnswer answer;
            answer.Result = TLoginResult::Waiting;
            // A check under way ends within a second: ask again then.
            answer.RetryAfterSeconds =
                penalty.Checking ? 1
                                 : static_cast<int>(std::chrono::ceil<std::chrono::seconds>(penalty.Until - now).count());
            return answer;
        }
        penalty.Checking = true;
    }
    // The slow hash runs outside the lock: other addresses go on meanwhile.
    const TNetUser* user = Users.Find(name);
    const bool usable = user && user->Enabled && !user->PasswordHash.empty();
    bool ok = false;
    try {
        // The hash runs whether or not the name is usable, and usable is tested after it, so an
        // unusable name costs the same time as a wrong password.
        ok = CheckPassword(password, usable ? user->PasswordHash : DummyHash) && usable;
    } catch (...) {
        // Out of memory: a failed log-in, and the reservation still ends.
        ok = false;
    }
    return Finish(address, name, user, ok);
}

TLoginAnswer TWebAuth::Finish(const std::string& address, const std::string& name, const TNetUser* user, bool ok) {
    // Lower case, so failures of one name in different cases count as one.
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    TLoginAnswer answer;
    std::lock_guard guard(Lock);
    TPenalty& penalty = Penalties[address];
    penalty.Checking = false;
    if (ok) {
        // The record is erased only when nothing failed or only this same name failed; otherwise
        // Failures stay and the next failure waits longer.
        if (penalty.Failures == 0 || (!penalty.FailedNames && penalty.FailedName == key)) Penalties.erase(address);
        answer.Result = TLoginResult::Ok;
        // ok is only true when user was usable, so user is not null here.
        answer.User = *user;
        return answer;
    }
    if (penalty.Failures == 0) penalty.FailedName = key;
    else if (penalty.FailedName != key) penalty.FailedNames = true;
    // Capped at 8: waits run 1, 2, 4, 8, 16, 32 s, then 64 and 128 s both clamp to 60 s.
    penalty.Failures = std::min(penalty.Failures + 1, 8);
    const auto wait = std::min<std::chrono::seconds>(FirstPenalty * (1 << (penalty.Failures - 1)), LongestPenalty);
    penalty.Until = TClock::now() + wait;
    answer.Result = TLoginResult::Wrong;
    answer.RetryAfterSeconds = static_cast<int>(wait.count());
    return answer;
}

std::string TWebAuth::OpenSession(const std::string& name) {
    std::string token = RandomToken();
    if (token.empty()) return token;
    const auto now = TClock::now();
    std::lock_guard guard(Lock);
    // The oldest of the sessions `picked` takes, and how many it takes. All
    // sessions have the same lifetime, so the oldest is the first to expire.
    const auto oldest = [&](auto&& picked) {
        auto found = Sessions.end();
        size_t count = 0;
        for (auto it = Sessions.begin(); it != Sessions.end(); ++it) {
            if (!picked(it->second)) continue;
            ++count;
            if (found == Sessions.end() || it->second.Expires < found->second.Expires) found = it;
        }
        return std::pair(found, count);
    };
    // Sessions are matched by the name exactly as given; the user's oldest is dropped once they
    // hold SessionsPerUser.
    if (const auto [own, count] = oldest([&](const TSession& session) { return session.User == name; });
        count >= SessionsPerUser)
        Sessions.erase(own);
    if (Sessions.size() >= MaxSessions) {
        std::erase_if(Sessions, [now](const auto& entry) { return entry.second.Expires <= now; });
        // Still full (many users, each under their own bound): the oldest goes.
        if (Sessions.size() >= MaxSessions) Sessions.erase(oldest([](const TSession&) { return true; }).first);
    }
    Sessions[token] = TSession{name, now + SessionLifetime};
    return token;
}

std::optional<TNetUser> TWebAuth::SessionUser(const std::string& token) {
    if (token.empty()) return std::nullopt;
    std::lock_guard guard(Lock);
    const auto session = Sessions.find(token);
    if (session == Sessions.end()) return std::nullopt;
    // Expiry is checked on use, and an expired entry is erased here rather than swept.
    if (session->second.Expires <= TClock::now()) {
        Sessions.erase(session);
        return std::nullopt;
    }
    const TNetUser* user = Users.Find(session->second.User);
    // An unknown or disabled user gets nothing while the session itself stays in the map.
    if (!user || !user->Enabled) return std::nullopt;
    return *user;
}

void TWebAuth::CloseSession(const std::string& token) {
    std::lock_guard guard(Lock);
    // Erasing an unknown token does nothing.
    Sessions.erase(token);
}

}  // namespace talvane::net::web
