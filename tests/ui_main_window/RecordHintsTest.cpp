// The window as a listener of the recorder's events: the record indicators'
// hints and the snapshot event.
#include <QApplication>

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
