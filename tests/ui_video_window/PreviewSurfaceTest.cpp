/*
 * Tests the preview surface of TVideoWindow, the path by which board threads hand pictures to the
 * window. A thread calls Present through the surface handle; the window counts the picture and
 * posts a repaint request, and the tests expect no second request for a channel until the first is
 * handled. The UI thread then paints the newest picture into the pane's inner rectangle, under the
 * borders. Each fixture test shows a 1024 x 768 parent holding the window at (3, 3), 884 x 720, in
 * 16 panes. The tests read the Presented, Posted, Handled and Painted counters to check
 * coalescing, refused input and lifetime.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ui/TVideoWindow.h"

namespace talvane {
namespace {

// A board thread's picture: one colour, the size of the pane rectangle.
struct TPicture {
    // Packed 32-bit pixels, row after row with no padding, so the stride handed over is Width * 4
    // bytes.
    std::vector<uint32_t> Pixels;
    int Width = 0;
    int Height = 0;

    // The rectangle is inclusive at both ends: pane 5's (222, 181, 441, 359) gives 220 x 179
    // pixels.
    TPicture(const TRect& rect, QColor colour)
        : Width(rect.Right - rect.Left + 1), Height(rect.Bottom - rect.Top + 1) {
        Pixels.assign(static_cast<size_t>(Width) * Height, colour.rgb());
    }
    void Fill(QColor colour) { std::fill(Pixels.begin(), Pixels.end(), colour.rgb()); }
    // Calls the surface's Present entry with its own Context, as board code would, passing the
    // rectangle by pointer and the row stride in bytes.
    void PresentTo(TMPreviewSurface* surface, TMChannelHandle channel, const TMRect& rect) const {
        surface->Present(surface->Context, channel, &rect, Pixels.data(), Width, Height, Width * 4);
    }
};

// Runs the UI event queue in 5 ms slices until the condition holds or the timeout passes. The
// condition is checked once more at the end, so one met during the last slice still counts.
template <typename Predicate>
bool PumpUntil(Predicate done, int timeoutMs = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Records the rectangles of the paint events the pane window gets.
class TPaintSpy : public QObject {
public:
    std::vector<QRect> Rects;
    // Returns false so the window still gets and handles every paint event it records.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) Rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

class PreviewSurfaceTest : public testing::Test {
protected:
    // Showing the parent lets real paint events flow. The window is a child of Parent, so
    // resetting Parent in TearDown deletes it.
    void SetUp() override {
        Parent = std::make_unique<QWidget>();
        Parent->resize(1024, 768);
        Win = new TVideoWindow(Parent.get());
        Win->setGeometry(3, 3, 884, 720);
        Win->SetPaneStyle(TPaneStyle::Pane16);
        Parent->show();
        // Let the first paint of the shown window pass.
        QCoreApplication::processEvents();
        Surface = Win->Handle();
    }
    void TearDown() override { Parent.reset(); }

    // Grabbing renders the window at once, so a shot reflects the current state without pumping
    // events.
    QImage Shot() const { return Win->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    TPreviewSurface::TCounters Counters() const { return Win->PreviewCounters(); }

    std::unique_ptr<QWidget> Parent;
    TVideoWindow* Win = nullptr;
    TMPreviewSurface* Surface = nullptr;
};

TEST_F(PreviewSurfaceTest, PictureIsPaintedInItsPaneUnderTheBorders) {
    // Slot 5 of a 4 x 4 table on 884 x 720 is (221, 180, 442, 360); the pane rectangle is that
    // slot shrunk by one pixel on each side.
    const TMRect rect = Win->GetPaneRect(5);  // (222, 181, 441, 359)
    const TPicture red(TRect::From(rect), QColor(200, 0, 0));
    // The picture is presented from another thread, as in real use. Joining first leaves only the
    // queued repaint for PumpUntil.
    std::thread board([&] { red.PresentTo(Surface, 7, rect); });
    board.join();
    ASSERT_TRUE(PumpUntil([&] { return Counters().Painted > 0; }));

    // Pane 6 is selected after the picture arrived, to check that its selection line, shared at x
    // = 442, is drawn over the picture.
    Win->SelectPane(6);
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixel(300, 250), QColor(200, 0, 0).rgb());
    EXPECT_EQ(shot.pixel(222, 181), QColor(200, 0, 0).rgb()) << "first inner pixel";
    EXPECT_EQ(shot.pixel(441, 359), QColor(200, 0, 0).rgb()) << "last inner pixel";
    EXPECT_EQ(shot.pixel(221, 250), QColor(0, 128, 0).rgb()) << "border over the picture";
    EXPECT_EQ(shot.pixel(442, 250), QColor(0, 255, 255).rgb()) << "selection of slot 6 over the picture";
    EXPECT_EQ(shot.pixel(500, 250), QColor(10, 10, 10).rgb()) << "pane 6 has no picture";
}

TEST_F(PreviewSurfaceTest, AnOverlayIsDrawnOverThePicture) {
    const TMRect rect = Win->GetPaneRect(0);
    // Presented without pumping: the grab below paints the stored picture first, then the
    // OnPaintRect overlay for slot 0 on top of it.
    TPicture(TRect::From(rect), QColor(200, 0, 0)).PresentTo(Surface, 1, rect);
    // The callback gets slot numbers, not board channels. Slot 0 is (0, 0, 221, 180), so the 10 x
    // 10 square covers (5, 5) to (14, 14) and (8, 8) is green.
    Win->OnPaintRect = [](TVideoWindow* sender, int channel, TRect& r) {
        if (channel == 0) sender->Canvas().Painter()->fillRect(r.Left + 5, r.Top + 5, 10, 10, QColor(0, 255, 0));
    };
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixel(8, 8), QColor(0, 255, 0).rgb());
    EXPECT_EQ(shot.pixel(50, 50), QColor(200, 0, 0).rgb());
}

TEST_F(PreviewSurfaceTest, ANewPictureRepaintsOnlyItsPane) {
    // The spy sees every paint event of the window, so the loop below shows that no event covered
    // more than pane 10's inner rectangle.
    TPaintSpy spy;
    Win->installEventFilter(&spy);
    const TMRect rect = Win->GetPaneRect(10);
    TPicture(TRect::From(rect), QColor(0, 0, 200)).PresentTo(Surface, 3, rect);
    ASSERT_TRUE(PumpUntil([&] { return Counters().Painted > 0; }));
    ASSERT_FALSE(spy.Rects.empty());
    // QRect built from two corners is inclusive, like the TMRect it is compared with.
    for (const QRect& painted : spy.Rects)
        EXPECT_EQ(painted, QRect(QPoint(rect.Left, rect.Top), QPoint(rect.Right, rect.Bottom)));
    Win->removeEventFilter(&spy);
}

TEST_F(PreviewSurfaceTest, PicturesFasterThanPaintsAreCoalescedAndTheNewestWins) {
    const TMRect rect = Win->GetPaneRect(2);
    // The UI thread is busy (not running its queue) while the board hands
    // over 300 pictures: one repaint request is queued, not 300.
    std::thread board([&] {
        TPicture picture(TRect::From(rect), QColor(0, 0, 0));
        for (int i = 1; i <= 300; ++i) {
            // Each picture differs and only the 300th is blue, so the shot shows that the painted
            // picture is the newest one.
            picture.Fill(i == 300 ? QColor(0, 0, 255) : QColor(i % 256, 100, 0));
            picture.PresentTo(Surface, 9, rect);
        }
    });
    board.join();
    // 300 pictures were counted but only one request was posted, since the UI thread ran no events
    // while they arrived.
    EXPECT_EQ(Counters().Presented, 300u);
    EXPECT_EQ(Counters().Posted, 1u);

    ASSERT_TRUE(PumpUntil([&] { return Counters().Painted > 0; }));
    EXPECT_EQ(Shot().pixel(rect.Left + 10, rect.Top + 10), QColor(0, 0, 255).rgb());

    // Once painted, the next picture asks again.
    TPicture(TRect::From(rect), QColor(0, 200, 0)).PresentTo(Surface, 9, rect);
    EXPECT_EQ(Counters().Posted, 2u);
    // Handled reaching 2 shows that both posted requests were delivered.
    ASSERT_TRUE(PumpUntil([&] { return Counters().Handled == 2; }));
}

TEST_F(PreviewSurfaceTest, SixteenSteadyChannelsNeverBackUpTheQueue) {
    // Sixteen threads, one per channel and pane, each presenting about every 2 ms until stopped.
    std::atomic<bool> stop{false};
    std::vector<std::thread> boards;
    for (int channel = 0; channel < 16; ++channel) {
        boards.emplace_back([&, channel] {
            const TMRect rect = Win->GetPaneRect(channel);
            TPicture picture(TRect::From(rect), QColor(channel * 15, 50, 100));
            while (!stop) {
                picture.PresentTo(Surface, 100 + channel, rect);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    uint64_t worstBacklog = 0;
    QElapsedTimer timer;
    timer.start();
    // For 400 ms the UI thread pumps events and records the largest gap between posted and handled
    // requests.
    while (timer.elapsed() < 400) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto c = Counters();
        worstBacklog = std::max(worstBacklog, c.Posted - c.Handled);
    }
    stop = true;
    for (auto& board : boards) board.join();
    // More than 16 waiting requests would mean some channel had posted again before its first
    // request was handled.
    EXPECT_LE(worstBacklog, 16u) << "at most one waiting request per channel";
    EXPECT_GT(Counters().Presented, Counters().Posted) << "pictures were coalesced";
    // Draining the queue before the shot lets every pane show its channel's last colour; channel
    // 15 gives red 225, still in range.
    ASSERT_TRUE(PumpUntil([&] { return Counters().Posted == Counters().Handled; }));
    const QImage shot = Shot();
    for (int channel = 0; channel < 16; ++channel) {
        const TRect r = Win->GetPaneRect(channel);
        EXPECT_EQ(shot.pixel(r.Left + 3, r.Top + 3), QColor(channel * 15, 50, 100).rgb()) << channel;
    }
}

TEST_F(PreviewSurfaceTest, ClearedPictureLeavesItsPaneEmpty) {
    const TMRect rect = Win->GetPaneRect(4);
    // The picture is for channel 5 in pane 4; ClearPicture below takes the channel number, not the
    // pane.
    TPicture(TRect::From(rect), QColor(200, 200, 0)).PresentTo(Surface, 5, rect);
    ASSERT_EQ(Shot().pixel(rect.Left + 5, rect.Top + 5), QColor(200, 200, 0).rgb());
    Win->ClearPicture(5);
    EXPECT_EQ(Shot().pixel(rect.Left + 5, rect.Top + 5), QColor(10, 10, 10).rgb());

    TPicture(TRect::From(rect), QColor(200, 200, 0)).PresentTo(Surface, 5, rect);
    // Channel 6 goes to pane 5, so ClearAllPictures has two channels to clear; pane 4 is the one
    // checked.
    TPicture(TRect::From(rect), QColor(200, 200, 0)).PresentTo(Surface, 6, Win->GetPaneRect(5));
    Win->ClearAllPictures();
    EXPECT_EQ(Shot().pixel(rect.Left + 5, rect.Top + 5), QColor(10, 10, 10).rgb());
}

TEST_F(PreviewSurfaceTest, APaneWithNoPlaceDrawsNothingAndDoesNotStopLaterPictures) {
    // A channel without a pane in this layout is started with (1, 1, -1, -1).
    const TMRect none{1, 1, -1, -1};
    // TRect{0, 0, 3, 3} gives a 4 x 4 picture for the pane that has no place.
    const TPicture tiny(TRect{0, 0, 3, 3}, QColor(255, 0, 255));
    tiny.PresentTo(Surface, 2, none);
    // The request is delivered and handled, yet nothing is painted and pixel (1, 1) keeps the pane
    // colour.
    ASSERT_TRUE(PumpUntil([&] { return Counters().Handled == 1; }));
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixel(1, 1), QColor(10, 10, 10).rgb());
    EXPECT_EQ(Counters().Painted, 0u);

    const TMRect rect = Win->GetPaneRect(0);
    TPicture(TRect::From(rect), QColor(255, 0, 255)).PresentTo(Surface, 2, rect);
    // A second post for channel 2 shows that the handled no-place request left nothing pending for
    // the channel.
    EXPECT_EQ(Counters().Posted, 2u);
    ASSERT_TRUE(PumpUntil([&] { return Counters().Painted > 0; }));
}

TEST_F(PreviewSurfaceTest, APictureOutsideTheWindowDoesNotStopLaterPictures) {
    // A rectangle of a bigger layout, e.g. just after leaving full screen.
    const TMRect outside{900, 730, 1000, 760};
    const TPicture picture(TRect::From(outside), QColor(1, 1, 1));
    picture.PresentTo(Surface, 4, outside);
    ASSERT_TRUE(PumpUntil([&] { return Counters().Handled == 1; }));
    // Back in full screen the same rectangle is on screen again: the next
    // picture must still ask for its repaint.
    Win->SetVideoWinStyle(TVideoWinStyle::FullScreen);
    picture.PresentTo(Surface, 4, outside);
    // Full screen is 1024 x 768, so this picture can be painted. Posted 2 shows that the first,
    // unpainted request left nothing pending.
    EXPECT_EQ(Counters().Posted, 2u);
    ASSERT_TRUE(PumpUntil([&] { return Counters().Painted > 0; }));
}

// One way a Present call can be malformed; each case is expected to be refused before it is
// counted.
struct TBadPicture {
    const char* Name;
    bool NullRect;
    bool NullPixels;
    int Width;
    int Height;
    // Stride in bytes: 8 pixels need 32, so 31 is too short.
    int StrideBytes;
};

class RefusedPicture : public PreviewSurfaceTest, public testing::WithParamInterface<TBadPicture> {};

TEST_P(RefusedPicture, IsDroppedWithoutTouchingTheWindow) {
    const TBadPicture& bad = GetParam();
    std::vector<uint32_t> pixels(64 * 64, 0xffff0000u);
    const TMRect rect = Win->GetPaneRect(0);
    // Calls Present directly, with a null rectangle or pixel pointer where the case asks for one.
    Surface->Present(Surface->Context, 1, bad.NullRect ? nullptr : &rect, bad.NullPixels ? nullptr : pixels.data(),
                     bad.Width, bad.Height, bad.StrideBytes);
    // A refused picture is counted neither as presented nor as posted.
    EXPECT_EQ(Counters().Presented, 0u);
    EXPECT_EQ(Counters().Posted, 0u);
}

// Huge keeps a matching stride (100000 * 4 bytes), so it is refused only for its size.
INSTANTIATE_TEST_SUITE_P(PreviewSurface, RefusedPicture,
                         testing::Values(TBadPicture{"NoRectangle", true, false, 8, 8, 32},
                                         TBadPicture{"NoPixels", false, true, 8, 8, 32},
                                         TBadPicture{"ZeroWidth", false, false, 0, 8, 32},
                                         TBadPicture{"NegativeHeight", false, false, 8, -1, 32},
                                         TBadPicture{"StrideShorterThanARow", false, false, 8, 8, 31},
                                         TBadPicture{"Huge", false, false, 100000, 100000, 400000}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PreviewSurfaceLifetime, APictureAfterTheWindowIsGoneIsDropped) {
    // A window with no parent, never shown; the surface pointer is kept after the window is
    // destroyed.
    auto win = std::make_unique<TVideoWindow>();
    TMPreviewSurface* surface = win->Handle();
    const TMRect rect{1, 1, 20, 20};
    const TPicture picture(TRect::From(rect), QColor(1, 2, 3));
    picture.PresentTo(surface, 1, rect);  // queued to a window about to die
    win.reset();
    // Presents 50 more pictures from another thread after the window is gone; the test passes if
    // none of this, nor the event pump below, crashes.
    std::thread late([&] {
        for (int i = 0; i < 50; ++i) picture.PresentTo(surface, 1, rect);
    });
    late.join();
    QCoreApplication::processEvents();  // the queued request died with the window
    SUCCEED();
}

}  // namespace
}  // namespace talvane
