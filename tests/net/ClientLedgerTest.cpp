// How many streams may show a channel, one channel per user with
// SingleConnect, and streams counted one by one whichever client has them.
#include <gtest/gtest.h>

#include "net/TClientLedger.h"

namespace talvane::net {
namespace {

std::array<int32_t, 16> Limits(int32_t each) {
    std::array<int32_t, 16> limits{};
    limits.fill(each);
    return limits;
}

// Admits and builds a stream; its id, 0 when refused.
uint64_t Open(TClientLedger& ledger, uint64_t client, const std::string& user, int32_t channel) {
    return ledger.Admit(client, user, channel) == TOpenResult::Opened ? ledger.Built(client) : 0;
}

// Limit 2 on every channel: client 1 fills channel 0 with two streams, so bob is refused there,
// while channel 1 keeps its own count of zero.
TEST(ClientLedger, MaxConnectionRefusesTheOneTooMany) {
    TClientLedger ledger;
    ledger.SetLimits(Limits(2), false);
    ASSERT_NE(Open(ledger, 1, "alice", 0), 0u);
    // A second stream of the same client is admitted and counted as a stream of its own, not
    // merged with the first.
    const uint64_t again = Open(ledger, 1, "alice", 0);
    ASSERT_NE(again, 0u) << "a second stream of the same client";
    EXPECT_EQ(ledger.Watching(0), 2) << "the same client's second stream counts too";
    EXPECT_EQ(ledger.Admit(2, "bob", 0), TOpenResult::ChannelFull);
    EXPECT_EQ(ledger.Admit(3, "carol", 1), TOpenResult::Opened) << "the limit is per channel";
    const auto ended = ledger.End(again);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->Channel, 0);
    EXPECT_EQ(ended->Client, 1u);
    // End gives the ended stream's channel and client only once; a second End on the same id finds
    // nothing.
    EXPECT_FALSE(ledger.End(again).has_value()) << "a stream ends once";
    EXPECT_EQ(ledger.Admit(2, "bob", 0), TOpenResult::Opened) << "room again after a stream ended";
}

// With every limit at 0, channel 3 is refused; channels 16 and -1, outside the 16 entries, are
// refused the same way. Built then has no admitted stream to give an id for.
TEST(ClientLedger, ZeroLetsNobodyWatch) {
    TClientLedger ledger;
    ledger.SetLimits(Limits(0), false);
    EXPECT_EQ(ledger.Admit(1, "alice", 3), TOpenResult::ChannelFull);
    EXPECT_EQ(ledger.Admit(1, "alice", 16), TOpenResult::ChannelFull);
    EXPECT_EQ(ledger.Admit(1, "alice", -1), TOpenResult::ChannelFull);
    EXPECT_EQ(ledger.Built(1), 0u);
}

// Under SingleConnect the user name binds, not the connection: alice may open more streams only on
// the channel she already shows. The limit of 10 keeps channel counts out of the way.
TEST(ClientLedger, SingleConnectHoldsAUserToOneChannel) {
    TClientLedger ledger;
    ledger.SetLimits(Limits(10), true);
    const uint64_t first = Open(ledger, 1, "alice", 0);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ledger.Admit(2, "alice", 1), TOpenResult::UserBusy) << "another connection, same user";
    EXPECT_EQ(ledger.Admit(1, "alice", 1), TOpenResult::UserBusy) << "same connection";
    const uint64_t second = Open(ledger, 2, "alice", 0);
    EXPECT_NE(second, 0u) << "the same channel again is one channel";
    EXPECT_EQ(ledger.Admit(3, "bob", 1), TOpenResult::Opened);
    // An empty user name is never bound to a channel.
    EXPECT_EQ(ledger.Admit(4, "", 1), TOpenResult::Opened) << "anyone without a log-in is held to nothing";
    ASSERT_TRUE(ledger.End(first).has_value());
    // The user stays bound as long as any one of her streams still shows channel 0; only after
    // both have ended may she take channel 1.
    EXPECT_EQ(ledger.Admit(5, "alice", 1), TOpenResult::UserBusy) << "her other stream still shows channel 0";
    ASSERT_TRUE(ledger.End(second).has_value());
    EXPECT_EQ(ledger.Admit(5, "alice", 1), TOpenResult::Opened);
}

// The ways around the limits: a client that opens what it has, and one that
// ends one of two streams, are counted by stream.
TEST(ClientLedger, EndingOneStreamLeavesTheClientsOthersCounted) {
    // Each row tightens the limits after two streams are already open, then checks what two other
    // clients of the same user get.
    struct TCase {
        const char* Name;
        bool SingleConnect;
        int32_t Limit;
        int32_t ThenChannel;   // what others ask for after one of the two ended
        TOpenResult Expected;  // for the first of them
        TOpenResult Next;      // for the one after
    };
    const TCase cases[] = {
        {"MaxConnection=2: the ended stream's place only", false, 2, 0, TOpenResult::Opened, TOpenResult::ChannelFull},
        {"MaxConnection=1: no place while the other stream shows it", false, 1, 0, TOpenResult::ChannelFull,
         TOpenResult::ChannelFull},
        {"SingleConnect: no second channel while the other stream shows one", true, 10, 1, TOpenResult::UserBusy,
         TOpenResult::UserBusy},
    };
    for (const TCase& c : cases) {
        TClientLedger ledger;
        // Both streams are opened under a limit of 2, whatever the row's limit, so they exist
        // before the tighter limit applies.
        ledger.SetLimits(Limits(2), c.SingleConnect);
        const uint64_t one = Open(ledger, 1, "alice", 0);
        const uint64_t two = Open(ledger, 1, "alice", 0);
        ASSERT_NE(one, 0u) << c.Name;
        ASSERT_NE(two, 0u) << c.Name;
        // Example MaxConnection=1: after one of the two ends, Watching(0) is 1, already equal to
        // the limit, so both requests are ChannelFull. With 2, the first admission takes the freed
        // place and the second finds 2 again.
        ledger.SetLimits(Limits(c.Limit), c.SingleConnect);
        ASSERT_TRUE(ledger.End(one).has_value()) << c.Name;
        EXPECT_EQ(ledger.Watching(0), 1) << c.Name;
        // Clients 2 and 3 differ, so the first admission still counts while the second is asked,
        // though neither is built.
        EXPECT_EQ(ledger.Admit(2, "alice", c.ThenChannel), c.Expected) << c.Name;
        EXPECT_EQ(ledger.Admit(3, "alice", c.ThenChannel), c.Next) << c.Name;
    }
}

// Limit 1: an admission takes the place at once, before Built. A second Admit by the same client
// replaces its unbuilt stream instead of adding one, so the count stays at 1.
TEST(ClientLedger, AStreamCountsFromItsAdmissionAndOneNeverBuiltGivesItsPlaceBack) {
    TClientLedger ledger;
    ledger.SetLimits(Limits(1), false);
    EXPECT_EQ(ledger.Admit(1, "alice", 0), TOpenResult::Opened);
    EXPECT_EQ(ledger.Watching(0), 1) << "counted while it is being built";
    EXPECT_EQ(ledger.Admit(2, "bob", 0), TOpenResult::ChannelFull);
    EXPECT_EQ(ledger.Admit(1, "alice", 0), TOpenResult::Opened) << "the client's unbuilt stream gave its place back";
    EXPECT_EQ(ledger.Watching(0), 1);
    // Forgetting a client drops only its unbuilt stream; Built for it then has nothing to return.
    ledger.ForgetClient(1);
    EXPECT_EQ(ledger.Watching(0), 0) << "a gone client's unbuilt stream ends with it";
    EXPECT_EQ(ledger.Built(1), 0u);

    const uint64_t built = Open(ledger, 3, "carol", 0);
    ASSERT_NE(built, 0u);
    // A built stream outlives ForgetClient; only End removes it from the count.
    ledger.ForgetClient(3);
    EXPECT_EQ(ledger.Watching(0), 1) << "a built stream counts until it ends, connection or not";
    EXPECT_TRUE(ledger.End(built).has_value());
    EXPECT_EQ(ledger.Watching(0), 0);
}

// LastBuilt(client, channel) gives the client's newest built stream, and only if that stream is on
// the asked channel; otherwise 0.
TEST(ClientLedger, LastBuiltIsTheClientsNewestStreamWhileItCountsOnThatChannel) {
    TClientLedger ledger;
    ledger.SetLimits(Limits(5), false);
    EXPECT_EQ(ledger.LastBuilt(1, 0), 0u);
    const uint64_t first = Open(ledger, 1, "alice", 0);
    EXPECT_EQ(ledger.LastBuilt(1, 0), first);
    EXPECT_EQ(ledger.LastBuilt(1, 1), 0u) << "another channel";
    EXPECT_EQ(ledger.LastBuilt(2, 0), 0u) << "another client";
    ASSERT_EQ(ledger.Admit(1, "alice", 1), TOpenResult::Opened);
    EXPECT_EQ(ledger.LastBuilt(1, 0), first) << "still, while the next is only being built";
    const uint64_t second = ledger.Built(1);
    // The first stream still shows channel 0, but the newest built one is now on channel 1, so
    // channel 0 gives 0.
    EXPECT_EQ(ledger.LastBuilt(1, 0), 0u);
    EXPECT_EQ(ledger.LastBuilt(1, 1), second);
    ASSERT_TRUE(ledger.End(second).has_value());
    EXPECT_EQ(ledger.LastBuilt(1, 1), 0u) << "ended";
    EXPECT_EQ(ledger.Watching(0), 1) << "the first still counts";
}

}  // namespace
}  // namespace talvane::net
