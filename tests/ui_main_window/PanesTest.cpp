// Panes of the main window: number buttons and pane selection in step,
// previews placed anew on every change of layout (checked against the fake
// board's call log), zoom, full screen, record indicators and overlays.
#include <QImage>
#include <functional>
#include <map>
#include <thread>

#include "MainWindowFixture.h"
#include "app/channel_table/RecordFiles.h"
#include "tests/support/TFakeBoard.h"

namespace talvane::test {
namespace {

// Equal only when all four edges match, field by field; it is paired with Text so that a failed
// check can print both rectangles.
bool SameRect(const TMRect& a, const TMRect& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Renders a rectangle as "(Left, Top, Right, Bottom)" for failure messages, e.g. {1, 1, 441, 359}
// becomes "(1, 1, 441, 359)".
std::string Text(const TMRect& r) {
    return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " +
           std::to_string(r.Right) + ", " + std::to_string(r.Bottom) + ")";
}

// How many number buttons show their pressed picture; `which` gets one.
int PressedNumberButtons(TFrmMain& window, int* which) {
    // Walks every channel up to MaxChannels, not just the opened ones, so a button left pressed on
    // an unopened channel is counted too. The pressed picture is the 1-based name, so channel 2 is
    // pressed when it shows "3_DOWN". `which` ends on the last pressed channel and is left
    // untouched when none is pressed.
    int pressed = 0;
    for (int channel = 0; channel < MaxChannels; ++channel) {
        auto* button = window.findChild<TPictureControl*>(QStringLiteral("NumBtn_%1").arg(channel));
        if (button->PictureName() == QStringLiteral("%1_DOWN").arg(channel + 1)) {
            ++pressed;
            *which = channel;
        }
    }
    return pressed;
}

// Whichever way the selection moves, by a number button or by a click in a pane, the selected
// pane, CurrentChannel and the single DOWN picture must agree, and the button pressed before must
// go back to UP.
TEST_F(MainWindowTest, NumberButtonsAndPaneSelectionStayInStep) {
    Start(4);
    Click(NumBtn(2));
    EXPECT_EQ(Window->VideoWin->SelectedPane(), 2);
    EXPECT_EQ(Window->CurrentChannel, 2);
    EXPECT_EQ(NumBtn(0)->PictureName(), QStringLiteral("1_UP"));
    EXPECT_EQ(NumBtn(2)->PictureName(), QStringLiteral("3_DOWN"));

    // The window starts in sixteen panes, so the centre of slot 5 lies in pane 5.
    Click(Window->VideoWin, PaneCentre(5));
    EXPECT_EQ(Window->VideoWin->SelectedPane(), 5);
    EXPECT_EQ(Window->CurrentChannel, 5);
    EXPECT_EQ(NumBtn(2)->PictureName(), QStringLiteral("3_UP"));
    EXPECT_EQ(NumBtn(5)->PictureName(), QStringLiteral("6_DOWN"));

    // A channel beyond the opened ones can be selected too.
    Click(NumBtn(12));
    // Only four channels are open here, yet pane 12 is still selected and its button still
    // pressed.
    EXPECT_EQ(Window->VideoWin->SelectedPane(), 12);
    EXPECT_EQ(NumBtn(5)->PictureName(), QStringLiteral("6_UP"));
    EXPECT_EQ(NumBtn(12)->PictureName(), QStringLiteral("13_DOWN"));
}

TEST_F(MainWindowTest, ClickOnTheLastPixelColumnKeepsOneButtonPressedForTheSelection) {
    Start(4);
    Click(NumBtn(6));
    // The normal video window is 884 wide and pane rectangles end at column 882, so column 883 is
    // in no pane. The click must still leave exactly one button pressed, and that button must
    // match whatever pane is then selected.
    Click(Window->VideoWin, QPoint(883, 100));  // the last column belongs to no pane
    // Starting at -1 means that, if no button is pressed, the later comparison with the selected
    // pane fails.
    int which = -1;
    EXPECT_EQ(PressedNumberButtons(*Window, &which), 1);
    EXPECT_EQ(which, Window->VideoWin->SelectedPane());
    EXPECT_EQ(Window->CurrentChannel, Window->VideoWin->SelectedPane());
}

// ---- previews after each change of layout ---------------------------------------

struct TPreviewRow {
    const char* Name;
    // Runs before the fake board's call log is cleared, so its calls are not checked.
    std::function<void(MainWindowTest&, TFrmMain&)> Before;  // not logged
    std::function<void(MainWindowTest&, TFrmMain&)> Change;
    // The exact number of StartVideoPreview calls; with sixteen opened channels the log must hold
    // 16 stops plus this many starts.
    int Started;                                  // previews started by the change
    // Only the listed channels are checked; other started channels may have any rectangle.
    std::vector<std::pair<int, TMRect>> Expected;  // channel -> rectangle handed over
};

// The rows' lambdas take MainWindowTest& and cast it to this class. The cast holds because every
// row runs as a PreviewLayoutTest instance.
class PreviewLayoutTest : public MainWindowTest, public testing::WithParamInterface<TPreviewRow> {
public:
    // Tags are 1-based over LbPane. The rows show Pane(1) giving one pane, Pane(2) four, Pane(3)
    // nine and Pane(4) sixteen.
    void Pane(int tag) { Click(Window->LbPane[tag - 1]); }
    void DoubleClickPane(int slot) { DoubleClick(Window->VideoWin, PaneCentre(slot)); }
    // A right press and release in the video window; the rows use it to toggle full screen.
    void RightRelease() { Click(Window->VideoWin, QPoint(100, 100), Qt::RightButton); }
};

// Right and bottom lie below left and top. A channel with no pane in the current layout is still
// started, but with this empty rectangle.
const TMRect NoPane{1, 1, -1, -1};
// The whole pane area of the normal 884 by 720 window, inset one pixel: columns 1 to 882, rows 1
// to 718.
const TMRect Filling{1, 1, 882, 718};

// In sixteen panes on 884 by 720, each column is 884/4 = 221 wide and each row 720/4 = 180 high.
// Column 1 therefore spans 222 to 441, with a one-pixel gap before the next pane, and the last
// pane stops at 882 by 718. Full screen on 1024 by 768 gives steps of 256 by 192, so slot 5 is
// (257, 193, 511, 383).
const TPreviewRow PreviewRows[] = {
    {"Pane4", nullptr, [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).Pane(2); },
     16,
     {{0, {1, 1, 441, 359}}, {1, {443, 1, 882, 359}}, {2, {1, 361, 441, 718}},
      {3, {443, 361, 882, 718}}, {4, NoPane}, {9, NoPane}, {15, NoPane}}},
    {"Pane9", nullptr, [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).Pane(3); },
     16,
     {{0, {1, 1, 294, 239}}, {4, {296, 241, 588, 479}}, {8, {590, 481, 882, 718}},
      {9, NoPane}, {15, NoPane}}},
    {"Pane16Again", [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).Pane(2); },
     [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).Pane(4); }, 16,
     {{0, {1, 1, 220, 179}}, {5, {222, 181, 441, 359}}, {15, {664, 541, 882, 718}}}},
    {"Pane1ShowsOnlyTheSelectedChannel",
     [](MainWindowTest& t, TFrmMain& w) { Click(w.findChild<TPictureControl*>("NumBtn_5")); (void)t; },
     [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).Pane(1); }, 1,
     {{5, Filling}}},
    {"ZoomOnDoubleClick", nullptr,
     [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).DoubleClickPane(5); }, 1,
     {{5, Filling}}},
    {"UnzoomOnSecondDoubleClick",
     [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).DoubleClickPane(5); },
     [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).DoubleClickPane(5); }, 16,
     {{0, {1, 1, 220, 179}}, {5, {222, 181, 441, 359}}, {15, {664, 541, 882, 718}}}},
    {"FullScreenOnRightRelease", nullptr,
     [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).RightRelease(); }, 16,
     {{0, {1, 1, 255, 191}}, {5, {257, 193, 511, 383}}, {15, {769, 577, 1022, 766}}}},
    {"NormalOnSecondRightRelease",
     [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).RightRelease(); },
     [](MainWindowTest& t, TFrmMain&) { static_cast<PreviewLayoutTest&>(t).RightRelease(); }, 16,
     {{0, {1, 1, 220, 179}}, {15, {664, 541, 882, 718}}}},
};

// Every layout change is checked for three things: all sixteen previews stop first, exactly the
// expected number restart, and each restart carries the row's rectangle, the video window's handle
// and fixed arguments.
TEST_P(PreviewLayoutTest, StopsEveryPreviewThenStartsThemInTheNewRectangles) {
    const TPreviewRow& row = GetParam();
    Start(16);
    if (row.Before) row.Before(*this, *Window);
    // Clearing here keeps start-up and Before calls out of the count, so the log holds only what
    // the change did.
    Fake.ClearCalls();
    row.Change(*this, *Window);

    // Every preview stops before any starts again.
    const std::vector<std::string> names = Fake.CallNames();
    // Asserted rather than expected, so that the indexing of names below stays in range.
    ASSERT_EQ(names.size(), static_cast<size_t>(16 + row.Started));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(names[i], "StopVideoPreview") << i;

    const std::vector<TFakeCall> started = StartedPreviews();
    ASSERT_EQ(started.size(), static_cast<size_t>(row.Started));
    std::map<int, TMRect> byChannel;
    for (const TFakeCall& call : started) {
        ASSERT_EQ(call.Args.size(), 4u);
        // The channel is recovered as an offset from channel 0's handle, so handles are taken to
        // run consecutively by channel.
        const int channel = static_cast<int>(call.Args[0]) - TFakeBoard::HandleOf(0);
        EXPECT_EQ(call.Args[1], 0) << "overlay off";
        EXPECT_EQ(call.Args[2], 16) << "picture format";
        EXPECT_EQ(call.Args[3], 25) << "frame rate";
        EXPECT_EQ(call.Pointer, Window->VideoWin->Handle());
        ASSERT_EQ(call.Rects.size(), 1u);
        // A channel started twice keeps only its last rectangle here; the size check above still
        // catches the extra start.
        byChannel[channel] = call.Rects[0];
    }
    for (const auto& [channel, rect] : row.Expected) {
        // A listed channel that never restarted aborts this row, because byChannel[channel] below
        // would otherwise insert a default rectangle.
        ASSERT_TRUE(byChannel.count(channel)) << "channel " << channel << " not started";
        EXPECT_TRUE(SameRect(byChannel[channel], rect))
            << "channel " << channel << ": " << Text(byChannel[channel]) << " instead of "
            << Text(rect);
        // The rectangle the board keeps reading lives in the channel table.
        EXPECT_TRUE(SameRect(Window->Channels().Channel[channel].PreviewRect, rect));
    }
}

// Each instance is named after its row, for example ".../Pane4", so a failure names the layout
// change.
INSTANTIATE_TEST_SUITE_P(Rows, PreviewLayoutTest, testing::ValuesIn(PreviewRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// No ClearCalls here, so the log holds start-up's own previews. The first and last channel land in
// the corner panes of the default sixteen-pane layout.
TEST_F(MainWindowTest, StartUpPlacesEveryChannelInItsPane) {
    Start(16);
    const std::vector<TFakeCall> started = StartedPreviews();
    ASSERT_EQ(started.size(), 16u);
    EXPECT_TRUE(SameRect(started[0].Rects[0], TMRect{1, 1, 220, 179}));
    EXPECT_TRUE(SameRect(started[15].Rects[0], TMRect{664, 541, 882, 718}));
}

// Full screen must cover the 1024 by 768 window, and the way back must restore exactly (3, 3, 884,
// 720), the bounds the normal pane rectangles are computed from.
TEST_F(MainWindowTest, FullScreenCoversTheWindowAndReturnsToTheExactBounds) {
    Start(4);
    Click(Window->VideoWin, QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(Window->VideoWin->VideoWinStyle(), TVideoWinStyle::FullScreen);
    EXPECT_EQ(Window->VideoWin->geometry(), QRect(0, 0, 1024, 768));
    Click(Window->VideoWin, QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(Window->VideoWin->VideoWinStyle(), TVideoWinStyle::Normal);
    EXPECT_EQ(Window->VideoWin->geometry(), QRect(3, 3, 884, 720));
    // A left release toggles nothing.
    Fake.ClearCalls();
    // Called directly instead of sent as an event. An empty call log then shows the left button
    // neither toggles the style nor restarts previews.
    Window->VideoWinMouseUp(Qt::LeftButton);
    EXPECT_EQ(Window->VideoWin->VideoWinStyle(), TVideoWinStyle::Normal);
    EXPECT_TRUE(Fake.CallNames().empty());
}

// After a zoom to one pane and a switch to four, a double click on slot 3 returns to sixteen
// panes, not to a zoom, and keeps pane 3 and channel 3 selected.
TEST_F(MainWindowTest, ZoomedThenFourPanesThenDoubleClickReturnsToSixteen) {
    Start(16);
    DoubleClick(Window->VideoWin, PaneCentre(3));
    EXPECT_TRUE(Window->VideoWin->Zoomed());
    EXPECT_EQ(Window->VideoWin->PaneStyle(), TPaneStyle::Pane1);
    Click(Window->LbPane[1]);
    EXPECT_EQ(Window->VideoWin->PaneStyle(), TPaneStyle::Pane4);
    DoubleClick(Window->VideoWin, PaneCentre(3));
    EXPECT_EQ(Window->VideoWin->PaneStyle(), TPaneStyle::Pane16);
    EXPECT_EQ(Window->VideoWin->SelectedPane(), 3);
    EXPECT_EQ(Window->CurrentChannel, 3);
}

// With four channels, slot 9 has none. The double click still stops the four running previews but
// restarts nothing.
TEST_F(MainWindowTest, DoubleClickOnAPaneWithoutChannelStopsAllAndStartsNone) {
    Start(4);
    Fake.ClearCalls();
    DoubleClick(Window->VideoWin, PaneCentre(9));
    EXPECT_EQ(Fake.CallsNamed("StopVideoPreview").size(), 4u);
    EXPECT_TRUE(StartedPreviews().empty());
}

// ---- record indicators ------------------------------------------------------------

TEST_F(MainWindowTest, IndicatorClickTogglesRecordingOfItsChannel) {
    // Each click on an opened channel's indicator toggles its Recording flag and picture. Capture
    // calls go to that channel's own handle, one start and then one stop.
    Start(4);
    Click(Window->RecordIndicator[1]);
    EXPECT_TRUE(Window->Channels().Channel[1].Recording.load());
    EXPECT_EQ(Window->RecordIndicator[1]->PictureName(), QStringLiteral("ALARM_IN"));
    ASSERT_EQ(Fake.CallsNamed("StartVideoCapture").size(), 1u);
    EXPECT_EQ(Fake.CallsNamed("StartVideoCapture")[0].Args[0], TFakeBoard::HandleOf(1));

    Click(Window->RecordIndicator[1]);
    EXPECT_FALSE(Window->Channels().Channel[1].Recording.load());
    EXPECT_EQ(Window->RecordIndicator[1]->PictureName(), QStringLiteral("ALARM_COMM"));
    EXPECT_EQ(Fake.CallsNamed("StopVideoCapture").size(), 1u);

    // The indicator of a channel that is not open ignores the mouse.
    Click(Window->RecordIndicator[6]);
    // Channel 6 is not open (only four are), so its click neither records nor reaches the board;
    // the start count stays at 1.
    EXPECT_FALSE(Window->Channels().Channel[6].Recording.load());
    EXPECT_EQ(Fake.CallsNamed("StartVideoCapture").size(), 1u);
}

// The all-on and all-off buttons reach each of the three opened channels and set the indicator
// picture for each.
TEST_F(MainWindowTest, AllOnAndAllOffDriveEveryOpenedChannel) {
    Start(3);
    Click(Window->CmdVCapOpen);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_TRUE(Window->Channels().Channel[channel].Recording.load()) << channel;
        EXPECT_EQ(Window->RecordIndicator[channel]->PictureName(), QStringLiteral("ALARM_IN"));
    }
    Click(Window->CmdVCapClose);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_FALSE(Window->Channels().Channel[channel].Recording.load()) << channel;
}

// ---- overlays ---------------------------------------------------------------------

struct TOverlayRow {
    // The row's name, shown by SCOPED_TRACE when a check fails.
    const char* Name;
    // Channel and pane slot are the same index here, since the panes are in their start-up layout.
    int Channel;
    bool Recording;
    // Written into GlobalConfig, while Recording and MotionFlag go into the channel table; all
    // three are read by the next paint.
    bool IsMotion;
    bool MotionFlag;
    bool ShowsRecord;  // lime "录"
    bool ShowsMotion;  // red "侦"
};

// The rows encode the marker rules under test. A recording channel without motion mode shows the
// record marker. In motion mode the motion marker always shows, and the record marker only once
// MotionFlag is set. A channel not recording shows neither.
const TOverlayRow OverlayRows[] = {
    {"Continuous", 0, true, false, false, true, false},
    {"MotionArmed", 1, true, true, false, false, true},
    {"MotionDetected", 2, true, true, true, true, true},
    {"NotRecording", 3, false, true, true, false, false},
};

// The area is first clipped to the image, so a box that runs past an edge reads no pixels outside
// it; both bounds are inclusive.
int CountPixels(const QImage& image, QRect area, bool (*match)(QRgb)) {
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(image.pixel(x, y))) ++count;
    return count;
}
// Loose thresholds accept anti-aliased shades of the colour, not only pure (0, 255, 0).
bool IsLime(QRgb p) { return qGreen(p) > 180 && qRed(p) < 80 && qBlue(p) < 80; }
bool IsRed(QRgb p) { return qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80; }

// Config.ini names channel 0 only, so the lime name box at the bottom-left must be lit in pane 0
// alone. More than 8 matching pixels counts as "drawn", which tolerates a few stray pixels.
TEST_F(MainWindowTest, OverlaysShowNameRecordingAndMotionMarkers) {
    WriteConfig("[0]\nDsp_Name=大门\n");
    Start(4);
    for (const TOverlayRow& row : OverlayRows) {
        GlobalConfig.Dsp[row.Channel].IsMotion = row.IsMotion;
        Window->Channels().Channel[row.Channel].Recording = row.Recording;
        Window->Channels().Channel[row.Channel].MotionFlag = row.MotionFlag;
    }
    // grab() paints the widget into a pixmap without needing it on screen. RGB32 fixes the pixel
    // format so that pixel() values compare directly.
    const QImage shot = Window->VideoWin->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const TOverlayRow& row : OverlayRows) {
        SCOPED_TRACE(row.Name);
        const TRect pane = Window->VideoWin->PaneTable().Slot(row.Channel);
        // The record marker is looked for in a 14 by 14 box 5 pixels in from the pane's top-left;
        // the motion marker sits 15 pixels further right.
        const int record = CountPixels(shot, QRect(pane.Left + 5, pane.Top + 5, 14, 14), IsLime);
        const int motion = CountPixels(shot, QRect(pane.Left + 20, pane.Top + 5, 14, 14), IsRed);
        EXPECT_EQ(record > 8, row.ShowsRecord) << record << " lime pixels";
        EXPECT_EQ(motion > 8, row.ShowsMotion) << motion << " red pixels";
        // A 30 by 14 box starting 15 pixels above the pane's bottom edge.
        const int name = CountPixels(shot, QRect(pane.Left + 2, pane.Bottom - 15, 30, 14), IsLime);
        EXPECT_EQ(name > 8, row.Channel == 0) << name << " lime pixels of the name";
    }
    // Bold stays on the canvas for every later text.
    EXPECT_TRUE(Window->VideoWin->Canvas().Font.bold());
}

// The markers in exactly their colours, every pixel of the character either
// the colour or the video behind it, and with open strokes: a faked bold
// had smeared them into blots of blended shades.
TEST_F(MainWindowTest, MarkersAreCrispInTheirExactColours) {
    // Channel 1 is both recording and flagged, so both markers are drawn in pane 1.
    Start(2);
    GlobalConfig.Dsp[1].IsMotion = true;
    Window->Channels().Channel[1].Recording = true;
    Window->Channels().Channel[1].MotionFlag = true;
    const QImage shot = Window->VideoWin->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const TRect pane = Window->VideoWin->PaneTable().Slot(1);
    // Any pixel in a marker box that is neither the exact marker colour nor this pane colour
    // counts as blended.
    const QColor paneColour = Window->VideoWin->PaneColor();
    struct TMarker {
        const char* Name;
        QRect Box;
        QRgb Colour;
    };
    // 16 by 16 boxes starting 3 pixels in, slightly larger than the 14 by 14 boxes of the overlay
    // test, so no edge of a character is missed.
    const TMarker markers[] = {
        {"录", QRect(pane.Left + 3, pane.Top + 3, 16, 16), qRgb(0, 255, 0)},
        {"侦", QRect(pane.Left + 18, pane.Top + 3, 16, 16), qRgb(255, 0, 0)},
    };
    for (const TMarker& marker : markers) {
        SCOPED_TRACE(marker.Name);
        int exact = 0;
        int blended = 0;
        QRect lit;
        for (int y = marker.Box.top(); y <= marker.Box.bottom(); ++y)
            for (int x = marker.Box.left(); x <= marker.Box.right(); ++x) {
                const QRgb p = shot.pixel(x, y);
                if (p == marker.Colour) {
                    ++exact;
                    // A null QRect united with a pixel gives that pixel, so `lit` grows into the
                    // bounding box of the exact-coloured pixels.
                    lit |= QRect(x, y, 1, 1);
                } else if (p != paneColour.rgb()) {
                    ++blended;
                }
            }
        EXPECT_GT(exact, 20);
        EXPECT_EQ(blended, 0);
        // Open strokes: well under half of the character's box is ink.
        EXPECT_LT(exact * 2, lit.width() * lit.height()) << exact << " of " << lit.width() << " x " << lit.height();
    }
}

// In four panes, channels 4 to 15 have no pane, although all sixteen are recording. The top-left 4
// by 4 corner must stay free of lime, while each of the four visible panes gets its marker.
TEST_F(MainWindowTest, PanesWithoutAChannelGetNoOverlay) {
    Start(16);
    Click(Window->LbPane[1]);  // four panes: channels 4 ... 15 have none
    for (int channel = 0; channel < 16; ++channel) Window->Channels().Channel[channel].Recording = true;
    const QImage shot = Window->VideoWin->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Only the four visible panes carry a marker; nothing is drawn at the
    // origin for the channels without a pane.
    EXPECT_EQ(CountPixels(shot, QRect(0, 0, 4, 4), IsLime), 0);
    for (int channel = 0; channel < 4; ++channel) {
        const TRect pane = Window->VideoWin->PaneTable().Slot(channel);
        EXPECT_GT(CountPixels(shot, QRect(pane.Left + 5, pane.Top + 5, 14, 14), IsLime), 8)
            << channel;
    }
}

// The first processEvents drains the paints left from start-up before the count is reset. A
// thousand requests from another thread, drained twice, may then give only one or two paints. A
// later request must still paint, so the merge is released once drained.
TEST_F(MainWindowTest, RepaintRequestsFromBoardThreadsAreCoalesced) {
    Start(4);
    int paints = 0;
    // The hook counts paints of the video window only.
    Window->VideoWin->OnPaint = [&](TVideoWindow*) { ++paints; };
    QApplication::processEvents();
    paints = 0;
    // The thread is joined before draining, so all 1000 requests are queued before the GUI thread
    // runs any of them.
    std::thread board([this] {
        for (int i = 0; i < 1000; ++i) Window->RequestRepaint();
    });
    board.join();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GE(paints, 1);
    EXPECT_LE(paints, 2);
    // The next request after the drain is served again.
    Window->RequestRepaint();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GE(paints, 2);
}

// A channel recording without a file (no drive with room, a write the disk
// refused) must not look like one recording: its pane says "无文件" and its
// number button's hint says so, for as long as it lasts.
bool IsYellow(QRgb p) { return qRed(p) > 180 && qGreen(p) > 180 && qBlue(p) < 80; }

// Both channels record, and only channel 0 lacks a file. After one tick, the yellow text to the
// right of the markers (from 36 pixels in) and the "无文件" hint must appear on channel 0 only.
// Clearing the flag and ticking again must restore the plain hint.
TEST_F(MainWindowTest, ARecordingWithoutAFileSaysSoInItsPaneAndHint) {
    Start(2);
    for (int channel = 0; channel < 2; ++channel) Window->Channels().Channel[channel].Recording = true;
    Window->Channels().Channel[0].WithoutFile = true;
    Window->TimerTimer();
    const QImage shot = Window->VideoWin->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int channel = 0; channel < 2; ++channel) {
        const TRect pane = Window->VideoWin->PaneTable().Slot(channel);
        const int marked = CountPixels(shot, QRect(pane.Left + 36, pane.Top + 5, 40, 14), IsYellow);
        EXPECT_EQ(marked > 8, channel == 0) << channel << ": " << marked << " yellow pixels";
    }
    EXPECT_EQ(NumBtn(0)->toolTip(), QStringLiteral("通道 1：无文件"));
    EXPECT_EQ(NumBtn(1)->toolTip(), QStringLiteral("通道 2"));

    Window->Channels().Channel[0].WithoutFile = false;  // a file again
    Window->TimerTimer();
    EXPECT_EQ(NumBtn(0)->toolTip(), QStringLiteral("通道 1"));
}

// A channel whose video-loss alarm is on and whose board reports no signal
// says "无视频信号" in the middle of its pane, recording or not, until the
// signal returns.
TEST_F(MainWindowTest, ALostVideoSignalIsWrittenOverThePane) {
    // Only channel 1's fake signal is 0. Red text of more than 30 pixels in a 120 by 24 box around
    // the pane centre must appear there alone, and must go after the signal returns and the next
    // tick.
    Start(2);
    GlobalConfig.Dsp[0].VideoLossAlarm = true;
    GlobalConfig.Dsp[1].VideoLossAlarm = true;
    Fake.VideoSignal[1] = 0;
    const auto middle = [&](int channel) {
        const TRect pane = Window->VideoWin->PaneTable().Slot(channel);
        const int x = (pane.Left + pane.Right) / 2, y = (pane.Top + pane.Bottom) / 2;
        return QRect(x - 60, y - 12, 120, 24);
    };
    Window->TimerTimer();
    QImage shot = Window->VideoWin->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(CountPixels(shot, middle(0), IsRed), 0);
    EXPECT_GT(CountPixels(shot, middle(1), IsRed), 30);

    Fake.VideoSignal[1] = 1;
    Window->TimerTimer();
    shot = Window->VideoWin->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(CountPixels(shot, middle(1), IsRed), 0);
}

// A channel with a schedule starts and stops on the window's one-second
// tick at its period's borders, read from Config.ini at start-up.
std::tm ScheduleNow;
// A plain function reading a global, because SetRecordClock is handed a function address and a
// capturing lambda could not be used there.
std::tm ScheduleClock() { return ScheduleNow; }

// Section [1] gives channel 1 a period from 09:00 to 10:00. Ticks at 08:59:59, 09:00:00 and
// 10:00:00 show that recording starts at the period's start and stops at its end. Channel 0 is
// untouched, and only one capture start happens in all three ticks. Every check is an EXPECT, so
// the clock reset at the end always runs.
TEST_F(MainWindowTest, TheTickStartsAndStopsAScheduledChannelAtItsBorders) {
    WriteConfig("[1]\nSchedule1=1-7 09:00-10:00 continuous\n");
    SetRecordClock(&ScheduleClock);
    ScheduleNow = MakeTime(2024, 1, 5, 8, 59, 59);
    Start(2);
    const auto recording = [&](int channel) { return Window->Channels().Channel[channel].Recording.load(); };
    Window->TimerTimer();
    EXPECT_FALSE(recording(1));
    ScheduleNow = MakeTime(2024, 1, 5, 9, 0, 0);
    Window->TimerTimer();
    EXPECT_TRUE(recording(1));
    EXPECT_FALSE(recording(0)) << "a channel without a schedule is left alone";
    ScheduleNow = MakeTime(2024, 1, 5, 10, 0, 0);
    Window->TimerTimer();
    EXPECT_FALSE(recording(1));
    EXPECT_EQ(Fake.CallsNamed("StartVideoCapture").size(), 1u);
    SetRecordClock(nullptr);
}

}  // namespace
}  // namespace talvane::test
