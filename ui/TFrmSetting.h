// The settings dialog.
//
// The main window builds one for every opening, runs it modally and frees it
// when it closes, then repaints the pane window so a changed name or alarm
// setting shows at once. The dialog keeps no copy of the configuration: it
// fills its controls from GlobalConfig, writes them back into it (Apply,
// copy-to-all) and on OK asks the configuration store to save the file.
//
// It edits the global settings and one channel at a time: the main window's
// selected pane, read afresh through the host each time it is needed. Only
// the four picture values go to a board from here, at once; every other
// change waits until the channel's settings are next applied to its board.
//
// UI thread only. Writes to GlobalConfig hold ConfigWriteLock() exclusively
// and never span a call into the board library.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "capture/tmsdk_abi.h"

class QAction;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QFileDialog;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QTabWidget;
class QToolButton;

namespace talvane {

class TNetworkPage;
class TSchedulePage;

class TByteLimitEdit;
class TPathLabel;
class TSoundPlayer;
class TSpinEdit;
class TTmSdk;
struct TDSPConfig;

// What the dialog needs of the main window. Called on the UI thread while
// the dialog is open; the main window implements it.
class TSettingsHost {
public:
    virtual ~TSettingsHost() = default;

    // The board library binding (MP4Sys_GetTotalDSPs, MP4Sys_SetVideoPara,
    // and SaveConfig's channel count).
    virtual const TTmSdk& Sdk() const = 0;
    // ChannelCount: the number of opened channels; below 1 means none.
    virtual int ChannelCount() const = 0;
    // ChannelHandle[channel] as MP4Sys_ChannelOpen returned it; only asked
    // for 0 <= channel < ChannelCount().
    virtual TMChannelHandle ChannelHandle(int channel) const = 0;
    // VideoWin.SelectedPane: the selected pane slot (0 … 48).
    virtual int SelectedPane() const = 0;
    // Moves the main window's selection (pane and number button) to `pane`.
    virtual void SelectPane(int pane) = 0;
};

class TFrmSetting : public QDialog {
    Q_OBJECT

public:
    // Builds and fills the dialog (FormCreate); a channel with motion alarm
    // on shows its notice before this returns. `sound` plays the alarm
    // sounds (DesktopSound() when null) and must outlive the dialog.
    explicit TFrmSetting(TSettingsHost& host, QWidget* parent = nullptr,
                         TSoundPlayer* sound = nullptr);
    ~TFrmSetting() override;

    // The channel the dialog edits: the selected pane. A pane beyond the
    // sixteen channel records (a 25-, 36- or 49-pane layout) has no record,
    // so the dialog then edits channel 0.
    int DialogChannel() const;

    // Fills the channel controls from record `channel` of GlobalConfig.Dsp.
    void LoadChannel(int channel);
    // Writes the channel controls into that record, then SendPicture.
    void StoreChannel(int channel);
    // Sends the four picture positions to the channel's board and shows
    // them. A channel that was never opened gets no board call.
    void SendPicture(int channel);

    // Runs the sound file dialog OD; returns the chosen file or nothing on
    // cancel. The default shows OD modally. Tests script it.
    using TFileDialogRunner = std::function<std::optional<QString>(QFileDialog& dialog)>;
    void SetFileDialogRunner(TFileDialogRunner runner);

public slots:
    void ChannelItemClick(int channel);
    void SB_ScrollChange();
    void Bt_SaveClick();
    void Bt_ApplicationClick();
    void Bt_CancelClick();
    void SB_PreviewSetAllClick();
    void SB_CaptureSetAllClick();
    void SB_MotionSetAllClick();
    void Bt_P_DefaultClick();
    void Bt_C_defaultClick();
    void CB_Alarm_defaultClick();
    void SB_Alarm_VideoSoundOpenClick();
    void SB_Alarm_SoftSoundOpenClick();
    void SB_Alarm_VideoSoundClick();
    void SB_Alarm_SoftSoundClick();
    void SB_OpenImageClick();
    void SB_OpenFrameClick();
    void CB_MotionClick(bool checked);

private:
    void BuildWindow();
    QWidget* BuildPreviewPage();
    QWidget* BuildRecordPage();
    QWidget* BuildAlarmPage();
    QWidget* BuildAutoPage();
    QWidget* BuildPtzPage();
    QWidget* BuildNetworkPage();
    QWidget* BuildGlobalPage();
    void FormCreate();

    // Number of channel records the library's channel count reaches
    // (MP4Sys_GetTotalDSPs, at most the sixteen records).
    int TotalChannels() const;
    bool IsOpened(int channel) const;
    // Puts the channel controls into `record` (conversions applied); fields
    // without a control (MotionRect) keep their value.
    void ReadChannelControls(TDSPConfig& record);
    // The record and alarm copy-to-all: the shown channel's controls, copied
    // by `copy` into channels 0 .. count - 1 under the configuration lock.
    void CopyShownToAllChannels(
        const std::function<void(TDSPConfig& record, const TDSPConfig& shown)>& copy);
    void PickSound(TPathLabel* label);
    void PickFolder(TPathLabel* label, const char* prompt);

    TSettingsHost& Host;
    TSoundPlayer& Sound;
    TFileDialogRunner FileDialogRunner;

    QMenu* S_Channel = nullptr;
    QTabWidget* PageControl = nullptr;
    QPushButton* Bt_Save = nullptr;
    QPushButton* Bt_Cancel = nullptr;
    QPushButton* Bt_Application = nullptr;
    QFileDialog* OD = nullptr;

    // 预览
    QScrollBar* SB_Brightness = nullptr;
    QScrollBar* SB_Hue = nullptr;
    QScrollBar* SB_Contrast = nullptr;
    QScrollBar* SB_Saturation = nullptr;
    QLabel* LAB_Brightness = nullptr;
    QLabel* LAB_Hue = nullptr;
    QLabel* LAB_Contrast = nullptr;
    QLabel* LAB_Saturation = nullptr;
    TByteLimitEdit* TxtDspName = nullptr;

    // 录像
    QComboBox* CB_ImageSize = nullptr;
    QCheckBox* CB_FileSize = nullptr;
    TSpinEdit* SE_FileSize = nullptr;
    TSpinEdit* SE_KeyFrameIntervals = nullptr;
    TSpinEdit* SE_FrameRate = nullptr;
    TSpinEdit* SE_QuantLevel = nullptr;
    QCheckBox* CB_OSD = nullptr;
    QCheckBox* CB_UseAudio = nullptr;
    QComboBox* CB_VideoFormat = nullptr;
    TSpinEdit* SE_Maxbps = nullptr;
    QCheckBox* CB_CBR = nullptr;
    QComboBox* CB_BeginDrive = nullptr;
    QComboBox* CB_EndDrive = nullptr;
    TSpinEdit* SE_Package = nullptr;
    QCheckBox* CB_Package = nullptr;  // files by time on; SE_Package says how long
    QColorDialog* ColorDialog = nullptr;

    // 报警
    QCheckBox* CB_Motion = nullptr;
    TSpinEdit* CB_Alarm_Sensetive = nullptr;
    TSpinEdit* CB_Alarm_SoftAlarmContinuTime = nullptr;
    QCheckBox* CB_Alarm_VideoLose = nullptr;
    QCheckBox* CB_Alarm_Capture = nullptr;
    QCheckBox* CB_Alarm_PreCapture = nullptr;
    TSpinEdit* CB_Alarm_PreCaptureTime = nullptr;
    QCheckBox* CB_Alarm_VideoUseAudio = nullptr;
    TPathLabel* Lab_Alarm_VideoSound = nullptr;
    QCheckBox* CB_Alarm_SoftUseAudio = nullptr;
    TPathLabel* Lab_Alarm_SoftSound = nullptr;

    // 全局设置
    TSpinEdit* SE_DiskEndSize = nullptr;
    TPathLabel* LB_CaptureImageDir = nullptr;
    TPathLabel* LB_CaptureFrameDir = nullptr;
    QCheckBox* CB_DSPStatus = nullptr;

    // 网络
    QTabWidget* PageControl_Net = nullptr;
    // The "网络" page's values and users (owned by the dialog as its child).
    TNetworkPage* NetworkPage = nullptr;
    // 自动: the channels' recording schedules (owned by the dialog as its child).
    TSchedulePage* SchedulePage = nullptr;
};

}  // namespace talvane
