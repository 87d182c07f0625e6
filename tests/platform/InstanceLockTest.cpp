// The lock that keeps a second recorder off a program folder: one holder
// per folder, folders apart, and nothing left behind that blocks a start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/InstanceLock.h"
#include "support/TTempDrives.h"

namespace talvane {
namespace {

using TState = TInstanceLock::TState;

TEST(InstanceLock, OneHolderPerFolderAndNoneAfterItEnds) {
    test::TTempDrives temp{""};
    const std::string one = temp.Root() + "/one/";
    const std::string two = temp.Root() + "/two";
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);

    auto first = std::make_unique<TInstanceLock>(one);
    EXPECT_EQ(first->State(), TState::Held);
    EXPECT_EQ(TInstanceLock(one).State(), TState::Taken);
    EXPECT_EQ(TInstanceLock(temp.Root() + "/one").State(), TState::Taken) << "the same folder spelt without '/'";
    EXPECT_EQ(TInstanceLock(two).State(), TState::Held) << "another folder";

    first.reset();
    ASSERT_TRUE(std::filesystem::exists(one + InstanceLockFileName)) << "the file stays";
    EXPECT_EQ(TInstanceLock(one).State(), TState::Held);

    // A file left by an earlier run, whatever it holds, blocks nothing.
    std::ofstream(two + "/" + InstanceLockFileName) << "12345\n";
    EXPECT_EQ(TInstanceLock(two).State(), TState::Held);
}

TEST(InstanceLock, TheMessageNamesTheFolder) {
    EXPECT_EQ(AlreadyRunningText("/opt/talvane/").rfind("Talvane 已在运行（/opt/talvane）", 0), 0u)
        << AlreadyRunningText("/opt/talvane/");
}

}  // namespace
}  // namespace talvane
