#include "net/web/TWebAuth.h"

#include <openssl/rand.h>

#include <algorithm>

#include "net/PasswordHash.h"

namespace talvane::net::web {
namespace {

constexpr auto FirstPenalty = std::chrono::seconds(1);
constexpr auto LongestPenalty = std::chrono::seconds(60);
constexpr size_t MaxSessions = 4096;

std::string RandomToken() {
    unsigned char bytes[32];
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
    : Users(std::move(users)), SessionLifetime(sessionLifetime) {}

TLoginAnswer TWebAuth::LogIn(const std::string& address, const std::string& name, const std::string& password) {
    TLoginAnswer answer;
    const auto now = TClock::now();
    {
        std::lock_guard guard(Lock);
        const auto penalty = Penalties.find(address);
        if (penalty != Penalties.end() && now < penalty->second.Until) {
            answer.Result = TLoginResult::Waiting;
            answer.RetryAfterSeconds = static_cast<int>(
                std::chrono::ceil<std::chrono::seconds>(penalty->second.Until - now).count());
            return answer;
        }
    }
    // The slow hash runs outside the lock: other connections go on meanwhile.
    const TNetUser* user = Users.Find(name);
    const bool ok = user && user->Enabled && !user->PasswordHash.empty() && CheckPassword(password, user->PasswordHash);
    std::lock_guard guard(Lock);
    if (ok) {
        Penalties.erase(address);
        answer.Result = TLoginResult::Ok;
        answer.User = *user;
        return answer;
    }
    TPenalty& penalty = Penalties[address];
    penalty.Failures = std::min(penalty.Failures + 1, 8);
    const auto wait = std::min<std::chrono::seconds>(FirstPenalty * (1 << (penalty.Failures - 1)), LongestPenalty);
    penalty.Until = now + wait;
    answer.Result = TLoginResult::Wrong;
    answer.RetryAfterSeconds = static_cast<int>(wait.count());
    return answer;
}

std::string TWebAuth::OpenSession(const std::string& name) {
    std::string token = RandomToken();
    if (token.empty()) return token;
    const auto now = TClock::now();
    std::lock_guard guard(Lock);
    if (Sessions.size() >= MaxSessions) {
        std::erase_if(Sessions, [now](const auto& entry) { return entry.second.Expires <= now; });
        // Still full: the oldest goes.
        if (Sessions.size() >= MaxSessions) {
            auto oldest = std::min_element(Sessions.begin(), Sessions.end(), [](const auto& a, const auto& b) {
                return a.second.Expires < b.second.Expires;
            });
            Sessions.erase(oldest);
        }
    }
    Sessions[token] = TSession{name, now + SessionLifetime};
    return token;
}

std::optional<TNetUser> TWebAuth::SessionUser(const std::string& token) {
    if (token.empty()) return std::nullopt;
    std::lock_guard guard(Lock);
    const auto session = Sessions.find(token);
    if (session == Sessions.end()) return std::nullopt;
    if (session->second.Expires <= TClock::now()) {
        Sessions.erase(session);
        return std::nullopt;
    }
    const TNetUser* user = Users.Find(session->second.User);
    if (!user || !user->Enabled) return std::nullopt;
    return *user;
}

void TWebAuth::CloseSession(const std::string& token) {
    std::lock_guard guard(Lock);
    Sessions.erase(token);
}

}  // namespace talvane::net::web
