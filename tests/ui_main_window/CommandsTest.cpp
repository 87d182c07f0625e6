// Commands of the main window: clock, snapshot, I-frame capture, settings,
// player, pan-tilt panel, menu and the close confirmation.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/stat.h>

#include "MainWindowFixture.h"
#include "app/main_window/ClockText.h"

namespace talvane::test {
namespace {

namespace fs = std::filesystem;

// ---- clock ------------------------------------------------------------------------

struct TClockRow {
    const char* Name;
    int Day;  // of January 2024; the 7th is a Sunday
    // The exact ClockText output: the weekday written as 星期 plus one character, then the date and
    // time with two-digit fields.
    const char* Expected;
};

class ClockTextTest : public testing::TestWithParam<TClockRow> {};

// Only the day changes between rows, so the weekday character alone tells them apart.
TEST_P(ClockTextTest, WeekdayCharacterThenDateAndTime) {
    EXPECT_EQ(ClockText(MakeTime(2024, 1, GetParam().Day, 10, 11, 12)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClockTextTest,
    testing::Values(TClockRow{"Sunday", 7, "星期日 2024-01-07 10:11:12"},
                    TClockRow{"Monday", 8, "星期一 2024-01-08 10:11:12"},
                    TClockRow{"Wednesday", 10, "星期三 2024-01-10 10:11:12"},
                    TClockRow{"Saturday", 13, "星期六 2024-01-13 10:11:12"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The label is filled only by TimerTimer, so it stays empty after Start; calling the handler
// directly after setting the fixture's Now shows the label formats whatever Now holds.
TEST_F(MainWindowTest, ClockShowsTheWeekdayAndTimeAfterItsTick) {
    Start(1);
    EXPECT_TRUE(Window->LbTime->text().isEmpty());
    Now = MakeTime(2024, 1, 7, 23, 59, 58);
    Window->TimerTimer();
    EXPECT_EQ(Window->LbTime->text(), QStringLiteral("星期日 2024-01-07 23:59:58"));
}

// ---- snapshot ---------------------------------------------------------------------

std::string ReadAll(const std::string& path) {
    // Reads a whole file as bytes; a missing file gives an empty string because the stream fails
    // at once.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file name joins the selected pane's channel and the fixture clock's time stamp; the board
// call receives a host path in which the drive letter becomes a folder under Folder.
TEST_F(MainWindowTest, SnapshotIsNamedBySlotAndTimeAndReported) {
    Start(4);
    Window->CmdCapImageClick();

    const auto saves = Fake.CallsNamed("SaveYUVToBmpFile");
    ASSERT_EQ(saves.size(), 1u);
    // The board library gets the host path of D:\CaptureImage\... .
    EXPECT_EQ(saves[0].Text, Folder + "/D/CaptureImage/CapureImage_0_20240105093000.bmp");
    EXPECT_EQ(saves[0].Args, (std::vector<int64_t>{352, 288}));
    // The picture is fetched from channel 0's board handle with 829440 as the second argument, the
    // same figure the failure rows below treat as the buffer limit.
    const auto grabs = Fake.CallsNamed("GetOriginalImage");
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0].Args, (std::vector<int64_t>{TFakeBoard::HandleOf(0), 829440}));

    // One information box follows a successful save.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "截图成功！");
    EXPECT_EQ(Messages[0].Caption, "提示");
    EXPECT_EQ(Messages[0].Icon, TMessageIcon::Information);
}

// Two clicks within one second share a time stamp, so the second save gets a _2 suffix and the
// first file keeps its content.
TEST_F(MainWindowTest, SecondSnapshotInTheSameSecondKeepsTheFirst) {
    Start(4);
    // Number button 2 selects pane 2, so channel 2 appears in the name.
    Click(NumBtn(2));
    Window->CmdCapImageClick();
    const std::string first = Folder + "/D/CaptureImage/CapureImage_2_20240105093000.bmp";
    ASSERT_EQ(Fake.CallsNamed("SaveYUVToBmpFile").at(0).Text, first);
    // What the board wrote for the first picture.
    std::ofstream(first, std::ios::binary | std::ios::trunc) << "first picture";

    Window->CmdCapImageClick();
    const auto saves = Fake.CallsNamed("SaveYUVToBmpFile");
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1].Text, Folder + "/D/CaptureImage/CapureImage_2_20240105093000_2.bmp");
    EXPECT_EQ(ReadAll(first), "first picture");
    EXPECT_EQ(Messages.size(), 2u);
}

// The configured folder is two levels below D:, neither existing beforehand, so every missing
// level has to be created before the board writes into it.
TEST_F(MainWindowTest, SnapshotFolderIsCreatedWithItsParents) {
    WriteConfig("[Config]\nCaptureImageDir=D:\\快照\\今天\n");
    Start(1);
    Window->CmdCapImageClick();
    EXPECT_TRUE(fs::is_directory(Folder + "/D/快照/今天"));
    ASSERT_EQ(Fake.CallsNamed("SaveYUVToBmpFile").size(), 1u);
    EXPECT_EQ(Fake.CallsNamed("SaveYUVToBmpFile")[0].Text,
              Folder + "/D/快照/今天/CapureImage_0_20240105093000.bmp");
}

struct TSnapshotFailureRow {
    const char* Name;
    // The value the fake SaveYUVToBmpFile returns; the rows below use 1 and -1 as failures.
    int32_t SaveResult;
    // The picture size the fake board reports for GetOriginalImage.
    int32_t ImageBytes;
    bool Saves;  // SaveYUVToBmpFile is called
};

class SnapshotFailureTest : public MainWindowTest,
                            public testing::WithParamInterface<TSnapshotFailureRow> {};

// On every failure row no message appears and the capture folder stays empty, so no partial or
// zero-length file may remain.
TEST_P(SnapshotFailureTest, SaysNothingAndLeavesNoFileBehind) {
    Fake.SaveBmpResult = GetParam().SaveResult;
    Fake.OriginalImageBytes = GetParam().ImageBytes;
    Start(2);
    Window->CmdCapImageClick();
    EXPECT_EQ(Fake.CallsNamed("SaveYUVToBmpFile").size(), GetParam().Saves ? 1u : 0u);
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(fs::is_empty(Folder + "/D/CaptureImage"));
}

// Sizes 12345, 0 and 829440 * 2 stop before any save; with 202752 the save is reached and only its
// result decides the outcome.
INSTANTIATE_TEST_SUITE_P(
    Rows, SnapshotFailureTest,
    testing::Values(TSnapshotFailureRow{"SaveFails", 1, 202752, true},
                    TSnapshotFailureRow{"SaveFailsNegative", -1, 202752, true},
                    TSnapshotFailureRow{"UnknownPictureSize", 0, 12345, false},
                    TSnapshotFailureRow{"NoPicture", 0, 0, false},
                    TSnapshotFailureRow{"SizeBeyondTheBuffer", 0, 829440 * 2, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// With four channels, pane 7 has no channel, so neither command reaches the board; ClearCalls
// first drops the calls made while starting and selecting.
TEST_F(MainWindowTest, SnapshotAndIFrameOfAPaneWithoutChannelCallNothing) {
    Start(4);
    Click(NumBtn(7));
    Fake.ClearCalls();
    Window->CmdCapImageClick();
    Window->CmdCapFrameClick();
    EXPECT_TRUE(Fake.CallNames().empty());
    EXPECT_TRUE(Messages.empty());
}

// Clicking the control rather than calling the slot also checks its wiring, and the single
// CaptureIFrame call must carry channel 3's board handle.
TEST_F(MainWindowTest, IFrameCaptureAsksTheSelectedChannel) {
    Start(4);
    Click(NumBtn(3));
    Fake.ClearCalls();
    Click(Window->CmdCapFrame);
    const auto calls = Fake.CallsNamed("CaptureIFrame");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Args, (std::vector<int64_t>{TFakeBoard::HandleOf(3)}));
}

// ---- settings ---------------------------------------------------------------------

const char* const SettingsWarning =
    "系统有些通道处于录像或报警侦测状态，\r\n此时进行系统置，特别是切换了报警类型，\r\n"
    "有可能会导致不确定的异常发生，\r\n您最好先停止它们。";

// Recording and MotionFlag are set on channel 2; Warns says whether the busy warning must come
// before the dialog.
struct TSettingsRow {
    const char* Name;
    bool Recording;
    bool MotionFlag;
    bool Warns;
};

class SettingsCommandTest : public MainWindowTest,
                            public testing::WithParamInterface<TSettingsRow> {};

// OnMessage and RunSettingsDialog both append to order, so the test sees that the warning is shown
// and answered before the dialog opens, and that the dialog host reports all three started
// channels.
TEST_P(SettingsCommandTest, WarnsWhileChannelsAreBusyThenOpensTheDialog) {
    Start(3);
    Window->Channels().Channel[2].Recording = GetParam().Recording;
    Window->Channels().Channel[2].MotionFlag = GetParam().MotionFlag;
    std::vector<std::string> order;
    OnMessage = [&](const TMessage&) { order.push_back("warning"); };
    Window->RunSettingsDialog = [&](TSettingsHost& host, QWidget*) {
        order.push_back("dialog");
        EXPECT_EQ(host.ChannelCount(), 3);
    };
    Window->CmdSetClick();
    if (GetParam().Warns) {
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, SettingsWarning);
        EXPECT_EQ(Messages[0].Caption, "警告");
        EXPECT_EQ(Messages[0].Icon, TMessageIcon::Warning);
        EXPECT_EQ(order, (std::vector<std::string>{"warning", "dialog"}));
    } else {
        EXPECT_TRUE(Messages.empty());
        EXPECT_EQ(order, (std::vector<std::string>{"dialog"}));
    }
}

// Either flag alone is enough to trigger the warning.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsCommandTest,
                         testing::Values(TSettingsRow{"Idle", false, false, false},
                                         TSettingsRow{"Recording", true, false, true},
                                         TSettingsRow{"Motion", false, true, true},
                                         TSettingsRow{"Both", true, true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The warning box runs inside the release handler; OnMessage records the picture at that moment,
// which must still be the pressed one, and the up picture returns only after the command finishes.
TEST_F(MainWindowTest, SkinnedButtonStaysPressedWhileItsCommandRuns) {
    Start(2);
    Window->Channels().Channel[0].Recording = true;
    QString duringBox;
    OnMessage = [&](const TMessage&) { duringBox = Window->CmdSet->PictureName(); };
    Window->RunSettingsDialog = [](TSettingsHost&, QWidget*) {};
    Press(Window->CmdSet, QPoint(5, 5));
    EXPECT_EQ(Window->CmdSet->PictureName(), QStringLiteral("B_2_DOWN"));
    Release(Window->CmdSet, QPoint(5, 5));
    EXPECT_EQ(duringBox, QStringLiteral("B_2_DOWN"));
    EXPECT_EQ(Window->CmdSet->PictureName(), QStringLiteral("B_2_UP"));

    // A right press shows the pressed picture too, but runs no command.
    Messages.clear();
    Click(Window->CmdSet, QPoint(5, 5), Qt::RightButton);
    EXPECT_EQ(Window->CmdSet->PictureName(), QStringLiteral("B_2_UP"));
    EXPECT_TRUE(Messages.empty());
}

// With RunSettingsDialog left unchanged the real dialog runs modally; the zero-delay timer fires
// inside its event loop, records the modal widget's class name and rejects it so CmdSetClick can
// return.
TEST_F(MainWindowTest, SettingsCommandOpensTheSettingsDialogModally) {
    Start(2);
    QString shown;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = QString::fromLatin1(modal->metaObject()->className());
            static_cast<QDialog*>(modal)->reject();
        }
    });
    Window->CmdSetClick();
    EXPECT_EQ(shown, QStringLiteral("talvane::TFrmSetting"));
}

// ---- player, pan-tilt panel, menu -------------------------------------------------

TEST_F(MainWindowTest, PlayerIsStartedFromTheProgramFolder) {
    // The test replaces PlayerProgram with a shell script that touches a marker file, then polls
    // up to 500 times at 10 ms, since the started program runs in its own process.
    Start(1);
    EXPECT_EQ(Window->PlayerProgram, Folder + "/BrennPlayer");
    const std::string marker = Folder + "/player-ran";
    std::ofstream(Window->PlayerProgram) << "#!/bin/sh\ntouch '" << marker << "'\n";
    ::chmod(Window->PlayerProgram.c_str(), 0755);
    Click(Window->CmdPlayer);
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) QThread::msleep(10);
    EXPECT_TRUE(fs::exists(marker));
}

// A path with no program behind it produces no message box.
TEST_F(MainWindowTest, MissingPlayerIsNotReported) {
    Start(1);
    Window->PlayerProgram = Folder + "/no-such-player";
    Window->CmdPlayerClick();
    EXPECT_TRUE(Messages.empty());
}

// YtStatus starts false, so every direction button begins disabled; each click of CmdYTControl
// flips the global flag, the switch picture (YT_9_0 or YT_9_1) and the buttons' enabled state
// together.
TEST_F(MainWindowTest, PanTiltSwitchTogglesYtStatusAndTheDirectionButtons) {
    Start(1);
    ASSERT_FALSE(GlobalConfig.YtStatus);
    for (TPictureControl* button : Window->PtzButton) EXPECT_FALSE(button->isEnabled());

    Click(Window->CmdYTControl);
    EXPECT_TRUE(GlobalConfig.YtStatus);
    EXPECT_EQ(Window->CmdYTControl->PictureName(), QStringLiteral("YT_9_1"));
    for (TPictureControl* button : Window->PtzButton) EXPECT_TRUE(button->isEnabled());
    // PtzButton[1] is the second direction button; its picture swaps between _DOWN and _UP on
    // press and release.
    TPictureControl* up = Window->PtzButton[1];
    Press(up, QPoint(3, 3));
    EXPECT_EQ(up->PictureName(), QStringLiteral("YT_2_DOWN"));
    Release(up, QPoint(3, 3));
    EXPECT_EQ(up->PictureName(), QStringLiteral("YT_2_UP"));

    Click(Window->CmdYTControl);
    EXPECT_FALSE(GlobalConfig.YtStatus);
    EXPECT_EQ(Window->CmdYTControl->PictureName(), QStringLiteral("YT_9_0"));
    Press(up, QPoint(3, 3));  // a disabled button ignores the mouse
    EXPECT_EQ(up->PictureName(), QStringLiteral("YT_2_UP"));
}

// YtStatus=1 in the configuration file starts the panel switched on before any click.
TEST_F(MainWindowTest, PanTiltPanelStartsFromTheConfiguration) {
    WriteConfig("[Config]\nYtStatus=1\n");
    Start(1);
    EXPECT_EQ(Window->CmdYTControl->PictureName(), QStringLiteral("YT_9_1"));
    EXPECT_TRUE(Window->PtzButton[0]->isEnabled());
}

// Only visibility is checked; hide closes the popup again afterwards.
TEST_F(MainWindowTest, MenuButtonPopsUpTheMenuBelowItsRightCorner) {
    Start(1);
    Window->CmdMenuClick();
    EXPECT_TRUE(Window->PopupMenu->isVisible());
    Window->PopupMenu->hide();
}

// The zero-delay timer runs inside the about box's modal loop, records its class and parent and
// rejects it; the parent must be the window itself.
TEST_F(MainWindowTest, AboutItemShowsTheAboutBoxOwnedByTheWindow) {
    Start(1);
    QString shown;
    QWidget* owner = nullptr;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = QString::fromLatin1(modal->metaObject()->className());
            owner = modal->parentWidget();
            static_cast<QDialog*>(modal)->reject();
        }
    });
    Window->Menu_About->trigger();
    EXPECT_EQ(shown, QStringLiteral("talvane::TAbout"));
    EXPECT_EQ(owner, Window.get());
}

// ---- close ------------------------------------------------------------------------

std::vector<std::string> RecordingFiles(const std::string& root) {
    // Collects every .MPG file below root at any depth; the extension comparison is
    // case-sensitive.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".MPG")
            files.push_back(entry.path().string());
    return files;
}

// Answering No makes close() return false and leaves everything running: window visible, channel 0
// recording and capturing on the board, Timer active, and no board call after ClearCalls.
TEST_F(MainWindowTest, AnsweringNoToTheCloseQuestionKeepsRecording) {
    Start(2);
    Click(Window->RecordIndicator[0]);
    ASSERT_TRUE(Window->Channels().Channel[0].Recording.load());
    Fake.ClearCalls();

    Answer = TMessageAnswer::No;
    EXPECT_FALSE(Window->close());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "您要关闭系统吗？");
    EXPECT_EQ(Messages[0].Caption, "提示");
    EXPECT_EQ(Messages[0].Icon, TMessageIcon::Question);
    EXPECT_EQ(Messages[0].Buttons, TMessageButtons::YesNo);
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Window->Channels().Channel[0].Recording.load());
    EXPECT_TRUE(Fake.Capturing(0));
    EXPECT_TRUE(Window->Timer->isActive());
    EXPECT_TRUE(Fake.CallNames().empty());

    // The menu's exit asks the same question.
    Window->Menu_Exit->trigger();
    EXPECT_EQ(Messages.size(), 2u);
    EXPECT_TRUE(Window->isVisible());
}

// Shutdown, logout or `kill` send SIGTERM or SIGHUP: the window closes
// without its question, every file gets its end mark.
TEST_F(MainWindowTest, ASystemStopRequestClosesWithoutTheQuestionAndFinishesTheFiles) {
    // Each signal gets a full start, record and stop cycle; resetting Window, Sdk and Messages at
    // the end of the loop lets the next signal start fresh.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Start(2);
        Click(Window->CmdVCapOpen);
        ASSERT_EQ(RecordingFiles(Folder + "/D").size(), 2u);
        struct sigaction current {};
        ASSERT_EQ(sigaction(signal, nullptr, &current), 0);
        ASSERT_NE(current.sa_handler, SIG_DFL) << "no handler: raising would end the test program";
        raise(signal);
        // The close happens as events are processed, so the loop pumps events for up to 50 rounds
        // of 10 ms until the window hides.
        for (int i = 0; i < 50 && Window->isVisible(); ++i) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
        EXPECT_FALSE(Window->isVisible());
        // The streamed text is evaluated only when the expectation fails, so front() is read only
        // when Messages is not empty.
        EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
        for (const std::string& file : RecordingFiles(Folder + "/D")) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The whole content of each file must equal the four-byte end mark; removing the files
            // keeps the next signal's count at two.
            EXPECT_EQ(bytes, std::string("\x02\0\0\0", 4)) << file;
            fs::remove(file);
        }
        EXPECT_FALSE(Fake.Capturing(0));
        Window.reset();
        Sdk.reset();
        Messages.clear();
    }
}

// Answering Yes hides the window, stops Timer and calls DeInitDSPs and StopVideoCapture once each;
// only channel 1 was recording, so one file exists, and its last four bytes are the end mark.
TEST_F(MainWindowTest, AnsweringYesShutsDownAndFinishesTheFiles) {
    Start(2);
    Click(Window->RecordIndicator[1]);
    Fake.ClearCalls();
    Answer = TMessageAnswer::Yes;
    Click(Window->CmdExit);
    EXPECT_FALSE(Window->isVisible());
    EXPECT_FALSE(Window->Timer->isActive());
    const auto names = Fake.CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "DeInitDSPs"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "StopVideoCapture"), 1);
    EXPECT_FALSE(Fake.Capturing(1));

    const auto files = RecordingFiles(Folder + "/D");
    ASSERT_EQ(files.size(), 1u);
    const std::string bytes = ReadAll(files[0]);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x02\x00\x00\x00", 4));

    // Destroying the closed window shuts nothing down a second time.
    Window.reset();
    const auto after = Fake.CallNames();
    EXPECT_EQ(std::count(after.begin(), after.end(), "DeInitDSPs"), 1);
}

}  // namespace
}  // namespace talvane::test
