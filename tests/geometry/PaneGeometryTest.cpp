/*
 * Tests TPaneTable, which splits a client area into an n-by-n grid of slots for a TPaneStyle and
 * then answers slot, hit-test and inner-rectangle queries. Each test calls Build(style, width,
 * height, selected) before it reads Slot, HitTest or GetPaneRect, and several call Build twice to
 * check what a second build clears or keeps. The grid cases list the expected border lines for
 * each style and size, and expect every slot past the grid to be empty. Pane1 fills only the
 * selected slot, and Pane64 leaves the previous table unchanged.
 */
#include "ui/geometry/PaneGeometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvane {
namespace {

// Formats a rectangle as "(Left, Top, Right, Bottom)" for failure messages only.
std::string Text(const TRect& r) {
    return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " +
           std::to_string(r.Right) + ", " + std::to_string(r.Bottom) + ")";
}

// One grid: the column and row border lines a style gives on a client size.
struct TGridCase {
    const char* Name;
    TPaneStyle Style;
    int Width;
    int Height;
    std::vector<int> Columns;  // n + 1 line positions
    // Rows holds the n + 1 horizontal line positions; the first is 0 and the last is Height - 1.
    std::vector<int> Rows;
};

class GridLines : public testing::TestWithParam<TGridCase> {};

TEST_P(GridLines, SlotsSitBetweenTheLinesRowByRow) {
    const TGridCase& c = GetParam();
    TPaneTable table;
    table.Build(c.Style, c.Width, c.Height, 0);
    // GridSize gives n, the number of columns and rows, so the style uses n * n slots.
    const int n = GridSize(c.Style);
    ASSERT_EQ(c.Columns.size(), static_cast<size_t>(n + 1));
    ASSERT_EQ(c.Rows.size(), static_cast<size_t>(n + 1));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Slots are numbered row-major: row i, column j is slot i * n + j, and both shared
            // lines belong to both neighbours.
            const TRect expected{c.Columns[j], c.Rows[i], c.Columns[j + 1], c.Rows[i + 1]};
            EXPECT_EQ(table.Slot(i * n + j), expected)
                << "slot " << i * n + j << " is " << Text(table.Slot(i * n + j));
        }
    }
    // Build must empty every slot the style does not use, including slots a larger earlier build
    // filled.
    for (int slot = n * n; slot < PaneSlotCount; ++slot)
        EXPECT_TRUE(table.Slot(slot).IsEmptySlot()) << "slot " << slot << " " << Text(table.Slot(slot));
}

// Lines run from 0 to size - 1, and the span size - 1 is divided into n parts with the remainder
// going to the first parts. For example, Pane36 at width 1024 has 1023 / 6 = 170 remainder 3,
// giving steps 171, 171, 171, 170, 170, 170.
INSTANTIATE_TEST_SUITE_P(
    PaneTable, GridLines,
    testing::Values(
        TGridCase{"Pane16_884x720", TPaneStyle::Pane16, 884, 720, {0, 221, 442, 663, 883},
                  {0, 180, 360, 540, 719}},
        TGridCase{"Pane4_884x720", TPaneStyle::Pane4, 884, 720, {0, 442, 883}, {0, 360, 719}},
        // Remainders go to the first columns and rows.
        TGridCase{"Pane9_100x50", TPaneStyle::Pane9, 100, 50, {0, 33, 66, 99}, {0, 17, 33, 49}},
        TGridCase{"Pane25_320x240", TPaneStyle::Pane25, 320, 240, {0, 64, 128, 192, 256, 319},
                  {0, 48, 96, 144, 192, 239}},
        TGridCase{"Pane36_1024x768", TPaneStyle::Pane36, 1024, 768,
                  {0, 171, 342, 513, 683, 853, 1023}, {0, 128, 256, 384, 512, 640, 767}},
        TGridCase{"Pane49_320x240", TPaneStyle::Pane49, 320, 240,
                  {0, 46, 92, 138, 184, 229, 274, 319}, {0, 35, 69, 103, 137, 171, 205, 239}}),
    [](const testing::TestParamInfo<TGridCase>& info) { return std::string(info.param.Name); });

TEST(PaneTable, Pane1FillsTheClientAreaInTheSelectedSlotOnly) {
    TPaneTable table;
    // The Pane16 build runs first so the slots hold data that the Pane1 build must clear.
    table.Build(TPaneStyle::Pane16, 884, 720, 0);
    table.Build(TPaneStyle::Pane1, 884, 720, 5);
    for (int slot = 0; slot < PaneSlotCount; ++slot) {
        if (slot == 5)
            EXPECT_EQ(table.Slot(slot), (TRect{0, 0, 883, 719}));
        else
            EXPECT_TRUE(table.Slot(slot).IsEmptySlot()) << "slot " << slot;
    }
    EXPECT_EQ(table.HitTest(0, 0), 5);
    EXPECT_EQ(table.HitTest(441, 360), 5);
    EXPECT_EQ(table.HitTest(882, 718), 5);
    // Right is exclusive, so x = 883 (the closing line) hits no pane.
    EXPECT_EQ(table.HitTest(883, 100), -1) << "last column";
    EXPECT_EQ(table.HitTest(100, 719), -1) << "last row";
}

TEST(PaneTable, Pane1WithAnUnusableSelectionBuildsNoPane) {
    TPaneTable table;
    table.Build(TPaneStyle::Pane4, 884, 720, 0);
    // Valid selections are 0 to 48, so each of these values leaves every slot empty.
    for (int selected : {-1, 49, 63, 1000}) {
        table.Build(TPaneStyle::Pane1, 884, 720, selected);
        for (int slot = 0; slot < PaneSlotCount; ++slot)
            EXPECT_TRUE(table.Slot(slot).IsEmptySlot()) << "selected " << selected << " slot " << slot;
    }
}

TEST(PaneTable, Pane64KeepsThePreviousTable) {
    TPaneTable table;
    table.Build(TPaneStyle::Pane9, 884, 720, 0);
    const TRect before = table.Slot(4);
    // The different size and selection show that a Pane64 build is ignored outright.
    table.Build(TPaneStyle::Pane64, 300, 200, 2);
    EXPECT_EQ(table.Slot(4), before);
    // Pane9 at 884 x 720 has columns 0, 295, 589, 883 and rows 0, 240, 480, 719, so (400, 300) is
    // in column 1, row 1, which is slot 4.
    EXPECT_EQ(table.HitTest(400, 300), 4);
    // Pane9 uses slots 0 to 8 only.
    EXPECT_TRUE(table.Slot(9).IsEmptySlot());
}

TEST(PaneTable, TinyAndZeroSizesBuildWithoutFault) {
    TPaneTable table;
    for (TPaneStyle style : {TPaneStyle::Pane1, TPaneStyle::Pane4, TPaneStyle::Pane49}) {
        // A one-pixel client is all closing line: no pane contains a point.
        for (int size : {0, 1}) {
            // Size 0 must not fault even though no grid can fit.
            table.Build(style, size, size, 0);
            EXPECT_EQ(table.HitTest(0, 0), -1) << "size " << size;
        }
    }
}

struct THitCase {
    const char* Name;
    int X;
    int Y;
    int Slot;
};

class HitTest : public testing::TestWithParam<THitCase> {};

// Pane4 on 884 x 720: lines at x = 0, 442, 883 and y = 0, 360, 719.
TEST_P(HitTest, HalfOpenRule) {
    TPaneTable table;
    // Hit tests are half-open: Left <= x < Right and Top <= y < Bottom.
    table.Build(TPaneStyle::Pane4, 884, 720, 0);
    EXPECT_EQ(table.HitTest(GetParam().X, GetParam().Y), GetParam().Slot);
}

INSTANTIATE_TEST_SUITE_P(
    Pane4, HitTest,
    testing::Values(THitCase{"TopLeftCorner", 0, 0, 0}, THitCase{"LeftOfSharedColumnLine", 441, 10, 0},
                    THitCase{"OnSharedColumnLineBelongsRight", 442, 10, 1},
                    THitCase{"AboveSharedRowLine", 10, 359, 0},
                    THitCase{"OnSharedRowLineBelongsBelow", 10, 360, 2},
                    THitCase{"OnBothSharedLines", 442, 360, 3},
                    THitCase{"LastInsideColumn", 882, 10, 1}, THitCase{"LastPixelColumn", 883, 10, -1},
                    THitCase{"LastPixelRow", 10, 719, -1}, THitCase{"BottomRightCorner", 883, 719, -1},
                    THitCase{"LeftOfClient", -1, 10, -1}, THitCase{"AboveClient", 10, -1, -1},
                    THitCase{"BeyondClient", 2000, 2000, -1}),
    [](const testing::TestParamInfo<THitCase>& info) { return std::string(info.param.Name); });

TEST(PaneRect, InnerRectangleEmptySlotsAndSlotsAbove48) {
    TPaneTable table;
    table.Build(TPaneStyle::Pane16, 884, 720, 0);
    // The inner rectangle is the slot moved in by one on every side; for example, slot 0 {0, 0,
    // 221, 180} becomes {1, 1, 220, 179}.
    EXPECT_EQ(table.GetPaneRect(0), (TRect{1, 1, 220, 179}));
    EXPECT_EQ(table.GetPaneRect(15), (TRect{664, 541, 882, 718}));
    EXPECT_EQ(table.GetPaneRect(16), (TRect{1, 1, -1, -1})) << "empty slot within 0 ... 48";
    EXPECT_EQ(table.GetPaneRect(48), (TRect{1, 1, -1, -1}));
    // Outside 0 to 48, including negative indexes, GetPaneRect returns a default TRect.
    for (int slot : {49, 50, 63, 64, 1000, -1})
        EXPECT_EQ(table.GetPaneRect(slot), TRect{}) << "slot " << slot;
}

TEST(PaneRect, Slot48IsUsedByPane49AndSlot49NeverIs) {
    TPaneTable table;
    table.Build(TPaneStyle::Pane49, 884, 720, 0);
    EXPECT_EQ(table.Slot(48).Right, 883);
    EXPECT_EQ(table.Slot(48).Bottom, 719);
    EXPECT_FALSE(table.GetPaneRect(48).IsEmptySlot());
    EXPECT_TRUE(table.Slot(49).IsEmptySlot());
    // (882, 718) is the last pixel inside the grid, so it belongs to slot 48.
    EXPECT_EQ(table.HitTest(882, 718), 48);
}

TEST(Rect, ConvertsToAndFromTheBoardRectangle) {
    const TRect r{1, 2, 3, 4};
    // TRect converts implicitly to TMRect field by field, and TRect::From converts back.
    const TMRect m = r;
    EXPECT_EQ(m.Left, 1);
    EXPECT_EQ(m.Top, 2);
    EXPECT_EQ(m.Right, 3);
    EXPECT_EQ(m.Bottom, 4);
    EXPECT_EQ(TRect::From(m), r);
}

}  // namespace
}  // namespace talvane
