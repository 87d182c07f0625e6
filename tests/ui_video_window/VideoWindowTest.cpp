/*
 * Tests the pane window's layout, drawing and mouse handling through its public calls and owner
 * callbacks. The fixture places the window as the main window does and sets a 16-pane table. In
 * that table each slot spans a quarter of the width and height, for example (221, 180, 442, 360)
 * for slot 5. Edge lines are shared with neighbours, and the last pixel column and row carry only
 * the closing border. Mouse input goes in as events from MouseScript.h, and Shot renders the
 * window at once for pixel checks. The tests cover the table after pane style, zoom and
 * full-screen changes, callback order, selection, the right-button band and cursor locking.
 */
#include "ui/TVideoWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "MouseScript.h"

namespace talvane {
namespace {

using test::LeftClick;
using test::LeftDoubleClick;
using test::MoveHeld;
using test::Press;
using test::Release;

// Set as the border colour in SetUp so border pixels can be told apart from the default green.
const QColor DarkCyan(49, 99, 99);

// The main window's arrangement: the pane window at (3, 3), 884 x 720, in a
// 1024 x 768 parent, 16 panes.
class VideoWindowTest : public testing::Test {
protected:
    // The parent is not shown here: grabs and sent events work without it, and only the lock-mouse
    // test shows it.
    void SetUp() override {
        Parent = std::make_unique<QWidget>();
        Parent->resize(1024, 768);
        Win = new TVideoWindow(Parent.get());
        Win->setGeometry(3, 3, 884, 720);
        Win->SetPaneStyle(TPaneStyle::Pane16);
        Win->SetBorderColor(DarkCyan);
    }

    // Integer centre of a slot in the table: slot 5, (221, 180, 442, 360), gives (331, 270).
    QPoint Centre(int slot) const {
        const TRect r = Win->PaneTable().Slot(slot);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    QImage Shot() const { return Win->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    std::unique_ptr<QWidget> Parent;
    TVideoWindow* Win = nullptr;
};

// A parentless window starts at 320 x 240 with a 5 x 5 table, so slot 24 is the last 64 x 48 cell,
// (256, 192, 319, 239).
TEST(VideoWindowCreation, StartsWithTheDocumentedDefaults) {
    TVideoWindow win;
    EXPECT_EQ(win.width(), 320);
    EXPECT_EQ(win.height(), 240);
    EXPECT_EQ(win.PaneStyle(), TPaneStyle::Pane25);
    EXPECT_EQ(win.VideoWinStyle(), TVideoWinStyle::Normal);
    EXPECT_EQ(win.PaneColor(), QColor(10, 10, 10));
    EXPECT_EQ(win.BorderColor(), QColor(0, 128, 0));
    EXPECT_EQ(win.SelColor(), QColor(0, 255, 255));
    EXPECT_FALSE(win.CanDrawRect());
    EXPECT_FALSE(win.LockMouse());
    EXPECT_FALSE(win.Zoomed());
    EXPECT_EQ(win.SelectedPane(), 0);
    EXPECT_EQ(win.PreviousPane(), 0);
    // The 5 x 5 table is already built for 320 x 240.
    EXPECT_EQ(win.PaneTable().Slot(24), (TRect{256, 192, 319, 239}));
}

TEST_F(VideoWindowTest, ClickSelectsThePaneUnderThePointBeforeOnClick) {
    int selectedSeen = -1;
    int clicks = 0;
    // OnClick runs after the selection has moved, so the callback already reads 5.
    Win->OnClick = [&](TVideoWindow* sender) {
        ++clicks;
        selectedSeen = sender->SelectedPane();
    };
    LeftClick(Win, Centre(5));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(selectedSeen, 5);
    EXPECT_EQ(Win->PreviousPane(), 0);
    // (442, 360) lies on slot 5's right and bottom lines. The click goes to slot 10 (row 2, column
    // 2), and slot 5 becomes the previous pane.
    LeftClick(Win, QPoint(442, 360));  // on shared lines: the pane right and below
    EXPECT_EQ(Win->SelectedPane(), 10);
    EXPECT_EQ(Win->PreviousPane(), 5);
}

struct TNoPaneCase {
    const char* Name;
    QPoint Point;
};

class ClickOnNoPane : public VideoWindowTest, public testing::WithParamInterface<TNoPaneCase> {};

// The last pixel column and row are border only; the selection stays valid.
TEST_P(ClickOnNoPane, KeepsThePreviousSelection) {
    // Pane 6 is selected so that a kept selection can be told apart from the default 0.
    Win->SelectPane(6);
    int clicks = 0;
    Win->OnClick = [&](TVideoWindow*) { ++clicks; };
    // The click still reaches OnClick even though it hits no pane.
    LeftClick(Win, GetParam().Point);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(Win->SelectedPane(), 6);
    EXPECT_TRUE(IsUsedSlot(Win->SelectedPane()));
    // Zooming afterwards still enlarges a real pane.
    LeftDoubleClick(Win, GetParam().Point);
    // Zoomed, pane 6 fills the window: its slot is (0, 0, 883, 719) and its inner rectangle (1, 1,
    // 882, 718).
    EXPECT_EQ(Win->GetPaneRect(6), (TRect{1, 1, 882, 718}));
}

// x = 883 and y = 719 are the last column and row of the 884 x 720 window.
INSTANTIATE_TEST_SUITE_P(VideoWindow, ClickOnNoPane,
                         testing::Values(TNoPaneCase{"LastColumn", {883, 100}}, TNoPaneCase{"LastRow", {100, 719}},
                                         TNoPaneCase{"Corner", {883, 719}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(VideoWindowTest, ReleaseOutsideTheWindowIsNoClick) {
    int clicks = 0;
    Win->OnClick = [&](TVideoWindow*) { ++clicks; };
    Press(Win, Centre(5));
    // (900, 100) is beyond the window's 884-pixel width, so the release ends the press without a
    // click and without selecting slot 5.
    Release(Win, QPoint(900, 100));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(Win->SelectedPane(), 0);
}

TEST_F(VideoWindowTest, DoubleClickZoomsTheClickedPaneAndAgainRestoresTheGrid) {
    int clicks = 0;
    std::vector<bool> zoomedAtDblClick;
    Win->OnClick = [&](TVideoWindow*) { ++clicks; };
    Win->OnDblClick = [&](TVideoWindow* sender) { zoomedAtDblClick.push_back(sender->Zoomed()); };

    // The sequence is press, release, double-click press, release, so exactly one click comes from
    // the first release.
    LeftDoubleClick(Win, Centre(3));
    EXPECT_EQ(clicks, 1) << "the second release of a double click is no click";
    EXPECT_TRUE(Win->Zoomed());
    EXPECT_EQ(Win->PaneStyle(), TPaneStyle::Pane1);
    EXPECT_EQ(Win->SelectedPane(), 3);
    EXPECT_EQ(Win->PaneTable().Slot(3), (TRect{0, 0, 883, 719}));
    // Every other pane gets (1, 1, -1, -1), the rectangle of a pane with no place in the layout.
    EXPECT_EQ(Win->GetPaneRect(0), (TRect{1, 1, -1, -1}));

    LeftDoubleClick(Win, QPoint(10, 10));  // anywhere: the one pane covers it
    EXPECT_FALSE(Win->Zoomed());
    EXPECT_EQ(Win->PaneStyle(), TPaneStyle::Pane16);
    EXPECT_EQ(Win->SelectedPane(), 3);
    // Back in the 16-pane table, slot 3 is the top-right cell again.
    EXPECT_EQ(Win->PaneTable().Slot(3), (TRect{663, 0, 883, 180}));
    // OnDblClick runs after the zoom state changes: true after zooming in, false after restoring.
    EXPECT_EQ(zoomedAtDblClick, (std::vector<bool>{true, false}));
}

TEST_F(VideoWindowTest, PaneStyleWhileZoomedKeepsTheZoomState) {
    LeftDoubleClick(Win, Centre(5));
    ASSERT_TRUE(Win->Zoomed());
    // Pane4 while zoomed builds a 2 x 2 table, with slot 3 the bottom-right quarter, but the
    // window stays zoomed.
    Win->SetPaneStyle(TPaneStyle::Pane4);
    EXPECT_TRUE(Win->Zoomed());
    EXPECT_EQ(Win->PaneTable().Slot(3), (TRect{442, 360, 883, 719}));
    // The next double click restores the zoomed-from grid instead of zooming.
    LeftDoubleClick(Win, Centre(0));
    EXPECT_FALSE(Win->Zoomed());
    EXPECT_EQ(Win->PaneStyle(), TPaneStyle::Pane16);
}

TEST_F(VideoWindowTest, Pane64LeavesTableAndDrawingUnchanged) {
    const QImage before = Shot();
    const TRect slot9 = Win->PaneTable().Slot(9);
    // Pane64 is accepted as the style, but the table and the drawing stay as they were with 16
    // panes.
    Win->SetPaneStyle(TPaneStyle::Pane64);
    EXPECT_EQ(Win->PaneStyle(), TPaneStyle::Pane64);
    EXPECT_EQ(Win->PaneTable().Slot(9), slot9);
    EXPECT_EQ(Shot(), before);
}

TEST_F(VideoWindowTest, FullScreenAndBackRestoresTheExactBounds) {
    // Full screen takes the parent's 1024 x 768, giving 256 x 192 cells, so slot 15 is (768, 576,
    // 1023, 767).
    Win->SetVideoWinStyle(TVideoWinStyle::FullScreen);
    EXPECT_EQ(Win->geometry(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(Win->PaneTable().Slot(15), (TRect{768, 576, 1023, 767}));
    // A second FullScreen is no change and must not store the full-screen
    // bounds as the ones to return to.
    Win->setGeometry(0, 0, 1024, 768);
    Win->SetVideoWinStyle(TVideoWinStyle::FullScreen);
    // Normal returns to the bounds saved at the first FullScreen, and the table is rebuilt for 884
    // x 720.
    Win->SetVideoWinStyle(TVideoWinStyle::Normal);
    EXPECT_EQ(Win->geometry(), QRect(3, 3, 884, 720));
    EXPECT_EQ(Win->PaneTable().Slot(15), (TRect{663, 540, 883, 719}));
    // And once more, to show the bounds are saved anew each time.
    Win->setGeometry(10, 20, 400, 300);
    Win->SetVideoWinStyle(TVideoWinStyle::FullScreen);
    Win->SetVideoWinStyle(TVideoWinStyle::Normal);
    EXPECT_EQ(Win->geometry(), QRect(10, 20, 400, 300));
}

TEST_F(VideoWindowTest, FullScreenWhileZoomedKeepsOnePaneFillingTheWindow) {
    LeftDoubleClick(Win, Centre(7));
    // Zoomed on slot 7, full screen rebuilds the one-pane table for 1024 x 768.
    Win->SetVideoWinStyle(TVideoWinStyle::FullScreen);
    EXPECT_TRUE(Win->Zoomed());
    EXPECT_EQ(Win->PaneTable().Slot(7), (TRect{0, 0, 1023, 767}));
}

TEST_F(VideoWindowTest, SelectPaneIgnoresSlotsOutsideTheTable) {
    // Only 12 is valid: 49 is past the last slot, 48, and -1 is below the first, so neither
    // changes the selection or the previous pane.
    Win->SelectPane(12);
    Win->SelectPane(49);
    Win->SelectPane(-1);
    EXPECT_EQ(Win->SelectedPane(), 12);
    EXPECT_EQ(Win->PreviousPane(), 0);
}

TEST_F(VideoWindowTest, EveryRepaintRaisesOnPaintRectFor49SlotsInOrder) {
    std::vector<int> order;
    std::vector<TRect> rects;
    int paints = 0;
    // The callback is raised for all 49 slots, including those the 16-pane table leaves empty.
    Win->OnPaintRect = [&](TVideoWindow*, int channelNum, TRect& rect) {
        order.push_back(channelNum);
        rects.push_back(rect);
    };
    Win->OnPaint = [&](TVideoWindow*) {
        ++paints;
        // OnPaint runs after each full pass over the slots, so the count is a multiple of 49
        // whenever it is called.
        EXPECT_EQ(order.size() % 49, 0u) << "OnPaint comes after the slots";
    };
    Shot();
    ASSERT_EQ(order.size(), 49u);
    for (int slot = 0; slot < 49; ++slot) EXPECT_EQ(order[slot], slot);
    EXPECT_EQ(rects[5], Win->PaneTable().Slot(5));
    // Slots 16 to 48 are not in the 16-pane table and report empty rectangles.
    for (int slot = 16; slot < 49; ++slot) EXPECT_TRUE(rects[slot].IsEmptySlot()) << slot;
    EXPECT_EQ(paints, 1);
    Shot();
    // A second grab raises all 49 slots again.
    EXPECT_EQ(order.size(), 98u);
}

TEST_F(VideoWindowTest, BordersLieOnTheEdgePixelsAndTheSelectionWins) {
    Win->SelectPane(5);  // slot 5: (221, 180, 442, 360)
    const QImage shot = Shot();
    const QRgb border = DarkCyan.rgb();
    const QRgb selection = QColor(0, 255, 255).rgb();
    const QRgb background = QColor(10, 10, 10).rgb();
    // Lines on the window's outer edge use the border colour. Lines of the selected slot,
    // including ones it shares, use the selection colour.
    EXPECT_EQ(shot.pixel(100, 0), border);
    EXPECT_EQ(shot.pixel(883, 100), border) << "last column carries the closing line";
    EXPECT_EQ(shot.pixel(100, 719), border) << "last row carries the closing line";
    EXPECT_EQ(shot.pixel(221, 250), selection) << "left edge of the selected pane";
    EXPECT_EQ(shot.pixel(442, 250), selection) << "right edge, shared with slot 6";
    EXPECT_EQ(shot.pixel(300, 360), selection) << "bottom edge, shared with slot 9";
    EXPECT_EQ(shot.pixel(300, 250), background);
    EXPECT_EQ(shot.pixel(222, 181), background) << "inner rectangle starts inside the border";
}

TEST_F(VideoWindowTest, CanvasSettingsPersistAcrossSlotsAndRepaints) {
    std::vector<bool> boldSeen;
    Win->OnPaintRect = [&](TVideoWindow* sender, int channelNum, TRect& rect) {
        // Font, brush and colour set on the canvas are kept across slots and repaints, not reset
        // for each slot.
        TVideoCanvas& canvas = sender->Canvas();
        boldSeen.push_back(canvas.Font.bold());
        // Only slot 0 draws. Bold is set after its text, so slot 0 saw the plain font and slot 1
        // the bold one.
        if (channelNum != 0) return;
        // The overlay of the main window: clear brush, lime text, then bold.
        canvas.Brush.setStyle(Qt::NoBrush);
        canvas.FontColor = QColor(0, 255, 0);
        canvas.TextOut(rect.Left + 5, rect.Top + 5, QStringLiteral("录"));
        // The font is copied, changed and assigned back as a whole.
        QFont font = canvas.Font;
        font.setBold(true);
        canvas.Font = font;
    };
    const QImage shot = Shot();
    ASSERT_EQ(boldSeen.size(), 49u);
    EXPECT_FALSE(boldSeen[0]);
    EXPECT_TRUE(boldSeen[1]);
    Shot();
    // Index 49 is slot 0 of the second repaint.
    EXPECT_TRUE(boldSeen[49]) << "the bold font stays for the next repaint";

    // Text is placed by its top-left corner: lime below and right of (5, 5)
    // and nothing above it.
    // (Glyph edges are smoothed: any clearly green pixel counts.)
    bool limeInside = false;
    // Scans the top-left 40 x 40 pixels of slot 0 for the green text, checking that none lies left
    // of x = 5 or above y = 5.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const QRgb p = shot.pixel(x, y);
            if (!(qGreen(p) > 100 && qRed(p) < 60 && qBlue(p) < 60)) continue;
            EXPECT_GE(y, 5) << x << "," << y;
            EXPECT_GE(x, 5) << x << "," << y;
            limeInside = true;
        }
    EXPECT_TRUE(limeInside);
}

TEST_F(VideoWindowTest, RightButtonBandOnlyInsideTheSelectedPane) {
    // A band needs SetCanDrawRect and a right press inside the selected pane, here 5.
    Win->SetCanDrawRect(true);
    Win->SelectPane(5);
    bool drawingAtMouseUp = true;
    QPoint anchorAtMouseUp;
    // OnMouseUp runs after the band has ended, so it sees no band and an anchor of (-1, -1).
    Win->OnMouseUp = [&](TVideoWindow* sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        drawingAtMouseUp = sender->IsDrawingBand();
        anchorAtMouseUp = sender->AnchorPoint();
    };

    // Slot 6's centre is outside the selected pane, so no band starts.
    Press(Win, Centre(6), Qt::RightButton);
    EXPECT_FALSE(Win->IsDrawingBand()) << "outside the selected pane";
    Release(Win, Centre(6), Qt::RightButton);

    Press(Win, QPoint(250, 200), Qt::RightButton);
    ASSERT_TRUE(Win->IsDrawingBand());
    EXPECT_EQ(Win->AnchorPoint(), QPoint(250, 200));
    MoveHeld(Win, QPoint(300, 260), Qt::RightButton);
    EXPECT_EQ(Win->CurrentPoint(), QPoint(300, 260));
    // The band is drawn over the pane: XOR grey on the background.
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixel(250, 200), QColor(127, 127, 127).rgb());
    // Dragging beyond the pane keeps the band inside its inner rectangle.
    MoveHeld(Win, QPoint(700, 700), Qt::RightButton);
    // Dragged past the pane, the point stops at (440, 358), one short of the inner rectangle's
    // last pixel (441, 359).
    EXPECT_EQ(Win->CurrentPoint(), QPoint(440, 358));

    Release(Win, QPoint(700, 700), Qt::RightButton);
    EXPECT_FALSE(Win->IsDrawingBand());
    EXPECT_FALSE(drawingAtMouseUp);
    EXPECT_EQ(anchorAtMouseUp, QPoint(-1, -1));
    EXPECT_EQ(Shot().pixel(250, 200), QColor(10, 10, 10).rgb()) << "the band is gone";
    EXPECT_FALSE(Win->CursorConfinement().has_value());
}

TEST_F(VideoWindowTest, NoBandWithoutCanDrawRect) {
    // Pane 0 is selected by default, yet without SetCanDrawRect a right press starts no band.
    Press(Win, Centre(0), Qt::RightButton);
    EXPECT_FALSE(Win->IsDrawingBand());
}

TEST_F(VideoWindowTest, MouseEventsReachTheOwnerAfterTheWindowsWork) {
    std::vector<std::string> seen;
    // Button values follow Qt's enum: 1 is left, 2 is right.
    Win->OnMouseDown = [&](TVideoWindow*, Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back("down " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    Win->OnMouseUp = [&](TVideoWindow*, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        seen.push_back("up " + std::to_string(int(b)));
    };
    Win->OnClick = [&](TVideoWindow*) { seen.push_back("click"); };
    Win->OnDblClick = [&](TVideoWindow*) { seen.push_back("dblclick"); };
    LeftDoubleClick(Win, QPoint(20, 30));
    Press(Win, QPoint(5, 6), Qt::RightButton);
    Release(Win, QPoint(5, 6), Qt::RightButton);
    // OnClick comes between OnMouseDown and OnMouseUp on the first release. The double-click press
    // raises OnDblClick before its OnMouseDown, and the last release raises no click.
    EXPECT_EQ(seen, (std::vector<std::string>{"down 1 20,30", "click", "up 1", "dblclick", "down 1 20,30", "up 1",
                                              "down 2 5,6", "up 2"}));
}

TEST_F(VideoWindowTest, LockMouseHoldsTheCursorInTheSelectedPane) {
    // Shown so that global mapping and cursor positions are real.
    Parent->show();
    Win->SelectPane(5);
    Win->SetLockMouse(true);
    ASSERT_TRUE(Win->CursorConfinement().has_value());
    const QRect area = *Win->CursorConfinement();
    // The confinement runs from slot 5's top-left (221, 180) to its inner rectangle's last pixel
    // (441, 359), in screen coordinates.
    EXPECT_EQ(area.topLeft(), Win->mapToGlobal(QPoint(221, 180)));
    EXPECT_EQ(area.bottomRight(), Win->mapToGlobal(QPoint(441, 359)));
    // Mouse tracking delivers moves without a pressed button, which the lock needs to see.
    EXPECT_TRUE(Win->hasMouseTracking());

    // A move to (800, 700), outside the area, puts the cursor back at the area's bottom-right
    // corner (441, 359).
    QCursor::setPos(Win->mapToGlobal(QPoint(800, 700)));
    MoveHeld(Win, QPoint(800, 700), Qt::NoButton);
    EXPECT_EQ(QCursor::pos(), Win->mapToGlobal(QPoint(441, 359)));

    Win->SetLockMouse(false);
    EXPECT_FALSE(Win->CursorConfinement().has_value());
    Parent->hide();
}

TEST_F(VideoWindowTest, PaneColorBecomesTheBackground) {
    // The pane colour becomes both the palette's window colour and the drawn background.
    Win->SetPaneColor(QColor(30, 0, 60));
    EXPECT_EQ(Win->palette().color(QPalette::Window), QColor(30, 0, 60));
    EXPECT_EQ(Shot().pixel(100, 100), QColor(30, 0, 60).rgb());
}

}  // namespace
}  // namespace talvane
