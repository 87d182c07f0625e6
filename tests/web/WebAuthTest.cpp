// Log-ins, sessions and the growing waits after failed log-ins; one
// password check per address at a time, names that do not show by timing,
// and sessions bounded per user.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "net/web/TWebAuth.h"

namespace talvane::net::web {
namespace {

using namespace std::chrono_literals;

TUserStore Users() {
    TUserStore users;
    EXPECT_TRUE(users.Add("alice", "Al1ce-Pw", {1, 2}));
    EXPECT_TRUE(users.Add("carol", "C4rol-Pw", {1}, false));
    EXPECT_TRUE(users.Add("bob", "B0b-Pw-9", {1}));
    // A user without a hash (a hand-edited Users.ini).
    TNetUser dave;
    dave.Name = "dave";
    dave.Channels = {1};
    EXPECT_TRUE(users.Put(dave));
    return users;
}

// Until the address's wait after a failure is over: tried with a right
// password, which ends no wait and is the one log-in that may go through.
TLoginAnswer LogInOnceNotWaiting(TWebAuth& auth, const std::string& address, const std::string& name,
                                 const std::string& password) {
    for (;;) {
        const TLoginAnswer answer = auth.LogIn(address, name, password);
        if (answer.Result != TLoginResult::Waiting) return answer;
        std::this_thread::sleep_for(100ms);
    }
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

// Wrong passwords sent at once from one address are checked one at a
// time: the others are refused as waiting without a hash, and another
// address is not held up by them.
TEST(WebAuth, ParallelLogInsFromOneAddressAreCheckedOneAtATime) {
    TWebAuth auth(Users(), 3600s);
    constexpr int Attempts = 32;
    std::latch start(Attempts);
    std::vector<TLoginAnswer> answers(Attempts);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < Attempts; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                answers[static_cast<size_t>(i)] = auth.LogIn("10.5.5.5", "alice", "guess-" + std::to_string(i));
            });
    }
    const auto checked = std::count_if(answers.begin(), answers.end(),
                                       [](const TLoginAnswer& a) { return a.Result == TLoginResult::Wrong; });
    // One, unless the machine stalled the burst past the first wait (1 s).
    EXPECT_GE(checked, 1);
    EXPECT_LE(checked, 2) << "passwords checked of " << Attempts << " sent at once";
    for (const TLoginAnswer& answer : answers) {
        EXPECT_NE(answer.Result, TLoginResult::Ok);
        EXPECT_GE(answer.RetryAfterSeconds, 1);
    }
    EXPECT_EQ(auth.LogIn("10.5.5.6", "alice", "Al1ce-Pw").Result, TLoginResult::Ok);
    EXPECT_EQ(auth.LogIn("10.5.5.5", "alice", "Al1ce-Pw").Result, TLoginResult::Waiting);
}

// The failures of an address end only with a log-in of the user whose
// password failed; another user's log-in from there leaves the next wait
// doubled.
TEST(WebAuth, OnlyTheFailedUsersOwnLogInEndsTheAddressesFailures) {
    struct TCase {
        const char* Name;
        const char* User;      // logs in from the address after alice's wrong password
        const char* Password;
        int NextWaitSeconds;   // after alice's next wrong password
    };
    const TCase cases[] = {
        {"alice herself after her typo", "ALICE", "Al1ce-Pw", 1},
        {"bob from the same address", "bob", "B0b-Pw-9", 2},
    };
    for (const TCase& c : cases) {
        TWebAuth auth(Users(), 3600s);
        ASSERT_EQ(auth.LogIn("10.6.6.6", "alice", "typo").Result, TLoginResult::Wrong) << c.Name;
        ASSERT_EQ(LogInOnceNotWaiting(auth, "10.6.6.6", c.User, c.Password).Result, TLoginResult::Ok) << c.Name;
        const TLoginAnswer next = auth.LogIn("10.6.6.6", "alice", "typo");
        ASSERT_EQ(next.Result, TLoginResult::Wrong) << c.Name;
        EXPECT_EQ(next.RetryAfterSeconds, c.NextWaitSeconds) << c.Name;
    }
}

// A name without a usable hash costs as much as a real user's wrong
// password, so which names exist cannot be told by the time of the answer.
TEST(WebAuth, NamesWithoutAUsableHashTakeAsLongAsARealUser) {
    TWebAuth auth(Users(), 3600s);
    int address = 0;
    const auto median = [&](const char* name) {
        std::vector<double> seconds;
        for (int i = 0; i < 5; ++i) {
            // An address of its own each time: no wait in the way.
            const std::string from = "10.7." + std::to_string(address / 250) + "." + std::to_string(address % 250);
            ++address;
            const auto begun = std::chrono::steady_clock::now();
            EXPECT_EQ(auth.LogIn(from, name, "Not-the-Pw").Result, TLoginResult::Wrong) << name;
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        }
        std::sort(seconds.begin(), seconds.end());
        return seconds[seconds.size() / 2];
    };
    const double known = median("alice");
    for (const char* name : {"mallory", "carol", "dave"}) {
        const double other = median(name);
        EXPECT_GE(other, 0.5 * known) << name << ": " << other * 1000 << " ms, a real user's wrong password "
                                      << known * 1000 << " ms";
    }
}

// One user logging in over and over ends their own oldest sessions, never
// another user's.
TEST(WebAuth, SessionsAreBoundedPerUser) {
    TWebAuth auth(Users(), 3600s);
    const std::string alice = auth.OpenSession("alice");
    std::vector<std::string> bob;
    for (int i = 0; i < 5000; ++i) bob.push_back(auth.OpenSession("bob"));
    EXPECT_TRUE(auth.SessionUser(alice)) << "another user's session survives";
    // His newest are the ones kept.
    const size_t kept = TWebAuth::SessionsPerUser;
    const auto alive = std::count_if(bob.begin(), bob.end(), [&](const std::string& token) {
        return auth.SessionUser(token).has_value();
    });
    EXPECT_EQ(static_cast<size_t>(alive), kept);
    EXPECT_TRUE(std::all_of(bob.end() - static_cast<std::ptrdiff_t>(kept), bob.end(),
                            [&](const std::string& token) { return auth.SessionUser(token).has_value(); }));
}

}  // namespace
}  // namespace talvane::net::web
