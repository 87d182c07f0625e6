// The settings dialog against GlobalConfig, Config.ini and a fake board.
#include <QFileDialog>
#include <QKeyEvent>
#include <functional>

#include "SettingsFixture.h"

namespace talvane::test {
namespace {

// Brightness, contrast, saturation and hue of a fresh record, in the order they are sent to the
// board.
const std::vector<int64_t> kDefaultPicture = {127, 63, 63, 127};

// ---------------------------------------------------------------------------
// Which channel the dialog edits
// ---------------------------------------------------------------------------

TEST_F(TSettingsTest, FourthPaneGivesChannelFourCaptionAndRecord) {
    // Pane 3 is channel 4. Only its record gets brightness 200, so every check below can tell the
    // two channels apart.
    Record(3).Dsp_Name = "后门";
    Record(3).Brightness = 200;
    Record(0).Dsp_Name = "前门";
    TFrmSetting& dialog = Open(3);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统设置 (通道: 4)"));
    EXPECT_EQ(Find<TByteLimitEdit>("TxtDspName")->text(), QStringLiteral("后门"));
    EXPECT_EQ(Bar("SB_Brightness")->value(), 200);
    EXPECT_EQ(Find<QLabel>("LAB_Brightness")->text(), QStringLiteral("200"));
    // Opening sends the record's picture to that channel's board handle at once: brightness 200,
    // with the other three at their defaults.
    ASSERT_FALSE(PicturesSentTo(TFakeBoard::HandleOf(3)).empty());
    EXPECT_EQ(PicturesSentTo(TFakeBoard::HandleOf(3)).back(), (std::vector<int64_t>{200, 63, 63, 127}));

    // Choosing a channel from the menu also selects it in the main window, which Host.Selections
    // records.
    ChooseChannelItem(0);
    EXPECT_EQ(Host.Selections, std::vector<int>{0});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统设置 (通道: 1)"));
    EXPECT_EQ(Find<TByteLimitEdit>("TxtDspName")->text(), QStringLiteral("前门"));
    // Switching sends channel 1's own picture, the defaults, to its handle.
    EXPECT_EQ(PicturesSentTo(TFakeBoard::HandleOf(0)).back(), kDefaultPicture);
}

struct TMenuCase {
    const char* Name;
    int32_t TotalDSPs;
    int ExpectedItems;
};

class TChannelMenuTest : public TSettingsTest, public ::testing::WithParamInterface<TMenuCase> {};

TEST_P(TChannelMenuTest, OneItemPerReportedChannelUpToTheRecords) {
    Board.TotalDSPs = GetParam().TotalDSPs;
    // The host opens at most 16 channels, one per record.
    Host.Count = std::clamp(GetParam().TotalDSPs, 0, 16);
    Open(0);
    const std::vector<QAction*> items = ChannelItems();
    // Items follow the reported count but stop at the 16 records: 20 gives 16 items, and 0 gives
    // an empty menu.
    ASSERT_EQ(static_cast<int>(items.size()), GetParam().ExpectedItems);
    for (size_t i = 0; i < items.size(); ++i) {
        // Captions count from one, while each item's data is the zero-based channel.
        EXPECT_EQ(items[i]->text(), QStringLiteral("通道 %1").arg(i + 1));
        EXPECT_EQ(items[i]->data().toInt(), static_cast<int>(i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TChannelMenuTest,
    ::testing::Values(TMenuCase{"FourChannels", 4, 4}, TMenuCase{"SixteenChannels", 16, 16},
                      TMenuCase{"LibraryReportsMoreThanRecords", 20, 16},
                      TMenuCase{"NoChannels", 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TSettingsTest, PaneAboveTheOpenedChannelsMakesNoBoardCall) {
    Record(7).Dsp_Name = "备用";
    // Pane 7 lies above the four opened channels, so its record is edited but no board handle
    // exists for it.
    TFrmSetting& dialog = Open(7);  // 16-pane layout, 4 channels
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统设置 (通道: 8)"));
    EXPECT_EQ(Find<TByteLimitEdit>("TxtDspName")->text(), QStringLiteral("备用"));

    Bar("SB_Brightness")->setValue(30);
    Click("Bt_P_Default");
    Find<QPushButton>("Bt_Application")->click();

    // No picture is sent and no handle is asked for beyond the opened channels, yet the label
    // still follows the default button.
    EXPECT_TRUE(Board.CallsNamed("SetVideoPara").empty());
    for (int channel : Host.HandleQueries) EXPECT_LT(channel, Host.Count);
    EXPECT_EQ(Find<QLabel>("LAB_Brightness")->text(), QStringLiteral("127"));
    EXPECT_EQ(Record(7).Dsp_Name, "备用");
}

TEST_F(TSettingsTest, ChannelWhoseOpenFailedGetsNoPicture) {
    // Channel 3's open failed, so it has no board handle.
    Host.FailedChannel = 2;
    Open(2);
    Bar("SB_Hue")->setValue(10);
    // No picture call may carry a negative handle, and none may reach handle -1.
    for (const TFakeCall& call : Board.CallsNamed("SetVideoPara")) EXPECT_GE(call.Args.at(0), 0);
    EXPECT_TRUE(PicturesSentTo(-1).empty());
}

TEST_F(TSettingsTest, PaneBeyondTheRecordsEditsChannelOne) {
    Record(0).Dsp_Name = "一号";
    // Pane 30 has no record of its own, so the dialog edits channel 1 and says so in its title.
    TFrmSetting& dialog = Open(30);  // a 49-pane layout
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统设置 (通道: 1)"));
    EXPECT_EQ(Find<TByteLimitEdit>("TxtDspName")->text(), QStringLiteral("一号"));
    Find<TByteLimitEdit>("TxtDspName")->setText(QStringLiteral("改名"));
    Click("Bt_Application");
    EXPECT_EQ(Record(0).Dsp_Name, "改名");
    // Falling back to channel 1 does not move the main window's selection.
    EXPECT_TRUE(Host.Selections.empty());  // the main window's selection is left alone
}

// ---------------------------------------------------------------------------
// Apply, OK, Cancel and the channel menu
// ---------------------------------------------------------------------------

TEST_F(TSettingsTest, SwitchingChannelByMenuLosesUnappliedEdits) {
    Record(1).MaxFileSize = 300;
    Record(1).Dsp_Name = "二号";
    const TDSPConfig first = Record(0);
    Open(0);
    Spin("SE_FileSize")->SetValue(5000);
    Find<TByteLimitEdit>("TxtDspName")->setText(QStringLiteral("改了"));
    Check("CB_CBR")->setChecked(false);

    // The menu reloads the controls from channel 2's record. The unapplied edits to channel 1 are
    // therefore lost, and Save stores channel 2 as it was.
    ChooseChannelItem(1);
    Click("Bt_Save");

    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(Record(0) == first);
    EXPECT_EQ(Record(1).MaxFileSize, 300);
    EXPECT_EQ(Record(1).Dsp_Name, "二号");
    // Reloading from the file shows channel 1 at its defaults: 100 and an empty name.
    LoadConfig();
    EXPECT_EQ(Record(0).MaxFileSize, 100);
    EXPECT_EQ(Record(0).Dsp_Name, "");
    EXPECT_EQ(Record(1).MaxFileSize, 300);
}

TEST_F(TSettingsTest, CancelAfterPictureDragLeavesBoardPictureButNotRecord) {
    Open(2);
    Board.ClearCalls();
    QScrollBar* brightness = Bar("SB_Brightness");
    // Each of the three page steps sends one picture to the board as the value changes.
    for (int step = 0; step < 3; ++step) brightness->triggerAction(QAbstractSlider::SliderPageStepAdd);
    const int dragged = brightness->value();
    ASSERT_NE(dragged, 127);

    ASSERT_EQ(PicturesSentTo(TFakeBoard::HandleOf(2)).size(), 3u);
    EXPECT_EQ(PicturesSentTo(TFakeBoard::HandleOf(2)).back(),
              (std::vector<int64_t>{dragged, 63, 63, 127}));
    EXPECT_EQ(Find<QLabel>("LAB_Brightness")->text(), QString::number(dragged));

    Board.ClearCalls();
    Click("Bt_Cancel");
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);
    // Cancel sends no picture back, so the board keeps the dragged brightness, the record keeps
    // 127 and no file is written.
    EXPECT_TRUE(Board.CallsNamed("SetVideoPara").empty());  // the board keeps the dragged picture
    EXPECT_EQ(Record(2).Brightness, 127);
    EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(TSettingsTest, OkWritesConfigIniThatLoadsBackEqual) {
    // With no file on disk, LoadConfig gives the defaults.
    LoadConfig();  // no file: defaults, motion areas set as every load does
    {
        std::unique_lock guard(ConfigWriteLock());
        // A value changed outside the dialog still goes into the file that OK writes.
        GlobalConfig.YtStatus = true;  // changed by the main window, saved by OK
    }
    // Sixteen opened channels let the copy to all below reach Dsp[9]; with four, TCopyToAllTest
    // finds it stops at the fourth channel.
    Board.TotalDSPs = 16;
    Host.Count = 16;
    Open(5);
    Find<TByteLimitEdit>("TxtDspName")->setText(QStringLiteral("仓库2"));
    Bar("SB_Saturation")->setValue(100);
    Combo("CB_ImageSize")->setCurrentIndex(2);
    Spin("SE_FileSize")->SetValue(640);
    Spin("SE_FrameRate")->SetValue(12);
    // Drive lists start at D, so index 1 is E and index 3 is G.
    Combo("CB_BeginDrive")->setCurrentIndex(1);  // E
    Combo("CB_EndDrive")->setCurrentIndex(3);    // G
    Combo("CB_VideoFormat")->setCurrentIndex(0);
    Check("CB_UseAudio")->setChecked(true);
    Check("CB_CBR")->setChecked(false);
    Check("CB_Motion")->setChecked(true);
    Spin("CB_Alarm_Sensetive")->SetValue(40);
    Check("CB_Alarm_SoftUseAudio")->setChecked(true);
    // The runner takes the place of the real file dialog and answers with a path outside the drive
    // folders, which is stored as given.
    Dialog->SetFileDialogRunner([](QFileDialog&) { return QStringLiteral("/opt/声音/警报.wav"); });
    Find<QToolButton>("SB_Alarm_SoftSoundOpen")->click();
    Spin("SE_DiskEndSize")->SetValue(2500);
    Check("CB_DSPStatus")->setChecked(true);
    Check("CB_FileSize")->setChecked(false);
    Check("CB_Package")->setChecked(true);
    Spin("SE_Package")->SetValue(45);
    Check("CB_Alarm_VideoLose")->setChecked(true);
    Spin("CB_Alarm_SoftAlarmContinuTime")->SetValue(90);
    Check("CB_Alarm_Capture")->setChecked(false);
    Check("CB_Alarm_PreCapture")->setChecked(true);
    Spin("CB_Alarm_PreCaptureTime")->SetValue(30);
    // A host path under DriveFolder is stored as its drive text, D:\抓图.
    FolderAnswer = DriveFolder + "/抓图";
    Find<QToolButton>("SB_OpenImage")->click();
    // Copies channel 6's record page to every opened channel. Dsp[9] gets drive E and an unlimited
    // file size, while the alarm page's video-loss setting stays on channel 6 only.
    Click("SB_CaptureSetAll");

    Click("Bt_Save");
    ASSERT_EQ(Dialog->result(), QDialog::Accepted);
    ASSERT_TRUE(std::filesystem::exists(ConfigPath()));

    // The snapshot is taken before the config is reset and reloaded, so the equality below proves
    // the file round trip.
    const TConfig saved = GlobalConfig;
    EXPECT_EQ(saved.CaptureImageDir, "D:\\抓图");
    EXPECT_EQ(saved.Dsp[5].StreamType, 2);
    EXPECT_EQ(saved.Dsp[9].BeginDrive, 'E');
    EXPECT_EQ(saved.PackageMinutes, 45);
    EXPECT_FALSE(saved.Dsp[9].LimitFileSize);  // copied with the record page
    EXPECT_TRUE(saved.Dsp[5].VideoLossAlarm);
    EXPECT_FALSE(saved.Dsp[6].VideoLossAlarm);
    EXPECT_EQ(saved.Dsp[5].AlarmSoundSeconds, 90);
    EXPECT_FALSE(saved.Dsp[5].AlarmRecord);
    EXPECT_TRUE(saved.Dsp[5].PreRecord);
    EXPECT_EQ(saved.Dsp[5].PreRecordSeconds, 30);
    {
        std::unique_lock guard(ConfigWriteLock());
        GlobalConfig = TConfig{};
    }
    LoadConfig();
    EXPECT_TRUE(GlobalConfig == saved);
    EXPECT_EQ(GlobalConfig.Dsp[5].Dsp_Name, "仓库2");
    EXPECT_EQ(GlobalConfig.Dsp[5].Alarm_SoftSound, "/opt/声音/警报.wav");
    EXPECT_TRUE(GlobalConfig.YtStatus);

    // Opened again, the dialog shows what was stored; files by time turned
    // off stores 0.
    Dialog.reset();
    // A fresh dialog has to show the stored values rather than anything left from the old one.
    Open(5);
    EXPECT_FALSE(Check("CB_FileSize")->isChecked());
    EXPECT_TRUE(Check("CB_Package")->isChecked());
    EXPECT_EQ(Spin("SE_Package")->value(), 45);
    EXPECT_TRUE(Check("CB_Alarm_VideoLose")->isChecked());
    EXPECT_EQ(Spin("CB_Alarm_SoftAlarmContinuTime")->value(), 90);
    EXPECT_FALSE(Check("CB_Alarm_Capture")->isChecked());
    EXPECT_TRUE(Check("CB_Alarm_PreCapture")->isChecked());
    EXPECT_EQ(Spin("CB_Alarm_PreCaptureTime")->value(), 30);
    // Turning files by time off stores PackageMinutes as 0, not the last value of 45.
    Check("CB_Package")->setChecked(false);
    Click("Bt_Save");
    LoadConfig();
    EXPECT_EQ(GlobalConfig.PackageMinutes, 0);
}

TEST_F(TSettingsTest, SaveErrorKeepsDialogOpenAndNamesTheFile) {
    // A folder sitting at the file's path makes writing Config.ini fail.
    std::filesystem::create_directories(ConfigPath());  // a folder where the file belongs
    TFrmSetting& dialog = Open(0);
    // The dialog is shown so that isVisible below can prove the failed save kept it open.
    dialog.show();
    Spin("SE_FileSize")->SetValue(700);
    Messages.clear();

    Click("Bt_Save");

    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Caption, "错误");
    EXPECT_EQ(Messages[0].Icon, TMessageIcon::Error);
    // The error message names the path of the file that could not be written.
    EXPECT_NE(Messages[0].Text.find(ConfigPath()), std::string::npos) << Messages[0].Text;
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The values are applied in memory before the write is tried.
    EXPECT_EQ(Record(0).MaxFileSize, 700);  // applied in memory all the same
    std::filesystem::remove_all(ConfigPath());
}

TEST_F(TSettingsTest, ApplyStoresTheGlobalPage) {
    // 5 is below the spin's range, so the control shows 10 and Apply stores 10.
    GlobalConfig.WarningEndiskSize = 5;  // below the field's range
    Open(0);
    EXPECT_EQ(Spin("SE_DiskEndSize")->value(), 10);
    // Folder labels show drive text with backslashes.
    EXPECT_EQ(PathLabel("LB_CaptureImageDir")->Path(), QStringLiteral("D:\\CaptureImage"));
    Check("CB_DSPStatus")->setChecked(true);
    FolderAnswer = DriveFolder + "/帧";
    Find<QToolButton>("SB_OpenFrame")->click();

    Click("Bt_Application");
    EXPECT_EQ(GlobalConfig.WarningEndiskSize, 10);
    EXPECT_TRUE(GlobalConfig.CheckDspStatus);
    EXPECT_EQ(GlobalConfig.CaptureFrameDir, "D:\\帧");
    // The image folder was not picked, so it keeps its default.
    EXPECT_EQ(GlobalConfig.CaptureImageDir, "D:\\CaptureImage");
    // Apply stores only what the pages show, so YtStatus stays false.
    EXPECT_FALSE(GlobalConfig.YtStatus);
}

// ---------------------------------------------------------------------------
// Copy to all and defaults
// ---------------------------------------------------------------------------

TEST_F(TSettingsTest, PreviewCopyToAllReachesEveryBoardSurvivesCancelButNotRestart) {
    Open(1);
    Bar("SB_Brightness")->setValue(10);
    Bar("SB_Contrast")->setValue(20);
    Bar("SB_Saturation")->setValue(30);
    Bar("SB_Hue")->setValue(40);
    Find<TByteLimitEdit>("TxtDspName")->setText(QStringLiteral("不复制"));
    Board.ClearCalls();

    // The preview copy sends one picture to each of the four board handles and writes the four
    // values, but not the name, into every record.
    Click("SB_PreviewSetAll");
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(PicturesSentTo(TFakeBoard::HandleOf(channel)),
                  (std::vector<std::vector<int64_t>>{{10, 20, 30, 40}}))
            << "channel " << channel;
        EXPECT_EQ(Record(channel).Brightness, 10);
        EXPECT_EQ(Record(channel).Hue, 40);
        EXPECT_EQ(Record(channel).Dsp_Name, "");
    }

    Click("Bt_Cancel");
    Dialog.reset();
    // The copy writes the records immediately, so Cancel does not undo it in memory.
    for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(Record(channel).Contrast, 20);

    // Nothing reached the file, so a reload brings back 127 and 63.
    LoadConfig();  // a restart without an OK in between
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(Record(channel).Brightness, 127);
        EXPECT_EQ(Record(channel).Contrast, 63);
    }
}

struct TCopyCase {
    const char* Name;
    const char* Button;
    // Sets controls on the page under test.
    std::function<void(TSettingsTest&)> Edit;               // changes the shown controls
    // True when the edit reached the given record.
    std::function<bool(const TDSPConfig&)> Copied;           // the change reached a record
};

class TCopyToAllTest : public TSettingsTest, public ::testing::WithParamInterface<TCopyCase> {
public:
    // Runs the case's edit on this fixture.
    void Edit() { GetParam().Edit(*this); }
};

TEST_P(TCopyToAllTest, WritesChannelsZeroToThreeOnly) {
    // Every channel gets its own name, so any copied name would show up.
    for (int channel = 0; channel < 16; ++channel) Record(channel).Dsp_Name = "通道" + std::to_string(channel);
    const TConfig before = GlobalConfig;
    Open(2);
    Edit();
    Board.ClearCalls();

    Click(GetParam().Button);

    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_TRUE(GetParam().Copied(Record(channel))) << "channel " << channel;
        // No page copies the channel name.
        EXPECT_EQ(Record(channel).Dsp_Name, before.Dsp[static_cast<size_t>(channel)].Dsp_Name);
    }
    // Channels 4 to 15 are not opened here and must stay exactly as before.
    for (int channel = 4; channel < 16; ++channel)
        EXPECT_TRUE(Record(channel) == before.Dsp[static_cast<size_t>(channel)]) << "channel " << channel;
    // Board calls stay within the handles of the four opened channels.
    for (const TFakeCall& call : Board.CallsNamed("SetVideoPara")) {
        EXPECT_GE(call.Args.at(0), TFakeBoard::HandleOf(0));
        EXPECT_LE(call.Args.at(0), TFakeBoard::HandleOf(3));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, TCopyToAllTest,
    ::testing::Values(
        TCopyCase{"Preview", "SB_PreviewSetAll",
                  [](TSettingsTest& t) { t.Bar("SB_Saturation")->setValue(99); },
                  [](const TDSPConfig& r) { return r.Saturation == 99; }},
        TCopyCase{"Record", "SB_CaptureSetAll",
                  [](TSettingsTest& t) {
                      t.Spin("SE_QuantLevel")->SetValue(22);
                      // Index 2 of the end-drive list is F.
                      t.Combo("CB_EndDrive")->setCurrentIndex(2);
                      t.Check("CB_UseAudio")->setChecked(true);
                      t.Check("CB_FileSize")->setChecked(false);
                  },
                  [](const TDSPConfig& r) {
                      return r.QuantLevel == 22 && r.EndDrive == 'F' && r.StreamType == 2 && !r.LimitFileSize;
                  }},
        TCopyCase{"Alarm", "SB_MotionSetAll",
                  [](TSettingsTest& t) {
                      t.Spin("CB_Alarm_Sensetive")->SetValue(77);
                      t.Check("CB_Alarm_VideoUseAudio")->setChecked(true);
                      t.Check("CB_Alarm_VideoLose")->setChecked(true);
                      t.Spin("CB_Alarm_SoftAlarmContinuTime")->SetValue(300);
                      t.Check("CB_Alarm_PreCapture")->setChecked(true);
                      t.Spin("CB_Alarm_PreCaptureTime")->SetValue(45);
                  },
                  [](const TDSPConfig& r) {
                      return r.Alarm_Sensetive == 77 && r.Alarm_VideoUseAudio && r.VideoLossAlarm &&
                             r.AlarmSoundSeconds == 300 && r.PreRecord && r.PreRecordSeconds == 45;
                  }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TSettingsTest, RecordDefaultsThenApplyStoreExactlyTheListedValues) {
    TDSPConfig& record = Record(1);
    record.StreamFormat = 3;
    record.MaxFileSize = 777;
    record.KeyFrameIntervals = 10;
    record.FrameRate = 5;
    record.IsShowOSD = false;
    record.BeginDrive = 'F';
    record.EndDrive = 'H';
    record.VideoFormat = 1;
    record.StreamType = 2;
    record.QuantLevel = 3;
    record.Max_Bps = 500;
    record.CBR = false;
    record.Brightness = 33;
    record.Alarm_Sensetive = 50;
    record.LimitFileSize = false;
    Open(1);

    // The record-page default changes only the controls; nothing is stored until Apply.
    Click("Bt_C_default");
    EXPECT_EQ(Record(1).MaxFileSize, 777);  // nothing stored before Apply
    Click("Bt_Application");

    const TDSPConfig& stored = Record(1);
    // The record page's defaults: format 0, 100 with the limit on, key frames 200, 25 frames, OSD
    // on, drives D to Z, video format 2, stream type 0, quant 15, 10000 and CBR on.
    EXPECT_EQ(stored.StreamFormat, 0);
    EXPECT_EQ(stored.MaxFileSize, 100);
    EXPECT_TRUE(stored.LimitFileSize);
    EXPECT_EQ(stored.KeyFrameIntervals, 200);
    EXPECT_EQ(stored.FrameRate, 25);
    EXPECT_TRUE(stored.IsShowOSD);
    EXPECT_EQ(stored.BeginDrive, 'D');
    EXPECT_EQ(stored.EndDrive, 'Z');
    EXPECT_EQ(stored.VideoFormat, 2);
    EXPECT_EQ(stored.StreamType, 0);
    EXPECT_EQ(stored.QuantLevel, 15);
    EXPECT_EQ(stored.Max_Bps, 10000);
    EXPECT_TRUE(stored.CBR);
    // Brightness and alarm sensitivity belong to other pages and keep their values.
    EXPECT_EQ(stored.Brightness, 33);       // other pages untouched
    EXPECT_EQ(stored.Alarm_Sensetive, 50);
}

TEST_F(TSettingsTest, PreviewAndAlarmDefaults) {
    Record(0).Brightness = 1;
    Record(0).Contrast = 2;
    Record(0).IsMotion = true;
    Record(0).Alarm_Sensetive = 90;
    Record(0).Alarm_VideoSound = "D:\\a.wav";
    Record(0).Alarm_SoftSound = "D:\\b.wav";
    Record(0).Alarm_VideoUseAudio = true;
    Record(0).Alarm_SoftUseAudio = true;
    Record(0).VideoLossAlarm = true;
    Record(0).AlarmSoundSeconds = 5;
    Record(0).AlarmRecord = false;
    Record(0).PreRecord = true;
    Open(0);
    Board.ClearCalls();

    // The preview default sends the default picture to the board at once, before any Apply.
    Click("Bt_P_Default");
    EXPECT_EQ(PicturesSentTo(TFakeBoard::HandleOf(0)).back(), kDefaultPicture);
    Click("CB_Alarm_default");
    // Neither default button stores anything until Apply.
    EXPECT_EQ(Record(0).Brightness, 1);
    Click("Bt_Application");

    EXPECT_EQ(Record(0).Brightness, 127);
    EXPECT_EQ(Record(0).Contrast, 63);
    EXPECT_FALSE(Record(0).IsMotion);
    // Alarm defaults: motion off, sensitivity 12, no sounds, video loss off, 60 seconds of alarm
    // sound, alarm record on and pre-record off.
    EXPECT_EQ(Record(0).Alarm_Sensetive, 12);
    EXPECT_EQ(Record(0).Alarm_VideoSound, "");
    EXPECT_EQ(Record(0).Alarm_SoftSound, "");
    EXPECT_FALSE(Record(0).Alarm_VideoUseAudio);
    EXPECT_FALSE(Record(0).Alarm_SoftUseAudio);
    EXPECT_FALSE(Record(0).VideoLossAlarm);
    EXPECT_EQ(Record(0).AlarmSoundSeconds, 60);
    EXPECT_TRUE(Record(0).AlarmRecord);
    EXPECT_FALSE(Record(0).PreRecord);
}

// ---------------------------------------------------------------------------
// Ranges and conversions
// ---------------------------------------------------------------------------

struct TClampCase {
    const char* Name;
    // Writes an out-of-range value into a record before Open.
    std::function<void(TDSPConfig&)> Set;
    // Reads the field back widened to int64_t, so every field type compares the same way.
    std::function<int64_t(const TDSPConfig&)> Field;
    int64_t Stored;
};

class TClampTest : public TSettingsTest, public ::testing::WithParamInterface<TClampCase> {};

// Open clamps the loaded value into the control's range, and Apply stores the clamped value rather
// than the loaded one.
TEST_P(TClampTest, LoadedValueIsClampedAndStoredClamped) {
    GetParam().Set(Record(2));
    Open(2);
    Click("Bt_Application");
    EXPECT_EQ(GetParam().Field(Record(2)), GetParam().Stored);
}

// Builds a case from a field name, a value and the expected result, with a setter lambda and a
// widening getter lambda.
#define CLAMP_CASE(name, field, value, stored) \
    TClampCase{name, [](TDSPConfig& r) { r.field = value; }, [](const TDSPConfig& r) { return int64_t(r.field); }, stored}

// Some fields fall to a fixed value instead of the nearest bound. StreamFormat keeps 3, but 7 and
// -2 become -1; VideoFormat 7 becomes 0; StreamType 1 becomes 0 while 2 stays. Drive letters are
// upper-cased, and a non-letter or C falls back to D for the begin drive and Z for the end drive.
INSTANTIATE_TEST_SUITE_P(
    Fields, TClampTest,
    ::testing::Values(CLAMP_CASE("BrightnessAbove", Brightness, 300, 255),
                      CLAMP_CASE("HueBelow", Hue, -4, 0),
                      CLAMP_CASE("ContrastAbove", Contrast, 128, 127),
                      CLAMP_CASE("SaturationAbove", Saturation, 1000, 127),
                      CLAMP_CASE("FileSizeBelow", MaxFileSize, 20, 50),
                      CLAMP_CASE("FileSizeAbove", MaxFileSize, 20000, 10000),
                      CLAMP_CASE("KeyFrameBelow", KeyFrameIntervals, 0, 1),
                      CLAMP_CASE("KeyFrameAbove", KeyFrameIntervals, 401, 400),
                      CLAMP_CASE("FrameRateBelow", FrameRate, 0, 1),
                      CLAMP_CASE("FrameRateAbove", FrameRate, 31, 30),
                      CLAMP_CASE("QuantBelow", QuantLevel, -1, 1),
                      CLAMP_CASE("BitRateBelow", Max_Bps, -5, 0),
                      CLAMP_CASE("BitRateAbove", Max_Bps, 100001, 100000),
                      CLAMP_CASE("SensitivityAbove", Alarm_Sensetive, 101, 100),
                      CLAMP_CASE("StreamFormatOutside", StreamFormat, 7, -1),
                      CLAMP_CASE("StreamFormatNegative", StreamFormat, -2, -1),
                      CLAMP_CASE("StreamFormatLast", StreamFormat, 3, 3),
                      CLAMP_CASE("VideoFormatOutside", VideoFormat, 7, 0),
                      CLAMP_CASE("VideoFormatNtsc", VideoFormat, 1, 1),
                      CLAMP_CASE("StreamTypeOne", StreamType, 1, 0),
                      CLAMP_CASE("StreamTypeTwo", StreamType, 2, 2),
                      CLAMP_CASE("BeginDriveLowerCase", BeginDrive, 'e', 'E'),
                      CLAMP_CASE("BeginDriveNotALetter", BeginDrive, '@', 'D'),
                      CLAMP_CASE("BeginDriveBelowD", BeginDrive, 'C', 'D'),
                      CLAMP_CASE("EndDriveLowerCase", EndDrive, 'k', 'K'),
                      CLAMP_CASE("EndDriveNotALetter", EndDrive, '1', 'Z')),
    [](const auto& info) { return std::string(info.param.Name); });

#undef CLAMP_CASE

TEST_F(TSettingsTest, ClampedValuesShowInTheControls) {
    Record(0).Brightness = 300;
    Record(0).MaxFileSize = 20;
    Record(0).StreamFormat = 9;
    Record(0).BeginDrive = 'f';
    Open(0);
    EXPECT_EQ(Bar("SB_Brightness")->value(), 255);
    EXPECT_EQ(Find<QLabel>("LAB_Brightness")->text(), QStringLiteral("255"));
    // The clamped brightness, not 300, is what goes to the board.
    EXPECT_EQ(PicturesSentTo(TFakeBoard::HandleOf(0)).back(), (std::vector<int64_t>{255, 63, 63, 127}));
    EXPECT_EQ(Spin("SE_FileSize")->value(), 50);
    // StreamFormat 9 selects no row, which gives index -1.
    EXPECT_EQ(Combo("CB_ImageSize")->currentIndex(), -1);
    // A lower-case f shows as F.
    EXPECT_EQ(Combo("CB_BeginDrive")->currentText(), QStringLiteral("F"));
}

// A value typed below the minimum and confirmed with Enter (focus never
// left the field) is clamped, not stored as typed.
TEST_F(TSettingsTest, TypedValueBelowRangeIsClampedWhenRead) {
    Open(0);
    TSpinEdit* fileSize = Spin("SE_FileSize");
    // The text is set on the spin's inner line edit, as typing would set it, with no change of
    // focus.
    auto* typed = fileSize->findChild<QLineEdit*>();
    ASSERT_NE(typed, nullptr);
    typed->setText(QStringLiteral("5"));
    Click("Bt_Application");
    EXPECT_EQ(Record(0).MaxFileSize, 50);
    // The field itself is rewritten to the clamped 50.
    EXPECT_EQ(fileSize->text(), QStringLiteral("50"));

    // An empty field reads as the minimum.
    typed->clear();
    Click("Bt_Application");
    EXPECT_EQ(Record(0).MaxFileSize, 50);  // no number reads as the minimum
}

// ---------------------------------------------------------------------------
// The motion notice
// ---------------------------------------------------------------------------

TEST_F(TSettingsTest, MotionNoticeShownOncePerLoadOfAMotionChannel) {
    Record(0).IsMotion = true;
    Record(1).IsMotion = true;
    Open(0);
    // The notice is raised while loading, before the dialog is shown.
    ASSERT_EQ(CountMessages(kMotionNotice), 1);  // before the dialog is shown
    EXPECT_EQ(Messages[0].Caption, "提示");
    EXPECT_EQ(Messages[0].Icon, TMessageIcon::Information);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_TRUE(Check("CB_Motion")->isChecked());

    // Channel 2 also has motion, so the box does not change and no notice is raised; channel 3 has
    // none. Going back to channel 1 ticks the box again and raises the second notice.
    ChooseChannelItem(1);  // motion to motion: the box does not change
    EXPECT_EQ(CountMessages(kMotionNotice), 1);
    ChooseChannelItem(2);
    EXPECT_EQ(CountMessages(kMotionNotice), 1);
    ChooseChannelItem(0);
    EXPECT_EQ(CountMessages(kMotionNotice), 2);

    // The alarm default unticks motion without a notice; ticking it by hand raises the third
    // notice and leaves the box ticked.
    Click("CB_Alarm_default");
    EXPECT_EQ(CountMessages(kMotionNotice), 2);
    Check("CB_Motion")->click();
    EXPECT_EQ(CountMessages(kMotionNotice), 3);
    EXPECT_TRUE(Check("CB_Motion")->isChecked());  // the notice only advises
}

TEST_F(TSettingsTest, NoNoticeForAChannelWithoutMotion) {
    Open(0);
    EXPECT_EQ(CountMessages(kMotionNotice), 0);
}

// ---------------------------------------------------------------------------
// The channel name's byte limit
// ---------------------------------------------------------------------------

void Type(QLineEdit* edit, const QString& text) {
    // Each code point is sent as one key press carrying only its text, so a character outside the
    // BMP such as 𠀀 arrives as a single event.
    for (const char32_t codePoint : text.toUcs4()) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUcs4(&codePoint, 1));
        QCoreApplication::sendEvent(edit, &press);
    }
}

void Backspace(QLineEdit* edit) {
    // Backspace carries the key and no text.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &press);
}

struct TNameCase {
    const char* Name;
    const char* Stored;
    const char* Typed;
    const char* Pasted;
    int Backspaces;
    const char* Shown;
};

class TNameLimitTest : public TSettingsTest, public ::testing::WithParamInterface<TNameCase> {};

// GB18030 counts ASCII as 1 byte, these Chinese characters as 2 bytes and 𠀀 as 4 bytes.
TEST_P(TNameLimitTest, TypingIsLimitedToTenGb18030Bytes) {
    const TNameCase& c = GetParam();
    Record(0).Dsp_Name = c.Stored;
    Open(0);
    auto* name = Find<TByteLimitEdit>("TxtDspName");
    for (int i = 0; i < c.Backspaces; ++i) Backspace(name);
    Type(name, QString::fromUtf8(c.Typed));
    // An empty Pasted skips the insert.
    if (*c.Pasted) name->insert(QString::fromUtf8(c.Pasted));
    EXPECT_EQ(name->text(), QString::fromUtf8(c.Shown));
    Click("Bt_Application");
    EXPECT_EQ(Record(0).Dsp_Name, c.Shown);
}

// Worked limits: a plus four Chinese characters is 9 bytes, so 五 would make 11 and is refused
// whole, and abcdefgh plus 𠀀 would be 12. A stored 22-byte name is kept but takes nothing more
// until it is cut below 10 bytes; 一二三四 at 8 bytes takes ab but not c. A paste is cut to what fits,
// giving ab plus 一二三四.
INSTANTIATE_TEST_SUITE_P(
    Names, TNameLimitTest,
    ::testing::Values(
        TNameCase{"AsciiStopsAtTen", "", "abcdefghijkl", "", 0, "abcdefghij"},
        TNameCase{"ChineseCountsTwo", "", "一二三四五六", "", 0, "一二三四五"},
        TNameCase{"ChineseNotSplitAcrossTheLimit", "", "a一二三四五", "", 0, "a一二三四"},
        TNameCase{"FourByteCharacter", "", "abcdefgh𠀀", "", 0, "abcdefgh"},
        TNameCase{"LongStoredNameShownAndKept", "这是一个很长的通道名字", "", "", 0,
                  "这是一个很长的通道名字"},
        TNameCase{"LongStoredNameTakesNoMore", "这是一个很长的通道名字", "x", "", 0,
                  "这是一个很长的通道名字"},
        TNameCase{"LongStoredNameCanBeShortened", "这是一个很长的通道名字", "", "", 2,
                  "这是一个很长的通道"},
        TNameCase{"ShortenedLongNameStillTakesNoMore", "这是一个很长的通道名字", "ab", "", 1,
                  "这是一个很长的通道名"},
        TNameCase{"ShortenedBelowTheLimitTakesUpToTen", "一二三四五六", "abc", "", 2,
                  "一二三四ab"},
        TNameCase{"PasteCutToFit", "ab", "", "一二三四五", 0, "ab一二三四"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Sounds and folders
// ---------------------------------------------------------------------------

TEST_F(TSettingsTest, SoundPickUsesWavDialogAndPlayGoesToThePlayer) {
    Record(0).Alarm_VideoSound = "D:\\old.wav";
    Open(0);
    QString suffix;
    QStringList filters;
    // The runner gets the configured QFileDialog to inspect. Returning std::nullopt plays a
    // cancel, which leaves the label as it was.
    Dialog->SetFileDialogRunner([&](QFileDialog& od) -> std::optional<QString> {
        suffix = od.defaultSuffix();
        filters = od.nameFilters();
        return std::nullopt;  // cancelled
    });
    Find<QToolButton>("SB_Alarm_VideoSoundOpen")->click();
    EXPECT_EQ(suffix, QStringLiteral("wav"));
    EXPECT_EQ(filters, QStringList{QStringLiteral("Wav 文件 (*.wav)")});
    EXPECT_EQ(PathLabel("Lab_Alarm_VideoSound")->Path(), QStringLiteral("D:\\old.wav"));

    // A file under DriveFolder is shown as drive text with backslashes, while one outside every
    // drive keeps its host form.
    const QString inDrive = QString::fromStdString(DriveFolder) + QStringLiteral("/铃声/门铃.wav");
    Dialog->SetFileDialogRunner([&](QFileDialog&) { return inDrive; });
    Find<QToolButton>("SB_Alarm_VideoSoundOpen")->click();
    EXPECT_EQ(PathLabel("Lab_Alarm_VideoSound")->Path(), QStringLiteral("D:\\铃声\\门铃.wav"));
    Dialog->SetFileDialogRunner([&](QFileDialog&) { return QStringLiteral("/srv/alarm.wav"); });
    Find<QToolButton>("SB_Alarm_SoftSoundOpen")->click();
    EXPECT_EQ(PathLabel("Lab_Alarm_SoftSound")->Path(), QStringLiteral("/srv/alarm.wav"));

    Find<QToolButton>("SB_Alarm_VideoSound")->click();
    Find<QToolButton>("SB_Alarm_SoftSound")->click();
    // The play buttons pass the label paths to the sound player in click order.
    EXPECT_EQ(Sound.Requests, (std::vector<std::string>{"D:\\铃声\\门铃.wav", "/srv/alarm.wav"}));
}

TEST_F(TSettingsTest, FolderPickUsesThePromptsAndCancelChangesNothing) {
    std::filesystem::create_directories(DriveFolder + "/CaptureImage");
    Open(0);
    // With no folder answer, the pick acts as a cancel.
    FolderAnswer.reset();
    Find<QToolButton>("SB_OpenImage")->click();
    ASSERT_EQ(FolderRequests.size(), 1u);
    EXPECT_EQ(FolderRequests[0].Title, "请选择抓图保存目录");
    // The dialog starts at the host folder of the current drive text.
    EXPECT_EQ(FolderRequests[0].Start, DriveFolder + "/CaptureImage");
    EXPECT_TRUE(FolderRequests[0].NewStyle);
    EXPECT_EQ(PathLabel("LB_CaptureImageDir")->Path(), QStringLiteral("D:\\CaptureImage"));

    FolderAnswer = "/srv/frames";
    Find<QToolButton>("SB_OpenFrame")->click();
    ASSERT_EQ(FolderRequests.size(), 2u);
    EXPECT_EQ(FolderRequests[1].Title, "请选择抓帧保存目录");
    EXPECT_EQ(PathLabel("LB_CaptureFrameDir")->Path(), QStringLiteral("/srv/frames"));
    // The pick shows only in the label; GlobalConfig keeps its value until Apply.
    EXPECT_EQ(GlobalConfig.CaptureFrameDir, "D:\\CaptureFrame");  // not before Apply
}

}  // namespace
}  // namespace talvane::test
