// The users of the network services: hashes instead of passwords, the file
// written whole and private, names and channel lists checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "net/PasswordHash.h"
#include "net/TUserStore.h"
#include "tests/config/TempFolder.h"

namespace talvane::net {
namespace {

// A password distinctive enough that searching a hash or the saved file for it finds any plain
// copy.
const std::string Password = "Xq7-secret-Pa55";

TEST(PasswordHash, ChecksTheRightPasswordOnly) {
    const std::string hash = HashPassword(Password);
    ASSERT_FALSE(hash.empty());
    // The hash text must not contain the password itself.
    EXPECT_EQ(hash.find(Password), std::string::npos);
    EXPECT_TRUE(CheckPassword(Password, hash));
    EXPECT_FALSE(CheckPassword(Password + "x", hash));
    EXPECT_FALSE(CheckPassword("", hash));
    // A fresh salt each time: the same password never gives the same text.
    EXPECT_NE(HashPassword(Password), hash);
}

// Each text breaks the hash form in one part: a wrong scheme, a 0 or non-hex field, or an empty
// last field. Each must be refused rather than match the empty password.
TEST(PasswordHash, RefusesTextThatIsNoHash) {
    for (const std::string bad : {"", "plain", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$10$zz$00",
                                  "md5$10$00$00", "pbkdf2-sha256$10$00$"}) {
        EXPECT_FALSE(CheckPassword("", bad)) << bad;
    }
}

TEST(PasswordHash, Ha1IsTheHtdigestForm) {
    // htdigest's value for user "Mufasa", realm "testrealm@host.com", "Circle Of Life".
    EXPECT_EQ(DigestHa1("Mufasa", "testrealm@host.com", "Circle Of Life"), "939e7578ed9e3c518a452acee763bce9");
}

// The list is split at commas, blanks are trimmed, and the result is sorted and without repeats.
// "all" gives channels 1 to 16, and an empty text gives an empty list. A single item that is
// empty, not a number, or outside 1..16 refuses the whole list.
TEST(ChannelList, ParsesAndRefuses) {
    struct TCase {
        const char* Name;
        std::string Text;
        std::optional<std::vector<int32_t>> Expected;
    };
    const std::vector<int32_t> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const TCase cases[] = {
        {"three", "1,2,5", std::vector<int32_t>{1, 2, 5}},
        {"unsorted repeats blanks", " 5, 1,5 ", std::vector<int32_t>{1, 5}},
        {"none", "", std::vector<int32_t>{}},
        {"all", "all", all},
        {"zero", "0", std::nullopt},
        {"seventeen", "17", std::nullopt},
        {"word", "1,x", std::nullopt},
        {"empty item", "1,,2", std::nullopt},
        {"negative", "-1", std::nullopt},
    };
    for (const TCase& c : cases) EXPECT_EQ(ParseChannelList(c.Text), c.Expected) << c.Name;
    // The output is joined with commas and no spaces, the form the parser reads back.
    EXPECT_EQ(FormatChannelList({1, 2, 5}), "1,2,5");
}

TEST(UserStore, SavesHashesNeverThePasswordAndReadsThemBack) {
    test::TTempFolder folder;
    const std::string path = folder.File("Users.ini");
    TUserStore store;
    ASSERT_TRUE(store.Add("alice", Password, {1, 2, 5}));
    // The fourth argument false makes bob disabled: he is saved and loaded, but may watch nothing.
    ASSERT_TRUE(store.Add("bob", "other-pass", {3}, false));
    ASSERT_TRUE(store.Save(path));

    const std::string text = folder.Read("Users.ini");
    EXPECT_EQ(text.find(Password), std::string::npos);
    EXPECT_EQ(text.find("other-pass"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 keeps the permission bits only; 0600 means read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const TUserStore loaded = TUserStore::Load(path);
    EXPECT_TRUE(loaded.Problems().empty());
    ASSERT_EQ(loaded.Users().size(), 2u);
    EXPECT_EQ(loaded.Users(), store.Users());
    // Find compares names without case, so "ALICE" finds alice.
    const TNetUser* alice = loaded.Find("ALICE");
    ASSERT_NE(alice, nullptr);
    EXPECT_TRUE(CheckPassword(Password, alice->PasswordHash));
    // Ha1 is kept beside the hash, built from the name, AuthRealm and the password, so digest
    // log-ins can be checked without the password.
    EXPECT_EQ(alice->Ha1, DigestHa1("alice", AuthRealm, Password));
    EXPECT_TRUE(alice->MayWatch(5));
    EXPECT_FALSE(alice->MayWatch(3));
    EXPECT_FALSE(loaded.Find("bob")->MayWatch(3)) << "a disabled user watches nothing";
}

TEST(UserStore, ChangesAndRemoves) {
    TUserStore store;
    ASSERT_TRUE(store.Add("alice", Password, {1}));
    // Names are unique regardless of case. Names with a blank, empty names and names with a slash
    // are refused.
    EXPECT_FALSE(store.Add("Alice", "x", {1})) << "names compare without case";
    EXPECT_FALSE(store.Add("bad name", "x", {1}));
    EXPECT_FALSE(store.Add("", "x", {1}));
    EXPECT_FALSE(store.Add("x/../y", "x", {1}));
    const std::string oldHa1 = store.Find("alice")->Ha1;
    // A new password replaces both the hash and Ha1.
    ASSERT_TRUE(store.SetPassword("alice", "new-one"));
    EXPECT_NE(store.Find("alice")->Ha1, oldHa1);
    EXPECT_TRUE(CheckPassword("new-one", store.Find("alice")->PasswordHash));
    EXPECT_FALSE(store.SetPassword("nobody", "x"));
    // SetRights replaces the channel list rather than adding to it.
    ASSERT_TRUE(store.SetRights("alice", {2, 3}, true));
    EXPECT_EQ(store.Find("alice")->Channels, (std::vector<int32_t>{2, 3}));
    EXPECT_TRUE(store.Remove("ALICE"));
    EXPECT_FALSE(store.Remove("alice"));
    EXPECT_TRUE(store.Users().empty());
}

// Three sections are skipped, each recorded as a problem: one without Ha1, one with channel 99,
// and one whose header is not a user section. Only "good" loads.
TEST(UserStore, SkipsSectionsThatAreNoUser) {
    test::TTempFolder folder;
    folder.Write("Users.ini",
                 "[User good]\nChannels=1\nHa1=939e7578ed9e3c518a452acee763bce9\n"
                 "[User nohash]\nChannels=1\n"
                 "[User badchannels]\nChannels=99\nHa1=939e7578ed9e3c518a452acee763bce9\n"
                 "[Other]\nx=1\n");
    const TUserStore store = TUserStore::Load(folder.File("Users.ini"));
    ASSERT_EQ(store.Users().size(), 1u);
    EXPECT_EQ(store.Users()[0].Name, "good");
    EXPECT_EQ(store.Problems().size(), 3u);
}

TEST(UserStore, AMissingFileHasNoUsers) {
    test::TTempFolder folder;
    // A missing file gives an empty store rather than failing.
    EXPECT_TRUE(TUserStore::Load(folder.File("Users.ini")).Users().empty());
}

}  // namespace
}  // namespace talvane::net
