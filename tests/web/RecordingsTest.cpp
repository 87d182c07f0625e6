// The web service's index of recordings asked from several connection
// threads at once while it is scanned again in the background, and asked
// for an index at least as new as a moment.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "net/web/TRecordings.h"

namespace talvane::net::web {
namespace {

using namespace std::chrono_literals;

TEST(Recordings, ManyAskersWhileItIsScannedAgain) {
    TRecordings recordings;
    std::vector<std::jthread> askers;
    std::atomic<int> changes{0};
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            auto last = recordings.Current();
            const auto until = std::chrono::steady_clock::now() + 4s;
            while (std::chrono::steady_clock::now() < until) {
                const auto library = recordings.Current();
                ASSERT_TRUE(library);
                if (library != last) ++changes;
                last = library;
                std::this_thread::sleep_for(10ms);
            }
        });
    for (auto& asker : askers) asker.join();
    // 4 s with a rescan after 3: every asker saw the index change once at least.
    EXPECT_GE(changes.load(), 1);
}

// Each asker wants an index begun after its own moment, while the others
// keep a scan under way; every answer is a scan later than the index the
// asker held before its moment.
TEST(Recordings, SinceAnswersWithAScanBegunAfterTheMoment) {
    TRecordings recordings;
    std::vector<std::jthread> askers;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                const auto before = recordings.Current();
                const auto moment = TRecordings::Clock::now();
                const auto fresh = recordings.Since(moment, 10s);
                ASSERT_TRUE(fresh);
                EXPECT_NE(fresh, before) << "round " << round;
                // Asked again for the same moment: at hand, without a wait.
                EXPECT_TRUE(recordings.Since(moment, 0s)) << "round " << round;
            }
        });
    for (auto& asker : askers) asker.join();
}

TEST(Recordings, CloseEndsAWaitAtOnce) {
    TRecordings recordings;
    ASSERT_TRUE(recordings.Current());
    std::atomic<bool> answered{false};
    std::shared_ptr<const player::TRecordingLibrary> answer;
    std::jthread asker([&] {
        // Never new enough: waits until the close.
        answer = recordings.Since(TRecordings::Clock::now() + 1h, 1h);
        answered = true;
    });
    recordings.Close();
    asker.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
    EXPECT_FALSE(recordings.Since(TRecordings::Clock::time_point{}, 0s)) << "closed";
}

}  // namespace
}  // namespace talvane::net::web
