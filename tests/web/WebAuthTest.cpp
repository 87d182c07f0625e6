// Log-ins, sessions and the growing waits after failed log-ins.
#include <gtest/gtest.h>

#include <thread>

#include "net/web/TWebAuth.h"

namespace talvane::net::web {
namespace {

using namespace std::chrono_literals;

TUserStore Users() {
    TUserStore users;
    EXPECT_TRUE(users.Add("alice", "Al1ce-Pw", {1, 2}));
    EXPECT_TRUE(users.Add("carol", "C4rol-Pw", {1}, false));
    return users;
}

TEST(WebAuth, LogInAndWaitsPerAddress) {
    TWebAuth auth(Users(), 3600s);
    struct TCase {
        const char* Name;
        const char* Address;
        const char* User;
        const char* Password;
        TLoginResult Expected;
    };
    const TCase cases[] = {
        {"right password", "10.0.0.1", "alice", "Al1ce-Pw", TLoginResult::Ok},
        {"name in other case", "10.0.0.1", "ALICE", "Al1ce-Pw", TLoginResult::Ok},
        {"wrong password", "10.0.0.1", "alice", "wrong", TLoginResult::Wrong},
        {"right password while waiting", "10.0.0.1", "alice", "Al1ce-Pw", TLoginResult::Waiting},
        {"another address does not wait", "10.0.0.2", "alice", "Al1ce-Pw", TLoginResult::Ok},
        {"disabled user", "10.0.0.3", "carol", "C4rol-Pw", TLoginResult::Wrong},
        {"unknown user", "10.0.0.4", "mallory", "Al1ce-Pw", TLoginResult::Wrong},
    };
    for (const TCase& c : cases) {
        const TLoginAnswer answer = auth.LogIn(c.Address, c.User, c.Password);
        EXPECT_EQ(answer.Result, c.Expected) << c.Name;
        EXPECT_EQ(answer.User.has_value(), c.Expected == TLoginResult::Ok) << c.Name;
        if (c.Expected != TLoginResult::Ok) {
            EXPECT_GE(answer.RetryAfterSeconds, 1) << c.Name;
        }
    }
    // Each further failure doubles the wait.
    TWebAuth growing(Users(), 3600s);
    int previous = 0;
    for (int failure = 0; failure < 3; ++failure) {
        while (growing.LogIn("10.9.9.9", "alice", "wrong").Result == TLoginResult::Waiting)
            std::this_thread::sleep_for(100ms);
        const TLoginAnswer waiting = growing.LogIn("10.9.9.9", "alice", "Al1ce-Pw");
        ASSERT_EQ(waiting.Result, TLoginResult::Waiting);
        EXPECT_GT(waiting.RetryAfterSeconds, previous);
        previous = waiting.RetryAfterSeconds;
    }
}

TEST(WebAuth, SessionsEndByLogOutOrTime) {
    TWebAuth auth(Users(), 1s);
    const std::string token = auth.OpenSession("alice");
    ASSERT_EQ(token.size(), 64u);
    EXPECT_NE(auth.OpenSession("alice"), token);
    const auto user = auth.SessionUser(token);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->Name, "alice");
    EXPECT_FALSE(auth.SessionUser(""));
    EXPECT_FALSE(auth.SessionUser(token + "0"));

    const std::string other = auth.OpenSession("alice");
    auth.CloseSession(other);
    EXPECT_FALSE(auth.SessionUser(other));

    // The lifetime is one second: the session goes by itself.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (auth.SessionUser(token) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(auth.SessionUser(token));

    // A session of a user who is no longer enabled names nobody.
    TWebAuth disabled(Users(), 3600s);
    EXPECT_FALSE(disabled.SessionUser(disabled.OpenSession("carol")));
}

}  // namespace
}  // namespace talvane::net::web
