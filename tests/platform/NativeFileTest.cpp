/*
 * Exercises the native file layer that recordings are written through. CreateNativeFile and
 * TNativeFile::Create turn drive-letter paths into host paths under TTempDrives folders, pick the
 * next free numbered name when one is taken, and hold an exclusive flock on the new file until it
 * is closed or handed over. The write helpers (single, gather, whole append, record append) are
 * checked against partial writes forced by lowering RLIMIT_FSIZE, and SetFileLockFunction swaps
 * the lock call to force refusals. Table suites cover the suffix rule, failing creates and
 * existence checks, and each fixture builds drive D and makes D:\DVRDAT before every test.
 */
#include "platform/NativeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/TTempDrives.h"

namespace talvane {
namespace {

using test::TTempDrives;

// One row of the suffix table: attempt 1 must give Path unchanged, and higher attempts put _N
// before the extension of the file name, e.g. z.bmp with attempt 12 becomes z_12.bmp.
struct TSuffixCase {
    const char* Name;
    const char* Path;
    int Attempt;
    const char* Expected;
};

// Test output names the row, not its bytes.
void PrintTo(const TSuffixCase& c, std::ostream* os) { *os << c.Name; }

class ClashSuffixTable : public testing::TestWithParam<TSuffixCase> {};

// NameWithClashSuffix works on the string alone here, so this table sets up no drive folders.
TEST_P(ClashSuffixTable, KeepsTheExtension) {
    EXPECT_EQ(NameWithClashSuffix(GetParam().Path, GetParam().Attempt), GetParam().Expected);
}

// The rows pin where the suffix goes: a dot in a folder name is ignored, the leading dot of a
// hidden name is not an extension (.cfg becomes .cfg_2), and with two dots only the last counts
// (a.tar.gz becomes a.tar_2.gz); backslash and slash both separate folders. The lambda turns each
// row's Name into the test name.
INSTANTIATE_TEST_SUITE_P(
    NativeFile, ClashSuffixTable,
    testing::Values(
        TSuffixCase{"FirstAttemptIsTheName", "E:\\DVRDAT\\0-1-20040506070809.MPG", 1,
                    "E:\\DVRDAT\\0-1-20040506070809.MPG"},
        TSuffixCase{"Second", "E:\\DVRDAT\\0-1-20040506070809.MPG", 2,
                    "E:\\DVRDAT\\0-1-20040506070809_2.MPG"},
        TSuffixCase{"Third", "0-1-20040506070809.MPG", 3, "0-1-20040506070809_3.MPG"},
        TSuffixCase{"NoExtension", "D:\\a\\file", 2, "D:\\a\\file_2"},
        TSuffixCase{"DotInFolderOnly", "D:\\a.b\\file", 2, "D:\\a.b\\file_2"},
        TSuffixCase{"HostPath", "/tmp/x.y/z.bmp", 12, "/tmp/x.y/z_12.bmp"},
        TSuffixCase{"HiddenName", "/tmp/.cfg", 2, "/tmp/.cfg_2"},
        TSuffixCase{"TwoDots", "D:\\a.tar.gz", 2, "D:\\a.tar_2.gz"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each test gets fresh temporary drives with D built and D:\DVRDAT made in SetUp; Name is the
// recording path most tests create.
class NativeFileTest : public testing::Test {
protected:
    TTempDrives Drives{"D"};
    const std::string Name = "D:\\DVRDAT\\0-1-20040506070809.MPG";
    void SetUp() override { Drives.MakeFolder("D:\\DVRDAT"); }
};

TEST_F(NativeFileTest, CreatesWritesAndCloses) {
    std::string created;
    const int handle = CreateNativeFile(Name, &created);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(created, Name);
    EXPECT_TRUE(WriteNativeFile(handle, "abc", 3));
    // A zero-length write counts as success and adds nothing.
    EXPECT_TRUE(WriteNativeFile(handle, "", 0));
    EXPECT_TRUE(WriteNativeFile(handle, "\x02\0\0\0", 4));
    CloseNativeFile(handle);
    // The expected string is built with an explicit length of 3 + 0 + 4 = 7, since a literal
    // holding \0 would otherwise end at the first NUL.
    EXPECT_EQ(Drives.ReadFile(Name), std::string("abc\x02\0\0\0", 7));
}

// Attempts 1 and 2 are already taken, so the create must skip to _3 and report that name; the
// reads afterwards show neither older file was opened for writing or truncated.
TEST_F(NativeFileTest, NameClashGetsTheNextFreeSuffixAndLeavesOldFilesAlone) {
    Drives.WriteFile(Name, "first recording");
    Drives.WriteFile("D:\\DVRDAT\\0-1-20040506070809_2.MPG", "second recording");

    std::string created;
    TNativeFile file = TNativeFile::Create(Name, &created);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(created, "D:\\DVRDAT\\0-1-20040506070809_3.MPG");
    EXPECT_TRUE(file.Write("third", 5));
    file.Close();

    EXPECT_EQ(Drives.ReadFile(Name), "first recording");
    EXPECT_EQ(Drives.ReadFile("D:\\DVRDAT\\0-1-20040506070809_2.MPG"), "second recording");
    EXPECT_EQ(Drives.ReadFile(created), "third");
}

// A symbolic link at the wanted name counts as taken: the create moves on to attempt 2 instead of
// writing through the link, and the link's target keeps its content.
TEST_F(NativeFileTest, ALinkInTheWayIsNotFollowed) {
    const std::string victim = Drives.Root() + "/victim";
    Drives.WriteFile(victim, "keep me");
    std::filesystem::create_symlink(victim, Drives.Host(Name));
    std::string created;
    TNativeFile file = TNativeFile::Create(Name, &created);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(created, NameWithClashSuffix(Name, 2));
    file.Write("new", 3);
    EXPECT_EQ(Drives.ReadFile(victim), "keep me");
}

// Eight threads ask for the same name at once; every one must get a handle and a distinct name,
// which a separate existence check before creating could not guarantee.
TEST_F(NativeFileTest, SameNameFromManyThreadsGivesDistinctFiles) {
    constexpr int Threads = 8;
    std::vector<std::string> created(Threads);
    std::vector<int> handles(Threads, -1);
    std::vector<std::thread> workers;
    for (int i = 0; i < Threads; ++i)
        workers.emplace_back([&, i] { handles[i] = CreateNativeFile(Name, &created[i]); });
    for (auto& worker : workers) worker.join();
    std::set<std::string> names;
    for (int i = 0; i < Threads; ++i) {
        EXPECT_NE(handles[i], -1);
        // Each file receives the bytes of its own i, so every file must end up exactly sizeof(int)
        // long, showing no two handles share a file.
        WriteNativeFile(handles[i], &i, sizeof(i));
        CloseNativeFile(handles[i]);
        names.insert(created[i]);
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(Threads));
    for (int i = 0; i < Threads; ++i) EXPECT_EQ(Drives.ReadFile(created[i]).size(), sizeof(int));
}

// While the file is open, a second descriptor on the same file can take neither an exclusive nor a
// shared lock without blocking.
TEST_F(NativeFileTest, OpenFileIsLockedExclusivelyUntilClosed) {
    {
        TNativeFile file = TNativeFile::Create(Name);
        ASSERT_TRUE(file.IsOpen());
        const int other = open(Drives.Host(Name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
        close(other);

        TNativeFile moved = std::move(file);  // ownership moves, the lock stays
        // The moved-from object reports closed, so only moved releases the handle and its lock at
        // the end of the block.
        EXPECT_FALSE(file.IsOpen());
        EXPECT_TRUE(moved.IsOpen());
    }
    // Both objects are gone here, so a fresh descriptor gets the exclusive lock at once.
    const int other = open(Drives.Host(Name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

struct TCreateFailure {
    const char* Name;
    const char* Path;
};

// Test output names the row, not its bytes.
void PrintTo(const TCreateFailure& c, std::ostream* os) { *os << c.Name; }

class CreateFailureTable : public NativeFileTest, public testing::WithParamInterface<TCreateFailure> {};

// A failed create returns -1 and leaves the out name as it was, so the name is only written on
// success.
TEST_P(CreateFailureTable, GivesMinusOne) {
    std::string created = "unchanged";
    EXPECT_EQ(CreateNativeFile(GetParam().Path, &created), -1);
    EXPECT_EQ(created, "unchanged");
}

// Rows: an empty path, a drive letter with no folder behind it, a folder that does not exist under
// D, and a path with no drive.
INSTANTIATE_TEST_SUITE_P(
    NativeFile, CreateFailureTable,
    testing::Values(TCreateFailure{"EmptyPath", ""},
                    TCreateFailure{"UnmappedDrive", "F:\\DVRDAT\\x.MPG"},
                    TCreateFailure{"MissingFolder", "D:\\NoSuchFolder\\x.MPG"},
                    TCreateFailure{"RelativePath", "x.MPG"}),
    [](const auto& info) { return std::string(info.param.Name); });

// -1 is the no-file handle: writes on it fail and a default TNativeFile behaves the same.
TEST_F(NativeFileTest, WritingToNoFileWritesNothing) {
    EXPECT_FALSE(WriteNativeFile(-1, "abc", 3));
    CloseNativeFile(-1);  // harmless
    TNativeFile none;
    EXPECT_FALSE(none.Write("abc", 3));
}

// The writer must split the span list across several calls and step over empty spans; pieces are 1
// to 50 bytes, every seventh empty, and the file must equal their concatenation in order.
TEST_F(NativeFileTest, GatherWritesEverySpanInOrder) {
    std::vector<std::string> pieces;
    std::vector<TByteSpan> spans;
    std::string expected;
    for (int i = 0; i < 600; ++i) {  // more spans than one call takes
        pieces.push_back(i % 7 == 0 ? std::string() : std::string(i % 50 + 1, char('a' + i % 26)));
    }
    for (const auto& piece : pieces) {
        spans.push_back({piece.data(), piece.size()});
        expected += piece;
    }
    TNativeFile file = TNativeFile::Create(Name);
    EXPECT_TRUE(WriteNativeFileGather(file.Get(), spans.data(), spans.size()));
    // Zero spans is success with nothing written, while a -1 handle fails.
    EXPECT_TRUE(WriteNativeFileGather(file.Get(), spans.data(), 0));
    EXPECT_FALSE(WriteNativeFileGather(-1, spans.data(), spans.size()));
    file.Close();
    EXPECT_EQ(Drives.ReadFile(Name), expected);
}

// A file size limit makes the kernel take part of a write and refuse the
// rest: the loop must stop and say so, not spin or claim success.
TEST_F(NativeFileTest, AWriteCutShortIsReportedAsFailure) {
    TNativeFile file = TNativeFile::Create(Name);
    const std::string bytes(10000, 'x');
    const TByteSpan spans[] = {{bytes.data(), 6000}, {bytes.data(), 4000}};
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored so going over the limit gives a short write or an error instead of ending
    // the process; the old limit and handler are restored before any EXPECT runs.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // With 4096 bytes allowed, the 10000-byte write stops at 4096 and the gather write, starting
    // at that size, is refused outright.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool single = file.Write(bytes.data(), bytes.size());
    const bool gathered = WriteNativeFileGather(file.Get(), spans, 2);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(single);
    EXPECT_FALSE(gathered);
    file.Close();
    // The 4096 bytes the kernel took stay in the file; neither call removes them.
    EXPECT_EQ(Drives.ReadFile(Name).size(), 4096u);
}

// A disk that runs out of room in the middle of a record: the kernel
// takes part of the write and refuses the rest. What reached the file of a
// record that did not fit is taken off again, so the file ends at the last
// whole record, and later appends continue right there.
struct TWholeRecordCase {
    const char* Name;
    size_t LimitBytes;          // where the disk is full, from the file's start
    std::vector<size_t> Sizes;  // records appended in one call
    size_t ExpectedWhole;       // records that reach the file whole
};
void PrintTo(const TWholeRecordCase& c, std::ostream* os) { *os << c.Name; }

// Same drive setup as NativeFileTest, repeated here because this table derives from TestWithParam
// rather than that fixture.
class WholeRecordTable : public testing::TestWithParam<TWholeRecordCase> {
protected:
    TTempDrives Drives{"D"};
    const std::string Name = "D:\\DVRDAT\\0-1-20040506070809.MPG";
    void SetUp() override { Drives.MakeFolder("D:\\DVRDAT"); }
};

TEST_P(WholeRecordTable, AFullDiskLeavesOnlyWholeRecords) {
    const auto& c = GetParam();
    TNativeFile file = TNativeFile::Create(Name);
    ASSERT_TRUE(file.IsOpen());
    const std::string head(100, 'h');
    // The 100-byte head is written before the limit is lowered, so every LimitBytes counts it.
    ASSERT_TRUE(AppendNativeFileWhole(file.Get(), head.data(), head.size()));

    // Records of distinct bytes, each split in two spans as a ring would.
    std::vector<std::string> records;
    std::vector<TByteSpan> spans;
    std::vector<size_t> ends;
    size_t total = 0;
    // Record i is filled with the letter 'a' + i, so a misplaced or partial record shows up in the
    // final byte comparison.
    for (size_t i = 0; i < c.Sizes.size(); ++i) records.emplace_back(c.Sizes[i], static_cast<char>('a' + i));
    for (const auto& record : records) {
        // Each record is split at size / 2 into two spans; ends holds running totals from the
        // first span, e.g. sizes 3000, 5000, 700 give 3000, 8000, 8700.
        spans.push_back({record.data(), record.size() / 2});
        spans.push_back({record.data() + record.size() / 2, record.size() - record.size() / 2});
        total += record.size();
        ends.push_back(total);
    }

    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = c.LimitBytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // AppendNativeFileRecords returns how many records reached the file whole; a single whole
    // append of the first record is then tried under the same limit.
    const size_t whole = AppendNativeFileRecords(file.Get(), spans.data(), spans.size(), ends.data(), ends.size());
    const bool single = AppendNativeFileWhole(file.Get(), records.front().data(), records.front().size());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(whole, c.ExpectedWhole);
    std::string expected = head;
    for (size_t i = 0; i < c.ExpectedWhole; ++i) expected += records[i];
    // The single record after them fits only when the limit leaves room.
    const bool singleFits = expected.size() + records.front().size() <= c.LimitBytes;
    EXPECT_EQ(single, singleFits);
    if (singleFits) expected += records.front();
    // Room again: the next record follows the last whole one directly.
    const std::string tail(10, 'z');
    EXPECT_TRUE(AppendNativeFileWhole(file.Get(), tail.data(), tail.size()));
    expected += tail;
    file.Close();
    EXPECT_EQ(Drives.ReadFile(Name), expected);
}

// FullInTheSecondRecord allows 5100 bytes: head and first record take 3100, the next 2000 bytes of
// the second arrive and are taken off again. FullExactlyAfterTheFirst ends at exactly 3100, so the
// 3000-byte retry also fails; in AllFit, 100 + 8700 + 3000 fits and the retry succeeds.
INSTANTIATE_TEST_SUITE_P(
    NativeFile, WholeRecordTable,
    testing::Values(TWholeRecordCase{"AllFit", 1 << 20, {3000, 5000, 700}, 3},
                    TWholeRecordCase{"FullInTheSecondRecord", 100 + 3000 + 2000, {3000, 5000, 700}, 1},
                    TWholeRecordCase{"FullExactlyAfterTheFirst", 100 + 3000, {3000, 5000, 700}, 1},
                    TWholeRecordCase{"FullInTheFirstRecord", 100 + 10, {3000, 5000}, 0},
                    TWholeRecordCase{"FullInTheLastRecord", 100 + 8000 + 300, {3000, 5000, 700}, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// A lock refused right after the create: the empty file must not stay.
// Held by someone else: the next name is taken. Refused by the file system:
// creating fails at once instead of littering thousands of names.
int LockHeldElsewhere(int, int) {
    errno = EWOULDBLOCK;
    return -1;
}
// Refuses only the first call with EWOULDBLOCK and passes later calls to flock; the counter is
// never reset, so only one refusal happens per run.
int LockRefusedOnce(int handle, int operation) {
    static std::atomic<int> calls{0};
    return calls++ == 0 ? LockHeldElsewhere(handle, operation) : flock(handle, operation);
}
// ENOLCK, no locks available, must end the create instead of moving on to the next suffix.
int NoLocksHere(int, int) {
    errno = ENOLCK;
    return -1;
}

// The empty attempt-1 file left by the refused lock must be removed and attempt 2 used, while with
// ENOLCK the other create returns -1; the folder listing proves only the _2 file remains.
TEST_F(NativeFileTest, ARefusedLockLeavesNoEmptyFileBehind) {
    const std::string folder = Drives.Host("D:\\DVRDAT");
    SetFileLockFunction(&LockRefusedOnce);
    std::string created;
    const int handle = CreateNativeFile(Name, &created);
    SetFileLockFunction(&NoLocksHere);
    const int refused = CreateNativeFile("D:\\DVRDAT\\other.MPG");
    // nullptr puts the real lock call back for later tests.
    SetFileLockFunction(nullptr);

    EXPECT_NE(handle, -1);
    EXPECT_EQ(created, "D:\\DVRDAT\\0-1-20040506070809_2.MPG");
    CloseNativeFile(handle);
    EXPECT_EQ(refused, -1);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"0-1-20040506070809_2.MPG"});
}

// After Release the object no longer owns the handle, so the caller must write and close it.
TEST_F(NativeFileTest, ReleaseHandsTheHandleOver) {
    TNativeFile file = TNativeFile::Create(Name);
    const int handle = file.Release();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(WriteNativeFile(handle, "x", 1));
    CloseNativeFile(handle);
}

TEST_F(NativeFileTest, CreatesFoldersBelowAMountedDriveOnly) {
    EXPECT_TRUE(CreateFolderWithParents("D:\\DVRDAT\\20040506\\1\\CC"));
    EXPECT_TRUE(FolderExists("D:\\DVRDAT\\20040506\\1\\CC"));
    EXPECT_TRUE(CreateFolderWithParents("D:\\DVRDAT\\20040506\\1\\CC"));  // already there

    // A configured drive that is not mounted stays absent: recording must
    // not fall onto the system disk.
    Drives.Map('E', false);
    // E is configured but not mounted, so the create fails and no host folder is made for it; F is
    // not configured at all.
    EXPECT_FALSE(CreateFolderWithParents("E:\\DVRDAT\\20040506"));
    EXPECT_FALSE(std::filesystem::exists(Drives.Folder('E')));
    EXPECT_FALSE(CreateFolderWithParents("F:\\CaptureFrame"));

    // A host path with no drive letter is created as given, with the backslash read as a
    // separator: a\b becomes folders a/b.
    const std::string host = Drives.Root() + "/host/a\\b";
    EXPECT_TRUE(CreateFolderWithParents(host));
    EXPECT_TRUE(std::filesystem::is_directory(Drives.Root() + "/host/a/b"));

    // A file standing where a folder is needed makes the create fail.
    Drives.WriteFile("D:\\blocker", "file");
    EXPECT_FALSE(CreateFolderWithParents("D:\\blocker\\sub"));
}

struct TExistsCase {
    const char* Name;
    const char* Path;
    bool Folder;
    bool File;
};

// Test output names the row, not its bytes.
void PrintTo(const TExistsCase& c, std::ostream* os) { *os << c.Name; }

class ExistsTable : public NativeFileTest, public testing::WithParamInterface<TExistsCase> {};

// One file a.MPG is made in each test, so rows can tell a folder, a file and a missing name apart.
TEST_P(ExistsTable, TellsFoldersFromFiles) {
    Drives.WriteFile("D:\\DVRDAT\\a.MPG");
    EXPECT_EQ(FolderExists(GetParam().Path), GetParam().Folder);
    EXPECT_EQ(FileExists(GetParam().Path), GetParam().File);
}

// A lowercase drive letter and a trailing backslash are both accepted; an unmapped drive and an
// empty path give false for both checks.
INSTANTIATE_TEST_SUITE_P(
    NativeFile, ExistsTable,
    testing::Values(TExistsCase{"Folder", "D:\\DVRDAT", true, false},
                    TExistsCase{"FolderWithBackslash", "d:\\DVRDAT\\", true, false},
                    TExistsCase{"File", "D:\\DVRDAT\\a.MPG", false, true},
                    TExistsCase{"Missing", "D:\\DVRDAT\\b.MPG", false, false},
                    TExistsCase{"UnmappedDrive", "Q:\\DVRDAT", false, false},
                    TExistsCase{"Empty", "", false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane
