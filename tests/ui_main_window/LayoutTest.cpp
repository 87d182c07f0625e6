// The window as start-up leaves it: every control at its place with its
// hint, cursor, tag and picture; number button 0 pressed; the indicators of
// the opened channels enabled; the watchdog timer following CheckDspStatus.
#include <QLabel>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "MainWindowFixture.h"
#include "app/main_window/BitmapResources.h"

namespace talvane::test {
namespace {

// One expected state per named control; a null Picture means PictureName() must be an empty
// QString.
struct TControlRow {
    const char* Name;
    QRect Bounds;
    const char* Hint;
    bool HandCursor;
    int Tag;
    const char* Picture;  // nullptr: an invisible click area
};

// NumBtn_0 expects 1_DOWN because start-up selects channel 0; pictures are numbered from 1, so
// NumBtn_15 shows 16_UP.
const TControlRow ControlRows[] = {
    {"CmdCapImage", {902, 548, 31, 15}, "抓图", true, 1, "B_1_UP"},
    {"CmdSet", {902, 598, 31, 15}, "设置", true, 2, "B_2_UP"},
    {"CmdPlayer", {986, 598, 31, 15}, "回放", true, 3, "B_3_UP"},
    {"CmdVCapOpen", {944, 573, 31, 15}, "全部开启", true, 4, "B_4_UP"},
    {"CmdVCapClose", {944, 598, 31, 15}, "全部关闭", true, 5, "B_5_UP"},
    {"CmdCapFrame", {902, 573, 31, 15}, "抓帧", true, 6, "B_6_UP"},
    {"CmdExit", {909, 65, 31, 31}, "退出", true, 0, nullptr},
    {"LbPane1", {33, 732, 38, 25}, "1 画面", true, 1, nullptr},
    {"LbPane2", {80, 732, 38, 25}, "4 画面", true, 2, nullptr},
    {"LbPane3", {128, 732, 38, 25}, "9 画面", true, 3, nullptr},
    {"LbPane4", {175, 732, 38, 25}, "16 画面", true, 4, nullptr},
    {"CmdYTControl", {948, 672, 31, 29}, "", false, 0, "YT_9_0"},
    {"PtzButton_1", {930, 652, 18, 18}, "", false, 1, "YT_1_UP"},
    {"PtzButton_2", {956, 640, 17, 22}, "", false, 2, "YT_2_UP"},
    {"PtzButton_3", {982, 654, 19, 19}, "", false, 3, "YT_3_UP"},
    {"PtzButton_4", {920, 676, 20, 18}, "", false, 4, "YT_4_UP"},
    {"PtzButton_5", {990, 678, 22, 16}, "", false, 5, "YT_5_UP"},
    {"PtzButton_6", {932, 700, 18, 17}, "", false, 6, "YT_6_UP"},
    {"PtzButton_7", {958, 712, 18, 21}, "", false, 7, "YT_7_UP"},
    {"PtzButton_8", {982, 700, 17, 19}, "", false, 8, "YT_8_UP"},
    {"NumBtn_0", {964, 160, 18, 18}, "通道 1", false, 0, "1_DOWN"},
    {"NumBtn_1", {964, 184, 18, 18}, "通道 2", false, 1, "2_UP"},
    {"NumBtn_15", {964, 520, 18, 18}, "通道 16", false, 15, "16_UP"},
    {"RecordIndicator_0", {989, 162, 17, 14}, "", false, 0, "ALARM_COMM"},
    {"RecordIndicator_15", {989, 522, 17, 14}, "", false, 15, "ALARM_COMM"},
};

// Controls are found by object name, so each row's Name must match the objectName the window gives
// that control.
TEST_F(MainWindowTest, EveryControlHasItsPlaceHintCursorTagAndPicture) {
    Start(4);
    for (const TControlRow& row : ControlRows) {
        SCOPED_TRACE(row.Name);
        auto* control = Window->findChild<TPictureControl*>(QString::fromUtf8(row.Name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), row.Bounds);
        EXPECT_EQ(control->toolTip(), QString::fromUtf8(row.Hint));
        EXPECT_EQ(control->cursor().shape(),
                  row.HandCursor ? Qt::PointingHandCursor : Qt::ArrowCursor);
        EXPECT_EQ(control->Tag, row.Tag);
        EXPECT_EQ(control->PictureName(), row.Picture ? QString::fromUtf8(row.Picture) : QString());
        // The picture is compiled in and fills its control exactly.
        if (row.Picture) {
            // For example, B_1_UP must measure exactly 31 x 15, the size of CmdCapImage's
            // rectangle.
            EXPECT_EQ(NamedBitmap(QString::fromUtf8(row.Picture)).size(), row.Bounds.size());
        }
    }
}

// The pane window fills the left 884 x 720 area from (3,3) and starts in the Pane16 style.
TEST_F(MainWindowTest, WindowIsABorderless1024By768ConsoleWithItsFixedParts) {
    Start(4);
    EXPECT_EQ(Window->windowTitle(), QStringLiteral("Talvane"));
    EXPECT_TRUE(Window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Window->size(), QSize(1024, 768));
    EXPECT_TRUE(Window->BackgroundLoaded());

    EXPECT_EQ(Window->VideoWin->geometry(), QRect(3, 3, 884, 720));
    EXPECT_EQ(Window->VideoWin->BorderColor(), QColor(49, 99, 99));
    EXPECT_EQ(Window->VideoWin->PaneColor(), QColor(10, 10, 10));
    EXPECT_EQ(Window->VideoWin->SelColor(), QColor(0, 255, 255));
    EXPECT_EQ(Window->VideoWin->PaneStyle(), TPaneStyle::Pane16);

    EXPECT_EQ(Window->LbTime->geometry(), QRect(407, 740, 200, 12));
    EXPECT_TRUE(Window->LbTime->font().bold());
    EXPECT_EQ(Window->CmdMenu->geometry(), QRect(886, 748, 17, 17));
    EXPECT_EQ(Window->CmdMenu->text(), QStringLiteral(">>"));
    EXPECT_EQ(Window->CmdMenu->toolTip(), QStringLiteral("菜单"));

    // Exactly three actions: about, a separator, then exit; &A and &X mark the keyboard
    // accelerators.
    const QList<QAction*> items = Window->PopupMenu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("关于(&A)"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("退出(&X)"));

    // Timer ticks every 1000 ms and runs from the start; ChkDSPTimer has a 30000 ms interval, but
    // whether it runs depends on the configuration, as WatchdogTimerTest checks.
    EXPECT_EQ(Window->Timer->interval(), 1000);
    EXPECT_TRUE(Window->Timer->isActive());
    EXPECT_EQ(Window->ChkDSPTimer->interval(), 30000);

    // The pane window lies over every other control (full screen hides them).
    EXPECT_EQ(Window->children().last(), Window->VideoWin);
}

// With three channels, indicators 0..2 are enabled and the rest disabled; only button 0 shows
// _DOWN, so channel 4, for example, expects 5_UP.
TEST_F(MainWindowTest, StartUpPressesButtonZeroAndEnablesOnlyOpenedChannels) {
    Start(3);
    EXPECT_EQ(Window->CurrentChannel, 0);
    EXPECT_EQ(Window->VideoWin->SelectedPane(), 0);
    for (int channel = 0; channel < MaxChannels; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(Window->RecordIndicator[channel]->isEnabled(), channel < 3);
        EXPECT_EQ(NumBtn(channel)->PictureName(),
                  QString::fromLatin1(channel == 0 ? "%1_DOWN" : "%1_UP").arg(channel + 1));
    }
    // The clock stays empty until its first tick.
    EXPECT_TRUE(Window->LbTime->text().isEmpty());
}

// Start(0) opens no channel; every command, pane switching included, must then make no board call
// and show no message.
TEST_F(MainWindowTest, NoChannelsLeavesEveryIndicatorDisabledAndCommandsSilent) {
    Start(0);
    for (TPictureControl* indicator : Window->RecordIndicator) EXPECT_FALSE(indicator->isEnabled());
    Fake.ClearCalls();
    Window->CmdCapImageClick();
    Window->CmdCapFrameClick();
    Window->CmdSetClick();
    Window->LbPaneClick(2);
    Click(Window->RecordIndicator[0]);
    EXPECT_TRUE(Fake.CallNames().empty());
    EXPECT_TRUE(Messages.empty());
}

// InitResult 0 makes the fake board's initialisation fail, and Start must report it in an error
// box; only the first message is checked.
TEST_F(MainWindowTest, BoardFailureIsShownAsAnErrorBox) {
    Fake.InitResult = 0;
    Start(2);
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages[0].Text, "无法初始化 DSPs。");
    EXPECT_EQ(Messages[0].Caption, "错误");
    EXPECT_EQ(Messages[0].Icon, TMessageIcon::Error);
}

struct TWatchdogRow {
    const char* Name;
    // The whole configuration file text; the empty row has no CheckDspStatus key, and the watchdog
    // must then stay off.
    const char* Config;
    bool Active;
};

class WatchdogTimerTest : public MainWindowTest,
                          public testing::WithParamInterface<TWatchdogRow> {};

TEST_P(WatchdogTimerTest, FollowsCheckDspStatusThroughTheChannelSettings) {
    WriteConfig(GetParam().Config);
    Start(2);
    EXPECT_EQ(Window->ChkDSPTimer->isActive(), GetParam().Active);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WatchdogTimerTest,
    testing::Values(TWatchdogRow{"On", "[Config]\nCheckDspStatus=1\n", true},
                    TWatchdogRow{"Off", "[Config]\nCheckDspStatus=0\n", false},
                    TWatchdogRow{"Missing", "", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// remainingTime() falls as time passes; after 30 ms, enabling the already running timer must leave
// it below its earlier value, and disabling stops it.
TEST_F(MainWindowTest, WatchdogTimerIsNotRestartedByEveryRecordingStart) {
    WriteConfig("[Config]\nCheckDspStatus=1\n");
    Start(2);
    const int before = Window->ChkDSPTimer->remainingTime();
    QThread::msleep(30);
    // A restart would put the full 30 seconds back.
    Window->SetChkDSPTimerEnabled(true);
    EXPECT_LT(Window->ChkDSPTimer->remainingTime(), before);
    Window->SetChkDSPTimerEnabled(false);
    EXPECT_FALSE(Window->ChkDSPTimer->isActive());
}

}  // namespace
}  // namespace talvane::test

namespace talvane::test {
namespace {

// The menu button as the user sees it: a plate with a teal outline on all
// four sides and its caption legible on it (light strokes across most of
// its width).
TEST_F(MainWindowTest, MenuButtonIsAPlateWithALegibleCaption) {
    // Grabs the rendered window and tests the middle of each button edge for teal: green and blue
    // each more than 30 above red.
    Start(1);
    const QImage shot = Window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect button = Window->CmdMenu->geometry();
    auto teal = [](QRgb p) { return qGreen(p) > qRed(p) + 30 && qBlue(p) > qRed(p) + 30; };
    const QPoint edges[] = {{button.center().x(), button.top()},
                            {button.center().x(), button.bottom()},
                            {button.left(), button.center().y()},
                            {button.right(), button.center().y()}};
    for (const QPoint& edge : edges)
        EXPECT_TRUE(teal(shot.pixel(edge))) << edge.x() << ", " << edge.y();

    // left starts at the right edge and right at the left edge, so any bright pixel narrows them
    // into a real span; if none is found the width stays negative and the check fails.
    int left = button.right();
    int right = button.left();
    // Scans inside the outline, skipping two top rows and the outer columns, and counts pixels
    // with grey above 150 as caption strokes; on the 17-pixel button they must span at least 9
    // columns.
    for (int y = button.top() + 2; y < button.bottom() - 1; ++y)
        for (int x = button.left() + 1; x < button.right(); ++x)
            if (qGray(shot.pixel(x, y)) > 150) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GE(right - left + 1, 9) << "caption width";
}

}  // namespace
}  // namespace talvane::test
