/*
 * Checks how TTmSdk binds a board library name by name. With no library found, each call goes
 * through an empty slot, returns its failure value and leaves its output arguments alone. A
 * library that exports some names binds just those, one that exports none still loads, and a file
 * that is no library falls back to the system path. A fixture points ProgramFolder at an empty
 * temporary folder for each loading test and restores it afterwards. The last two tests cover an
 * instance built from a ready function table and the lookup of a picture size from a byte count.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/TTmSdk.h"
#include "platform/ProgramFolder.h"

namespace talvane {
namespace {

// Points ProgramFolder at an empty folder for the test, so the board
// library built beside the test programs is not found there.
class TTmSdkLoad : public ::testing::Test {
protected:
    // The old folder is saved first so TearDown can put it back for later tests in the same
    // program.
    void SetUp() override {
        Saved = ProgramFolder();
        Empty = std::filesystem::temp_directory_path() / "talvane_tmsdk_empty";
        std::filesystem::create_directories(Empty);
        SetProgramFolder(Empty.string());
    }
    void TearDown() override {
        SetProgramFolder(Saved);
        std::filesystem::remove_all(Empty);
    }
    std::string Saved;
    std::filesystem::path Empty;
};

TEST_F(TTmSdkLoad, MissingLibraryLeavesEverySlotEmptyAndCallsFailSafely) {
    // A path that names no file falls back to ProgramFolder (empty here) and
    // then the system path.
    TTmSdk sdk("/nonexistent/libtmSDK.so");
    const bool loaded = sdk.LoadSdk();
    // Skipping rather than failing: a library found on the system path would make the empty-slot
    // checks below meaningless.
    if (loaded) GTEST_SKIP() << "a board library is installed on the system path";
    EXPECT_FALSE(sdk.IsLoaded());
    EXPECT_EQ(sdk.BoundCount(), 0);

    // The start-up path: init fails (0), no channels, nothing read.
    EXPECT_EQ(sdk.MP4Sys_InitDSPs(), 0);
    EXPECT_EQ(sdk.MP4Sys_GetTotalDSPs(), 0);
    EXPECT_EQ(sdk.MP4Sys_ChannelOpen(0), -1);
    int32_t length = 500000, kind = 0;
    char buffer[16];
    EXPECT_EQ(sdk.MP4Sys_ReadStreamData(0, buffer, &length, &kind), -1);
    EXPECT_EQ(length, 500000) << "an empty slot must not touch its arguments";
    int32_t results[4] = {-1, -1, -1, -1};
    EXPECT_EQ(sdk.MP4Sys_MotionAnalyzer(0, buffer, 12, results), -1);
    // Each result starts at -1, so a sum of -4 shows the call wrote none of them.
    EXPECT_EQ(results[0] + results[1] + results[2] + results[3], -4);
    // This call's failure is any nonzero value, not -1 as for the others.
    EXPECT_NE(sdk.MP4Sys_SaveYUVToBmpFile("x.bmp", nullptr, 352, 288), 0);
}

TEST_F(TTmSdkLoad, LibraryMissingHalfItsNamesBindsTheRest) {
    TTmSdk sdk(PARTIAL_BOARD_PATH);
    ASSERT_TRUE(sdk.LoadSdk());
    EXPECT_EQ(sdk.LoadedPath(), PARTIAL_BOARD_PATH);
    EXPECT_EQ(sdk.BoundCount(), 30);
    EXPECT_TRUE(sdk.LoadSdk()) << "a second load reports the loaded library";

    EXPECT_EQ(sdk.MP4Sys_InitDSPs(), 1);
    EXPECT_EQ(sdk.MP4Sys_GetTotalDSPs(), 3);
    EXPECT_EQ(sdk.MP4Sys_ChannelOpen(2), 102);
    // The partial board returns the low byte of the standard, so 0 means the high-bit value
    // arrived unchanged.
    EXPECT_EQ(sdk.MP4Sys_SetVideoStandard(5, 0x80000000u), 0);

    // Not exported: previews, stream and capture.
    EXPECT_EQ(sdk.Functions().StartVideoPreview, nullptr);
    EXPECT_EQ(sdk.MP4Sys_StartVideoCapture(102), -1);
    EXPECT_EQ(sdk.MP4Sys_RegisterStreamReadCallback(nullptr, nullptr), -1);
    // 829440 is the byte count of a 720x576 picture in the size table below; it is unchanged after
    // the call.
    int32_t size = 829440;
    EXPECT_EQ(sdk.MP4Sys_GetOriginalImage(102, nullptr, &size), -1);
    EXPECT_EQ(size, 829440);

    sdk.FreeSdk();
    EXPECT_FALSE(sdk.IsLoaded());
    EXPECT_EQ(sdk.BoundCount(), 0);
    // After FreeSdk the call gives 0, the empty-slot value, not the 1 the library returned.
    EXPECT_EQ(sdk.MP4Sys_InitDSPs(), 0) << "calls after FreeSdk fail safely";
}

TEST_F(TTmSdkLoad, LibraryWithNoEntryPointsLoadsWithAllSlotsEmpty) {
    TTmSdk sdk(EMPTY_BOARD_PATH);
    ASSERT_TRUE(sdk.LoadSdk());
    // Loading and binding are judged apart: the library counts as loaded even with nothing bound.
    EXPECT_EQ(sdk.BoundCount(), 0);
    EXPECT_EQ(sdk.MP4Sys_GetTotalDSPs(), 0);
}

TEST_F(TTmSdkLoad, FileThatIsNoLibraryFailsToLoad) {
    const auto path = std::filesystem::temp_directory_path() / "talvane_not_a_library.so";
    std::ofstream(path) << "this is text, not an ELF file";
    TTmSdk sdk(path.string());
    // Falls back to the system path, where no board library is installed.
    if (sdk.LoadSdk()) {
        // Any library that did load came from the fallback, never from the text file.
        EXPECT_NE(sdk.LoadedPath(), path.string());
    } else {
        EXPECT_EQ(sdk.BoundCount(), 0);
    }
    std::filesystem::remove(path);
}

int32_t FakeTotal() { return 7; }

TEST(TTmSdkTable, BuiltFromFunctionTableCallsThroughIt) {
    TTmSdkFunctions table;
    table.GetTotalDSPs = &FakeTotal;
    // With no library behind it, LoadSdk succeeds and BoundCount counts the table's non-null
    // entries, one here; the unset InitDSPs slot returns 0.
    TTmSdk sdk(table);
    EXPECT_TRUE(sdk.LoadSdk());
    EXPECT_EQ(sdk.BoundCount(), 1);
    EXPECT_EQ(sdk.MP4Sys_GetTotalDSPs(), 7);
    EXPECT_EQ(sdk.MP4Sys_InitDSPs(), 0);
}

TEST(TTmSdkImageSize, KnownSizesGiveTheirPictureAndOthersFail) {
    struct Case {
        int Bytes, Width, Height;
    };
    // Every size is width times height times 2 bytes, for example 352 by 288 gives 101376 pixels
    // and 202752 bytes.
    const Case cases[] = {
        {38400, 160, 120},  {50688, 176, 144},  {153600, 320, 240}, {199680, 416, 240},
        {202752, 352, 288}, {294912, 512, 288}, {307200, 640, 240}, {405504, 704, 288},
        {614400, 640, 480}, {811008, 704, 576}, {829440, 720, 576},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        EXPECT_TRUE(TTmSdk::GetImageSize(c.Bytes, w, h)) << c.Bytes;
        EXPECT_EQ(w, c.Width) << c.Bytes;
        EXPECT_EQ(h, c.Height) << c.Bytes;
    }
    // Counts one byte off a known size fail like 0 and negatives; the width starts at -5 to show a
    // failed lookup writes nothing.
    for (int bytes : {0, -1, 202751, 202753, 829441, 1000000}) {
        int w = -5, h = -5;
        EXPECT_FALSE(TTmSdk::GetImageSize(bytes, w, h)) << bytes;
        EXPECT_EQ(w, -5) << "width untouched for " << bytes;
    }
}

}  // namespace
}  // namespace talvane
