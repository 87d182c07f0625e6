// The window as a listener of the recorder's events: the record indicators'
// hints and the snapshot event.
#include <QApplication>
#include <QMessageBox>

#include "events/TEventBus.h"
#include "app/main_window/TRecordHints.h"
#include "tests/ui_main_window/MainWindowFixture.h"

namespace talvane::test {
namespace {

TEST_F(MainWindowTest, RecordIndicatorHintsFollowTheRecordersEvents) {
    Start(2);
    TRecordHints hints(*Window);
    Click(Window->RecordIndicator[1]);
    QApplication::processEvents();  // the queued drain
    const QString recording = Window->RecordIndicator[1]->toolTip();
    // The recording file of the second channel, as its start event named it.
    EXPECT_TRUE(recording.startsWith(QStringLiteral("通道 2 录像 D:\\DVRDAT\\")) &&
                recording.contains(QStringLiteral("\\2\\CC\\1-1-")) && recording.endsWith(QStringLiteral(".MPG")))
        << recording.toStdString();
    EXPECT_TRUE(Window->RecordIndicator[0]->toolTip().isEmpty());

    Click(Window->RecordIndicator[1]);
    QApplication::processEvents();
    EXPECT_EQ(Window->RecordIndicator[1]->toolTip(), QStringLiteral("通道 2 空闲"));
}

// Without a file the hint says why; a drive whose disk is gone is told in a
// box that does not hold up the window.
TEST_F(MainWindowTest, AChannelWithoutAFileAndAMissingDiskAreTold) {
    Start(2);
    TRecordHints hints(*Window);
    TRecorderEvent noDrive;
    noDrive.Kind = TEventKind::NoRecordingDrive;
    noDrive.Channel = 1;
    noDrive.Reason = "磁盘范围 E-E 内没有可用的磁盘";
    RecorderEvents().Emit(noDrive);
    TRecorderEvent missing;
    missing.Kind = TEventKind::DriveMissing;
    missing.Drive = 'E';
    missing.File = "/mnt/disk2";
    RecorderEvents().Emit(missing);
    QApplication::processEvents();

    EXPECT_EQ(Window->RecordIndicator[1]->toolTip(),
              QStringLiteral("通道 2 录像 无文件：没有可用的录像磁盘：磁盘范围 E-E 内没有可用的磁盘"));
    QMessageBox* box = Window->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isModal());
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("警告"));
    EXPECT_TRUE(box->text().contains(QStringLiteral("E 盘（/mnt/disk2）"))) << box->text().toStdString();
    box->close();
}

TEST_F(MainWindowTest, ASavedSnapshotIsAnEvent) {
    Start(4);
    auto listener = RecorderEvents().Subscribe(8);
    Window->CmdCapImageClick();
    const auto event = listener->Queue().TryPop();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->Kind, TEventKind::SnapshotSaved);
    EXPECT_EQ(event->Channel, 0);
    EXPECT_EQ(event->File, "D:\\CaptureImage\\CapureImage_0_20240105093000.bmp");
}

}  // namespace
}  // namespace talvane::test
