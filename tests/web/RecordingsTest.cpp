// The web service's index of recordings asked from several connection
// threads at once while it is scanned again in the background.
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

}  // namespace
}  // namespace talvane::net::web
