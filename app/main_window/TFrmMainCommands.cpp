// The commands of the main window: snapshot, I-frame capture, settings,
// player, pan-tilt panel, menu and about box, the clock and the watchdog
// timer.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTimer>
#include <QToolButton>
#include <mutex>
#include <unistd.h>

#include "app/channel_table/RecorderEvents.h"
#include "app/channel_table/Schedules.h"
#include "app/channel_table/VideoSignal.h"
#include "app/channel_table/Watchdog.h"
#include "app/main_window/ClockText.h"
#include "app/main_window/TFrmMain.h"
#include "app/main_window/TPictureControl.h"
#include "config/Config.h"
#include "platform/DriveMap.h"
#include "platform/MessageBox.h"
#include "platform/NativeFile.h"
#include "ui/MakerInfo.h"
#include "ui/TAbout.h"
#include "ui/TVideoWindow.h"


namespace talvane {

int TFrmMain::SelectedOpenedChannel() const {
    const int pane = VideoWin->SelectedPane();
    return Table->IsOpened(pane) ? pane : -1;
}

// ---- snapshot and I-frame -----------------------------------------------------

void TFrmMain::CmdCapImageClick() {
    if (Table->ChannelCount < 1) return;
    // A pane whose channel is not open has no handle to ask for a picture.
    const int channel = SelectedOpenedChannel();
    if (channel < 0) return;

    const std::string folder = GlobalConfig.CaptureImageDir;
    if (!FolderExists(folder)) (void)CreateFolderWithParents(folder);

    // The name is taken by creating the file, so a second snapshot in the
    // same second gets the next free name instead of replacing the first.
    std::string fileName;
    const int reserved =
        CreateNativeFile(SnapshotFileName(folder, channel, Clock()), &fileName);
    if (reserved == -1) return;
    CloseNativeFile(reserved);
    const std::optional<std::string> hostName = HostPath(fileName);
    if (!hostName) return;

    int32_t size = static_cast<int32_t>(SnapshotBuffer.size());
    (void)Board.MP4Sys_GetOriginalImage(Table->ChannelHandle[channel], SnapshotBuffer.data(), &size);
    int width = 0;
    int height = 0;
    const bool known = size > 0 && size <= static_cast<int32_t>(SnapshotBuffer.size()) &&
                       TTmSdk::GetImageSize(size, width, height);
    const bool saved = known && Board.MP4Sys_SaveYUVToBmpFile(hostName->c_str(),
                                                              SnapshotBuffer.data(), width,
                                                              height) == 0;
    if (!saved) {
        // Nothing was stored: the empty placeholder must not pass for a
        // snapshot.
        (void)::unlink(hostName->c_str());
        return;
    }
    EmitChannelEvent(TEventKind::SnapshotSaved, channel, fileName);
    TMessage message;
    message.Text = "截图成功！";
    message.Caption = "提示";
    message.Icon = TMessageIcon::Information;
    message.Buttons = TMessageButtons::Ok;
    PlatformMessageBox(message);
}

void TFrmMain::CmdCapFrameClick() {
    if (Table->ChannelCount < 1) return;
    const int channel = SelectedOpenedChannel();
    if (channel < 0) return;
    // The frame arrives later through the stream routine, which files it.
    (void)Board.MP4Sys_CaptureIFrame(Table->ChannelHandle[channel]);
}

// ---- settings ------------------------------------------------------------------

void TFrmMain::CmdSetClick() {
    if (Table->ChannelCount < 1) return;
    for (int channel = 0; channel < Table->ChannelCount; ++channel) {
        const TChannel& slot = Table->Channel[channel];
        if (!slot.Recording.load() && !slot.MotionFlag.load()) continue;
        TMessage warning;
        warning.Text =
            "系统有些通道处于录像或报警侦测状态，\r\n此时进行系统置，特别是切换了报警类型，\r\n"
            "有可能会导致不确定的异常发生，\r\n您最好先停止它们。";
        warning.Caption = "警告";
        warning.Icon = TMessageIcon::Warning;
        warning.Buttons = TMessageButtons::Ok;
        PlatformMessageBox(warning);
        break;
    }
    if (RunSettingsDialog) RunSettingsDialog(*this, this);
    VideoWin->repaint();
}

// ---- player, pan-tilt panel, menu, about ----------------------------------------

void TFrmMain::CmdPlayerClick() {
    // The player is a program of its own; whether it starts is its matter.
    (void)QProcess::startDetached(QString::fromStdString(PlayerProgram), {});
}

void TFrmMain::SetPtzPanel(bool on) {
    CmdYTControl->LoadPicture(on ? QStringLiteral("YT_9_1") : QStringLiteral("YT_9_0"));
    for (TPictureControl* button : PtzButton)
        if (button) button->setEnabled(on);
}

void TFrmMain::CmdYTControlClick() {
    bool on = false;
    {
        std::unique_lock lock(ConfigWriteLock());
        GlobalConfig.YtStatus = !GlobalConfig.YtStatus;
        on = GlobalConfig.YtStatus;
    }
    SetPtzPanel(on);
}

void TFrmMain::CmdMenuClick() {
    // Just below and right of the button; mapped to the screen so that the
    // menu also opens there when the window is not at the screen's origin.
    const QPoint corner(CmdMenu->x() + CmdMenu->width(), CmdMenu->y() + CmdMenu->height());
    PopupMenu->popup(mapToGlobal(corner));
}

void TFrmMain::Menu_AboutClick() {
    // The window carries the application icon (set at creation).
    ShowAboutBox(this, windowIcon(), QApplication::applicationDisplayName(),
                 QStringLiteral("1.00"), DefaultMakerInfo());
}

// ---- timers ----------------------------------------------------------------------

void TFrmMain::TimerTimer() {
    LbTime->setText(QString::fromStdString(ClockText(Clock())));
    ShowFileState();
    if (ShutDown) return;
    const bool signalsChanged = CheckVideoSignals(*Table);
    const bool recordingChanged = CheckSchedules(*Table);
    if ((signalsChanged || recordingChanged) && VideoWin) VideoWin->update();
}

void TFrmMain::ShowFileState() {
    bool changed = false;
    for (int channel = 0; channel < MaxChannels; ++channel) {
        const bool recording = Table->Channel[channel].Recording;
        const bool withoutFile = recording && Table->Channel[channel].WithoutFile;
        // A camera recorded as it comes names its own size and codec.
        const std::string info =
            recording && Table->IsOpened(channel) ? Table->Sdk.RecordInfo(Table->ChannelHandle[channel]) : "";
        if (withoutFile == WithoutFileShown[channel] && info == RecordInfoShown[channel]) continue;
        changed |= withoutFile != WithoutFileShown[channel];
        WithoutFileShown[channel] = withoutFile;
        RecordInfoShown[channel] = info;
        QString hint = QStringLiteral("通道 %1").arg(channel + 1);
        if (withoutFile) hint += QStringLiteral("：无文件");
        if (!info.empty()) hint += QStringLiteral("：") + QString::fromStdString(info);
        if (TPictureControl* number = NumBtn(channel)) number->setToolTip(hint);
    }
    if (changed && VideoWin) VideoWin->update();
}

void TFrmMain::ChkDSPTimerTimer() {
    if (ShutDown) return;
    talvane::ChkDSPTimerTimer(*Table);
}

}  // namespace talvane
