// Where the main window and the about box sit when first shown.
#include <QScreen>

#include "MainWindowFixture.h"
#include "ui/WindowPlacement.h"

namespace talvane::test {
namespace {

// Screen is in desktop coordinates, so a second screen has a non-zero origin; TopLeft is in the
// same coordinates.
struct TPlacementCase {
    const char* Name;
    QRect Screen;
    QSize Window;
    QPoint TopLeft;
};

// The window is centred with integer halves and clamped to the screen's top-left corner. For
// example, (1280 - 1024) / 2 = 128, a one-pixel remainder halves to 0, and a screen at x 1920
// gives 1920 + 128 = 2048. A screen narrower or shorter than the window keeps its own edge, as in
// 720 - 768 giving 0 on y.
const TPlacementCase PlacementCases[] = {
    {"ExactScreen", {0, 0, 1024, 768}, {1024, 768}, {0, 0}},
    {"LargerScreen", {0, 0, 1280, 1024}, {1024, 768}, {128, 128}},
    {"OddRemainder", {0, 0, 1025, 769}, {1024, 768}, {0, 0}},
    {"SecondScreenRightOfFirst", {1920, 0, 1280, 1024}, {1024, 768}, {2048, 128}},
    {"SmallerScreenKeepsTopLeft", {0, 0, 800, 600}, {1024, 768}, {0, 0}},
    {"SmallerInOneAxis", {0, 0, 1366, 720}, {1024, 768}, {171, 0}},
    {"AboutBox", {0, 0, 1024, 768}, {311, 157}, {356, 305}},
};

TEST(WindowPlacement, CentresTheWindowOnTheScreenWithoutLeavingIt) {
    for (const TPlacementCase& row : PlacementCases) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(CentredTopLeft(row.Screen, row.Window), row.TopLeft);
    }
}

// The real window is 1024 by 768, placed on whichever screen it opened on.
TEST_F(MainWindowTest, WindowShownCentredOnItsScreenNeverOffIt) {
    Start(1);
    const QRect screen = Window->screen()->geometry();
    EXPECT_EQ(Window->pos(), CentredTopLeft(screen, QSize(1024, 768)));
    EXPECT_GE(Window->x(), screen.x());
    EXPECT_GE(Window->y(), screen.y());
}

}  // namespace
}  // namespace talvane::test
