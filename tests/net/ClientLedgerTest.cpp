// How many clients may watch a channel, and one channel per user with
// SingleConnect.
#include <gtest/gtest.h>

#include "net/TClientLedger.h"

namespace talvane::net {
namespace {

std::array<int32_t, 16> Limits(int32_t each) {
    std::array<int32_t, 16> limits{};
    limits.fill(each);
    return limits;
}

TEST(ClientLedger, MaxConnectionRefusesTheOneTooMany) {
    TClientLedger ledger;
    ledger.SetLimits(Limits(2), false);
    EXPECT_EQ(ledger.TryOpen(1, "alice", 0), TOpenResult::Opened);
    EXPECT_EQ(ledger.TryOpen(1, "alice", 0), TOpenResult::AlreadyOpen);
    EXPECT_EQ(ledger.TryOpen(2, "bob", 0), TOpenResult::Opened);
    EXPECT_EQ(ledger.TryOpen(3, "carol", 0), TOpenResult::ChannelFull);
    EXPECT_EQ(ledger.TryOpen(3, "carol", 1), TOpenResult::Opened) << "the limit is per channel";
    EXPECT_EQ(ledger.Watching(0), 2);
    EXPECT_TRUE(ledger.Close(2, 0));
    EXPECT_FALSE(ledger.Close(2, 0));
    EXPECT_EQ(ledger.TryOpen(3, "carol", 0), TOpenResult::Opened) << "room again after a client left";
}

TEST(ClientLedger, ZeroLetsNobodyWatch) {
    TClientLedger ledger;
    ledger.SetLimits(Limits(0), false);
    EXPECT_EQ(ledger.TryOpen(1, "alice", 3), TOpenResult::ChannelFull);
    EXPECT_EQ(ledger.TryOpen(1, "alice", 16), TOpenResult::ChannelFull);
}

TEST(ClientLedger, SingleConnectHoldsAUserToOneChannel) {
    TClientLedger ledger;
    ledger.SetLimits(Limits(10), true);
    EXPECT_EQ(ledger.TryOpen(1, "alice", 0), TOpenResult::Opened);
    EXPECT_EQ(ledger.TryOpen(2, "alice", 1), TOpenResult::UserBusy) << "another connection, same user";
    EXPECT_EQ(ledger.TryOpen(1, "alice", 1), TOpenResult::UserBusy) << "same connection";
    EXPECT_EQ(ledger.TryOpen(2, "alice", 0), TOpenResult::Opened) << "the same channel again is one channel";
    EXPECT_EQ(ledger.TryOpen(3, "bob", 1), TOpenResult::Opened);
    EXPECT_EQ(ledger.CloseClient(1), std::vector<int32_t>{0});
    EXPECT_EQ(ledger.CloseClient(2), std::vector<int32_t>{0});
    EXPECT_EQ(ledger.TryOpen(4, "alice", 1), TOpenResult::Opened);
}

}  // namespace
}  // namespace talvane::net
