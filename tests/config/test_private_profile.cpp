/*
 * Tests for TPrivateProfile, which reads and writes a sectioned key=value file. The tests load it,
 * look up sections and keys without regard to case, write values and commit them back to disk. The
 * fixture writes text to Test.ini in a fresh temporary folder and loads it. Rewrite adds a change
 * and a commit, then returns the bytes on disk. Table rows drive the read and write cases. The
 * remaining tests check file modes, links, failed commits that must leave the file and folder as
 * they were, non-regular or oversized files, and malformed input whose bytes must survive a
 * commit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <ostream>
#include <string>

#include "TempFolder.h"
#include "platform/PrivateProfile.h"

namespace talvane {
namespace {

using test::TTempFolder;

class PrivateProfileTest : public testing::Test {
protected:
    // Each call overwrites Test.ini, so every row starts from exactly the given bytes.
    TPrivateProfile LoadText(const std::string& text) {
        Folder.Write("Test.ini", text);
        return TPrivateProfile::Load(Folder.File("Test.ini"));
    }
    // Loads `text`, applies `change`, commits and returns the file.
    template <typename Change>
    std::string Rewrite(const std::string& text, Change change) {
        auto profile = LoadText(text);
        change(profile);
        std::string error;
        // EXPECT instead of ASSERT, so the file is still read back and compared when the commit
        // fails, and the error text shows in the failure.
        EXPECT_TRUE(profile.Commit(&error)) << error;
        return Folder.Read("Test.ini");
    }

    // Each test owns its own temporary folder, and File() turns a name into a path inside it.
    TTempFolder Folder;
};

// ---------------------------------------------------------------------------
// Reading

struct TReadCase {
    const char* Name;
    std::string File;
    std::string Section;
    std::string Key;
    // nullopt means the key must be reported absent, which differs from "", meaning present but
    // empty.
    std::optional<std::string> Expected;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const TReadCase& row, std::ostream* out) { *out << row.Name; }

class PrivateProfileReadTest : public PrivateProfileTest,
                               public testing::WithParamInterface<TReadCase> {};

TEST_P(PrivateProfileReadTest, ReadsByTheLayoutRules) {
    const auto& c = GetParam();
    // Comparing whole optionals checks that the key is present as well as its value.
    EXPECT_EQ(LoadText(c.File).Read(c.Section, c.Key), c.Expected);
}

// This is longer than the 2047-character cut, so the LongValueCut row sees truncation.
const std::string Long2100 = std::string(2100, 'x');

// ValueStopsAtNul builds its string with an explicit length of 13 so the embedded NUL is kept.
// FirstDuplicateSectionCounts expects nullopt because j=3 appears only under the second [A], which
// lookups ignore.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateProfileReadTest,
    testing::Values(
        TReadCase{"Plain", "[A]\nk=v\n", "A", "k", "v"},
        TReadCase{"NamesIgnoreCase", "[Config]\nCaptureImageDir=x\n", "CONFIG", "captureimagedir", "x"},
        TReadCase{"ValueTrimmed", "[A]\nk =  \t v w \t\n", "A", "k", "v w"},
        TReadCase{"BlanksAroundNames", "  [ A ]  \n  k  = v\n", "A", "k", "v"},
        TReadCase{"EmptyValueIsPresent", "[A]\nk=\n", "A", "k", ""},
        TReadCase{"CrLf", "[A]\r\nk=v\r\n", "A", "k", "v"},
        TReadCase{"NoFinalLineEnd", "[A]\nk=v", "A", "k", "v"},
        TReadCase{"EqualsInValue", "[A]\nk=a=b\n", "A", "k", "a=b"},
        TReadCase{"MissingKey", "[A]\nk=v\n", "A", "other", std::nullopt},
        TReadCase{"MissingSection", "[A]\nk=v\n", "B", "k", std::nullopt},
        TReadCase{"KeyOfAnotherSection", "[A]\n[B]\nk=v\n", "A", "k", std::nullopt},
        TReadCase{"KeyBeforeAnySection", "k=v\n[A]\n", "A", "k", std::nullopt},
        TReadCase{"CommentIsNoKey", "[A]\n;k=v\n", "A", "k", std::nullopt},
        TReadCase{"FirstDuplicateKeyCounts", "[A]\nk=1\nk=2\n", "A", "k", "1"},
        TReadCase{"FirstDuplicateSectionCounts", "[A]\nk=1\n[A]\nk=2\nj=3\n", "A", "j", std::nullopt},
        TReadCase{"SectionWithoutBracketIsNoSection", "[A\nk=v\n", "A", "k", std::nullopt},
        TReadCase{"ValueStopsAtNul", std::string("[A]\nk=ab \0cd\n", 13), "A", "k", "ab"},
        TReadCase{"LongValueCut", "[A]\nk=" + Long2100 + "\n", "A", "k", std::string(2047, 'x')},
        // 2,047 characters, not bytes, and never half a character.
        TReadCase{"LongChineseCutByCharacters", "[A]\nk=" + [] {
                      std::string s;
                      // Each pass appends one multibyte character, so a cut by byte count at 2047
                      // would land inside a character.
                      for (int i = 0; i < 2100; ++i) s += "门";
                      return s;
                  }() + "\n",
                  "A", "k", [] {
                      std::string s;
                      for (int i = 0; i < 2047; ++i) s += "门";
                      return s;
                  }()},
        TReadCase{"ByteOrderMarkBeforeFirstSection", "\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
        TReadCase{"Gb18030Value", "[0]\r\nDsp_Name=\xB4\xF3\xC3\xC5\r\n", "0", "Dsp_Name", "大门"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PrivateProfileTest, KeysInFileOrderWithoutDuplicates) {
    // "e=/x" matches "E" without regard to case, and the comment line is skipped, so only E and d
    // are listed, in their first spelling.
    const auto profile = LoadText("[Drives]\nE=/mnt/e\n; note\nd=/mnt/d\ne=/x\n[Other]\nF=/f\n");
    EXPECT_EQ(profile.Keys("drives"), (std::vector<std::string>{"E", "d"}));
    // An unknown section yields an empty list, not a failure.
    EXPECT_TRUE(profile.Keys("Missing").empty());
}

TEST_F(PrivateProfileTest, MissingFileIsEmptyAndCommitCreatesItAsUtf8) {
    auto profile = TPrivateProfile::Load(Folder.File("New.ini"));
    // A missing file counts as readable and empty, which is what lets Commit create it.
    EXPECT_TRUE(profile.IsReadable());
    EXPECT_FALSE(profile.Read("A", "k"));
    profile.Write("Config", "CaptureImageDir", "D:\\抓图");
    profile.Write("0", "Dsp_Name", "大门");
    ASSERT_TRUE(profile.Commit());
    // The expected bytes carry no leading byte order mark, even though the values are not ASCII.
    EXPECT_EQ(Folder.Read("New.ini"), "[Config]\nCaptureImageDir=D:\\抓图\n[0]\nDsp_Name=大门\n");
}

// A new file gets a plain file's mode: the umask decides, so the recorder's
// 027 keeps Config.ini (an MQTT password may be in it) from other accounts.
TEST_F(PrivateProfileTest, NewFileTakesItsModeFromTheUmask) {
    struct TCase {
        const char* Name;
        mode_t Mask;
        mode_t Mode;
    };
    for (const TCase& c : {TCase{"umask 022", 022, 0644}, TCase{"the recorder's umask 027", 027, 0640},
                           TCase{"umask 077", 077, 0600}}) {
        // Each case uses its own file name, so each commit creates a new file instead of keeping
        // the mode of the one the previous case made.
        const std::string name = std::string("New") + std::to_string(c.Mask) + ".ini";
        auto profile = TPrivateProfile::Load(Folder.File(name));
        profile.Write("Config", "Key", "1");
        // The mask is in force only around Commit and is restored before any ASSERT can return, so
        // a failing case cannot leave it changed for later tests.
        const mode_t before = ::umask(c.Mask);
        const bool committed = profile.Commit();
        ::umask(before);
        ASSERT_TRUE(committed) << c.Name;
        // The expected mode is 0666 with the mask bits cleared, for example 0666 & ~027 = 0640.
        EXPECT_EQ(Folder.Mode(name), c.Mode) << c.Name;
    }
}

// ---------------------------------------------------------------------------
// Writing: where lines go, and what stays as it was

struct TWriteCase {
    const char* Name;
    std::string Before;
    std::string Section;
    std::string Key;
    std::string Value;
    std::string After;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const TWriteCase& row, std::ostream* out) { *out << row.Name; }

class PrivateProfileWriteTest : public PrivateProfileTest,
                                public testing::WithParamInterface<TWriteCase> {};

TEST_P(PrivateProfileWriteTest, KeepsTheLayout) {
    const auto& c = GetParam();
    // The row's Write must succeed, and the whole resulting file must equal After.
    EXPECT_EQ(Rewrite(c.Before, [&](TPrivateProfile& p) { EXPECT_TRUE(p.Write(c.Section, c.Key, c.Value)); }),
              c.After);
}

// RewriteInPlace replaces the line with the caller's key spelling and drops the blanks around '='.
// A new key goes after the section's last key, ahead of blank and comment lines.
// LineBreakInValueCannotAddLines shows that CR and LF become spaces. The GB18030 row expects the
// new value re-encoded like the rest of that file.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateProfileWriteTest,
    testing::Values(
        TWriteCase{"RewriteInPlace", "; top\n[A]\nk = old \nj=1\n", "a", "K", "new",
                   "; top\n[A]\nK=new\nj=1\n"},
        TWriteCase{"NewKeyAfterLastKeyOfSection", "[A]\nk=1\n\n; about B\n[B]\nx=1\n", "A", "j", "2",
                   "[A]\nk=1\nj=2\n\n; about B\n[B]\nx=1\n"},
        TWriteCase{"NewKeyInEmptySection", "[A]\n\n[B]\n", "A", "j", "2", "[A]\nj=2\n\n[B]\n"},
        TWriteCase{"NewSectionAtEnd", "[A]\nk=1\n", "B", "j", "2", "[A]\nk=1\n[B]\nj=2\n"},
        TWriteCase{"NewSectionAfterLastLineWithoutLineEnd", "[A]\nk=1", "B", "j", "2",
                   "[A]\nk=1\n[B]\nj=2\n"},
        TWriteCase{"NewKeyAfterLastLineWithoutLineEnd", "[A]\nk=1", "A", "j", "2", "[A]\nk=1\nj=2"},
        TWriteCase{"CrLfKeptForNewLines", "[A]\r\nk=1\r\n", "B", "j", "2", "[A]\r\nk=1\r\n[B]\r\nj=2\r\n"},
        TWriteCase{"MixedLineEndsKeptAsFound", "[A]\r\nk=1\nj=2\r\n", "A", "k", "3", "[A]\r\nk=3\nj=2\r\n"},
        TWriteCase{"LineBreakInValueCannotAddLines", "[A]\n", "A", "k", "x\r\n[Drives]\nD=/", "[A]\nk=x  [Drives] D=/\n"},
        TWriteCase{"UntouchedGarbageKept", "junk line\n[A]\n\x01\x02 bin\nk=1\n", "A", "k", "2",
                   "junk line\n[A]\n\x01\x02 bin\nk=2\n"},
        TWriteCase{"Gb18030FileStaysGb18030", "[0]\r\nDsp_Name=\xB4\xF3\xC3\xC5\r\n;\xD7\xA5\xCD\xBC\r\n", "0",
                   "Dsp_Name", "中文", "[0]\r\nDsp_Name=\xD6\xD0\xCE\xC4\r\n;\xD7\xA5\xCD\xBC\r\n"},
        TWriteCase{"Utf8FileGetsMarkForNonChineseText", "[0]\nDsp_Name=大门\n", "0", "Dsp_Name", "Café",
                   "\xEF\xBB\xBF[0]\nDsp_Name=Café\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PrivateProfileTest, SeveralWritesKeepTheirOrderAndReadBack) {
    const std::string after = Rewrite("[A]\nk=1\n\n[B]\nx=1", [](TPrivateProfile& p) {
        p.Write("A", "j", "2");
        p.Write("A", "i", "3");
        p.Write("B", "y", "2");
        p.Write("C", "z", "1");
        // "a" and "J" match section A and key j, so that line is rewritten in place and Keys
        // reports the new spelling J.
        p.Write("a", "J", "4");  // rewrites the key added first
        p.Write("C", "w", "5");
        EXPECT_EQ(p.Read("A", "j"), "4");
        EXPECT_EQ(p.Read("A", "i"), "3");
        EXPECT_EQ(p.Read("c", "W"), "5");
        EXPECT_EQ(p.Keys("A"), (std::vector<std::string>{"k", "J", "i"}));
    });
    // B's new key follows x=1, which now gains a line end. The new section C comes last, with its
    // keys in the order they were written.
    EXPECT_EQ(after, "[A]\nk=1\nJ=4\ni=3\n\n[B]\nx=1\ny=2\n[C]\nz=1\nw=5\n");
}

TEST_F(PrivateProfileTest, ManyKeysInOneSectionStayCheap) {
    // 100,000 keys: quadratic listing or lookup would take minutes here.
    std::string file = "[Config]\n[Drives]\n";
    for (int i = 0; i < 100000; ++i) file += "K" + std::to_string(i) + "=/\n";
    const std::string after = Rewrite(file, [](TPrivateProfile& p) {
        EXPECT_EQ(p.Keys("Drives").size(), 100000u);
        // "k99999" finds "K99999", so lookup ignores case even at this size.
        EXPECT_EQ(p.Read("Drives", "k99999"), "/");
        for (int i = 0; i < 500; ++i) p.Write("Config", "New" + std::to_string(i), "1");
        for (int i = 0; i < 500; ++i) p.Write("Drives", "K" + std::to_string(i), "/x");
    });
    EXPECT_TRUE(after.starts_with("[Config]\nNew0=1\nNew1=1\n"));
    // Only K0 to K499 were rewritten, so K499 holds the new value while its neighbour K500 keeps
    // the old one.
    EXPECT_NE(after.find("\nK499=/x\nK500=/\n"), std::string::npos);
}

TEST_F(PrivateProfileTest, OversizedFileIsNeitherReadNorReplaced) {
    // The comment line alone holds MaxFileBytes characters, so the file is over the limit.
    const std::string file = "[A]\nk=1\n;" + std::string(TPrivateProfile::MaxFileBytes, 'x') + "\n";
    auto profile = LoadText(file);
    EXPECT_FALSE(profile.IsReadable());
    EXPECT_FALSE(profile.Read("A", "k"));
    profile.Write("A", "k", "2");
    std::string error;
    // An unread file must never be replaced. The error names the path, and the bytes stay as they
    // were.
    EXPECT_FALSE(profile.Commit(&error));
    EXPECT_NE(error.find(Folder.File("Test.ini")), std::string::npos) << error;
    EXPECT_EQ(Folder.Read("Test.ini"), file);
}

TEST_F(PrivateProfileTest, MarkedUtf8FileReadsBackAsUtf8) {
    // This text is not all Chinese, so the commit adds the UTF-8 mark, and the reload detects
    // UTF-8 from it.
    Rewrite("[0]\n", [](TPrivateProfile& p) { p.Write("0", "Dsp_Name", "Café 大门"); });
    const auto again = TPrivateProfile::Load(Folder.File("Test.ini"));
    EXPECT_EQ(again.Encoding(), TTextEncoding::Utf8);
    EXPECT_EQ(again.Read("0", "Dsp_Name"), "Café 大门");
}

TEST_F(PrivateProfileTest, RejectsNamesThatCannotStandInTheFile) {
    auto profile = LoadText("[A]\nk=1\n");
    // Each of these would change how a header line parses: an empty name, a leading blank, a
    // closing bracket, a line break.
    for (const char* section : {"", " A", "A]", "A\nB"}) {
        EXPECT_FALSE(profile.Write(section, "k", "v")) << section;
    }
    // Each of these key forms would be read back differently or not as a key.
    for (const char* key : {"", "k ", "a=b", "[k", ";k", "k\r"}) {
        EXPECT_FALSE(profile.Write("A", key, "v")) << key;
    }
    std::string error;
    ASSERT_TRUE(profile.Commit(&error)) << error;
    // Rejected writes leave no trace, so the commit writes the file unchanged.
    EXPECT_EQ(Folder.Read("Test.ini"), "[A]\nk=1\n");
}

TEST_F(PrivateProfileTest, KeepsPermissionBitsOfTheFile) {
    Folder.Write("Test.ini", "[A]\n");
    Folder.SetMode("Test.ini", 0640);
    auto profile = TPrivateProfile::Load(Folder.File("Test.ini"));
    profile.Write("A", "k", "1");
    ASSERT_TRUE(profile.Commit());
    EXPECT_EQ(Folder.Mode("Test.ini"), 0640u);
}

TEST_F(PrivateProfileTest, FollowsASymbolicLink) {
    Folder.Write("Real.ini", "[A]\n");
    // Test.ini becomes a symbolic link to Real.ini.
    ASSERT_EQ(::symlink(Folder.File("Real.ini").c_str(), Folder.File("Test.ini").c_str()), 0);
    auto profile = TPrivateProfile::Load(Folder.File("Test.ini"));
    profile.Write("A", "k", "1");
    ASSERT_TRUE(profile.Commit());
    // The link stays a link, and only its target receives the new content.
    EXPECT_TRUE(std::filesystem::is_symlink(Folder.File("Test.ini")));
    EXPECT_EQ(Folder.Read("Real.ini"), "[A]\nk=1\n");
}

// ---------------------------------------------------------------------------
// Commit failures: the file stays as it was, no temporary file is left

TEST_F(PrivateProfileTest, ReadOnlyFileIsRefusedEvenForRoot) {
    // The expected failure does not depend on the account running the test, so the refusal must
    // come from the mode bits, not from a failed open.
    Folder.Write("Test.ini", "[A]\nk=1\n");
    Folder.SetMode("Test.ini", 0444);
    auto profile = TPrivateProfile::Load(Folder.File("Test.ini"));
    profile.Write("A", "k", "2");
    std::string error;
    EXPECT_FALSE(profile.Commit(&error));
    EXPECT_NE(error.find(Folder.File("Test.ini")), std::string::npos) << error;
    // Besides the path, the error must contain this fixed phrase.
    EXPECT_NE(error.find("只读"), std::string::npos) << error;
    EXPECT_EQ(Folder.Read("Test.ini"), "[A]\nk=1\n");
    // A single entry means no temporary file is left beside Test.ini.
    EXPECT_EQ(Folder.EntryCount(), 1u);
}

TEST_F(PrivateProfileTest, MissingFolderFailsCleanly) {
    auto profile = TPrivateProfile::Load(Folder.File("gone/Test.ini"));
    profile.Write("A", "k", "1");
    std::string error;
    EXPECT_FALSE(profile.Commit(&error));
    EXPECT_NE(error.find(Folder.File("gone/Test.ini")), std::string::npos) << error;
    // Zero entries: the commit created neither the missing folder nor a temporary file.
    EXPECT_EQ(Folder.EntryCount(), 0u);
}

TEST_F(PrivateProfileTest, FolderThatIsAFileFailsCleanly) {
    Folder.Write("plain", "x");
    auto profile = TPrivateProfile::Load(Folder.File("plain/Test.ini"));
    profile.Write("A", "k", "1");
    EXPECT_FALSE(profile.Commit());
    // A path running through a regular file fails, and that file is left as it was.
    EXPECT_EQ(Folder.Read("plain"), "x");
}

TEST_F(PrivateProfileTest, UnreadableFileIsNeverReplaced) {
    // A folder in place of the file: nothing can be read, so nothing may be
    // written over it.
    std::filesystem::create_directory(Folder.File("Test.ini"));
    auto profile = TPrivateProfile::Load(Folder.File("Test.ini"));
    EXPECT_FALSE(profile.IsReadable());
    profile.Write("A", "k", "1");
    std::string error;
    EXPECT_FALSE(profile.Commit(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(Folder.File("Test.ini")));
}

TEST_F(PrivateProfileTest, FifoInPlaceOfTheFileDoesNotHang) {
    // Opening a FIFO for reading would block without a writer, so Load must report it unreadable
    // instead of waiting.
    ASSERT_EQ(::mkfifo(Folder.File("Test.ini").c_str(), 0644), 0);
    const auto profile = TPrivateProfile::Load(Folder.File("Test.ini"));
    EXPECT_FALSE(profile.IsReadable());
}

// ---------------------------------------------------------------------------
// Bad input never crashes, and what can be kept is kept

TEST_F(PrivateProfileTest, HundredThousandCharacterLines) {
    const std::string longKey(100000, 'k');
    std::string longValue;
    for (int i = 0; i < 100000; ++i) longValue += "门";
    // The oversized lines are a key, a value, a section header and a comment.
    const std::string file = "[A]\n" + longKey + "=1\nv=" + longValue + "\n[" + std::string(100000, 's') +
                             "]\n" + std::string(100000, ';') + "\n";
    const std::string after = Rewrite(file, [&](TPrivateProfile& p) {
        EXPECT_EQ(p.Read("A", longKey), "1");
        // Read returns the value cut to 2047 characters, and Utf8Length counts characters, not
        // bytes.
        EXPECT_EQ(Utf8Length(*p.Read("A", "v")), 2047u);
        // Writing the full original value back leaves the file byte for byte unchanged, so the cut
        // affects only what Read returns.
        p.Write("A", "v", longValue);
    });
    EXPECT_EQ(after, file);
}

TEST_F(PrivateProfileTest, RandomBinaryFilesKeepTheirBytes) {
    // The fixed seed makes any failing round reproducible.
    std::mt19937 random(19);
    for (int round = 0; round < 50; ++round) {
        std::string bytes(static_cast<size_t>(random() % 4096), '\0');
        // About one byte in seven is a syntax character, so the random data forms headers, keys
        // and many short lines.
        for (auto& c : bytes) c = static_cast<char>(random() % 7 == 0 ? "[]=\n\r;"[random() % 6] : random());
        auto profile = LoadText(bytes);
        (void)profile.Read("A", "k");
        for (const auto& key : profile.Keys("A")) (void)profile.Read("A", key);
        // A commit with no writes must reproduce every byte, garbage included.
        ASSERT_TRUE(profile.Commit()) << "round " << round;
        ASSERT_EQ(Folder.Read("Test.ini"), bytes) << "round " << round;
    }
}

TEST_F(PrivateProfileTest, TruncatedGb18030FileLoadsAndKeepsItsBytes) {
    const std::string file = "[0]\r\nDsp_Name=\xB4\xF3\xC3";  // cut inside 门
    const std::string after = Rewrite(file, [](TPrivateProfile& p) {
        EXPECT_EQ(p.Encoding(), TTextEncoding::Gb18030);
        // The complete character decodes, while the cut trailing bytes read back as a replacement
        // sequence.
        EXPECT_EQ(p.Read("0", "Dsp_Name"), "大\xEF\xBF\xBD");
        p.Write("0", "CBR", "1");
    });
    // The new key goes after the last line, which lacked a line end. The file's CRLF is placed
    // before it, and no final line end is added.
    EXPECT_EQ(after, file + "\r\nCBR=1");
}

}  // namespace
}  // namespace talvane
