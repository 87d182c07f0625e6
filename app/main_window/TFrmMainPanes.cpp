// The panes of the main window: number buttons kept in step with the pane
// selection, live previews placed anew on every change of layout, and the
// per-pane overlays.
#include <QFontMetrics>
#include <QString>

#include "app/channel_table/Recording.h"
#include "app/main_window/TFrmMain.h"
#include "app/main_window/TPictureControl.h"
#include "config/Config.h"
#include "ui/TVideoWindow.h"

namespace talvane {

// ---- selection ------------------------------------------------------------------

TPictureControl* TFrmMain::NumBtn(int channel) const {
    return findChild<TPictureControl*>(QStringLiteral("NumBtn_%1").arg(channel),
                                       Qt::FindDirectChildrenOnly);
}

void TFrmMain::PressNumberButton(int channel) {
    if (CurrentChannel != -1)
        if (TPictureControl* button = NumBtn(CurrentChannel))
            button->LoadPicture(QStringLiteral("%1_UP").arg(CurrentChannel + 1));
    CurrentChannel = channel;
    // Panes beyond the sixteenth (layouts this window never sets) have no
    // number button to press.
    if (TPictureControl* button = NumBtn(channel))
        button->LoadPicture(QStringLiteral("%1_DOWN").arg(channel + 1));
}

void TFrmMain::NumBtnClick(TPictureControl* sender) {
    const int channel = sender->Tag;
    if (channel == CurrentChannel) return;
    VideoWin->SelectPane(channel);
    PressNumberButton(channel);
}

void TFrmMain::VideoWinClick() {
    const int pane = VideoWin->SelectedPane();
    if (pane == CurrentChannel) return;
    PressNumberButton(pane);
}

// ---- previews -------------------------------------------------------------------

void TFrmMain::StartChannelPreview(int channel) {
    if (!Table->IsOpened(channel)) return;
    TChannel& slot = Table->Channel[channel];
    // The board reads the rectangle through this reference while it draws,
    // so it lives in the channel table, not on the stack.
    slot.PreviewRect = VideoWin->GetPaneRect(channel);
    (void)Board.MP4Sys_StartVideoPreview(Table->ChannelHandle[channel], VideoWin->Handle(),
                                         &slot.PreviewRect, 0, 16, 25);
}

void TFrmMain::StopAllPreviews() {
    for (int channel = 0; channel < Table->ChannelCount; ++channel) {
        if (!Table->IsOpened(channel)) continue;
        const TMChannelHandle handle = Table->ChannelHandle[channel];
        (void)Board.MP4Sys_StopVideoPreview(handle);
        // Once stopped, its last picture would stay on screen in a pane that
        // may now belong to another channel.
        VideoWin->ClearPicture(handle);
    }
}

void TFrmMain::VideoWinDblClick() {
    if (Table->ChannelCount < 1) return;
    StopAllPreviews();
    if (VideoWin->PaneStyle() == TPaneStyle::Pane1) {
        const int pane = VideoWin->SelectedPane();
        if (Table->IsOpened(pane)) StartChannelPreview(pane);
        return;
    }
    for (int channel = 0; channel < Table->ChannelCount; ++channel) StartChannelPreview(channel);
}

void TFrmMain::LbPaneClick(int tag) {
    switch (tag) {
        case 1: VideoWin->SetPaneStyle(TPaneStyle::Pane1); break;
        case 2: VideoWin->SetPaneStyle(TPaneStyle::Pane4); break;
        case 3: VideoWin->SetPaneStyle(TPaneStyle::Pane9); break;
        case 4: VideoWin->SetPaneStyle(TPaneStyle::Pane16); break;
        default: break;
    }
    VideoWinDblClick();
}

void TFrmMain::VideoWinMouseUp(Qt::MouseButton button) {
    if (button != Qt::RightButton) return;
    VideoWin->SetVideoWinStyle(VideoWin->VideoWinStyle() == TVideoWinStyle::Normal
                                   ? TVideoWinStyle::FullScreen
                                   : TVideoWinStyle::Normal);
    VideoWinDblClick();
}

// ---- recording ------------------------------------------------------------------

void TFrmMain::RecordIndicatorClick(TPictureControl* sender) {
    if (Table->ChannelCount < 1) return;
    ToggleRecording(*Table, sender->Tag);
    VideoWin->update();
}

void TFrmMain::CmdVCapOpenClick() {
    talvane::CmdVCapOpenClick(*Table);
    VideoWin->update();
}

void TFrmMain::CmdVCapCloseClick() {
    talvane::CmdVCapCloseClick(*Table);
    VideoWin->update();
}

// ---- overlays -------------------------------------------------------------------

void TFrmMain::VideoWinPaintRect(int channelNum, const TRect& rect) {
    if (channelNum < 0 || channelNum >= Table->ChannelCount || channelNum >= MaxChannels) return;
    if (rect.IsEmptySlot()) return;
    const TChannel& channel = Table->Channel[channelNum];
    const TDSPConfig& config = GlobalConfig.Dsp[channelNum];
    TVideoCanvas& canvas = VideoWin->Canvas();
    const QColor lime(0, 255, 0);

    canvas.Brush = Qt::NoBrush;
    canvas.FontColor = lime;
    if (!config.Dsp_Name.empty())
        canvas.TextOut(rect.Left + 2, rect.Bottom - 15, QString::fromStdString(config.Dsp_Name));
    // Bold from here on, also for every later pane and repaint: the canvas
    // keeps its font.
    canvas.Font.setBold(true);

    // Over the middle of the pane, whether it records or not: the camera is
    // what the user must look after.
    if (channel.VideoLost.load()) {
        const QString text = QStringLiteral("无视频信号");
        const int width = QFontMetrics(canvas.Font).horizontalAdvance(text);
        canvas.FontColor = QColor(255, 0, 0);
        canvas.TextOut((rect.Left + rect.Right - width) / 2, (rect.Top + rect.Bottom) / 2 - 8, text);
        canvas.FontColor = lime;
    }

    if (!channel.Recording.load()) return;
    if (channel.WithoutFile.load()) {
        canvas.FontColor = QColor(255, 255, 0);
        canvas.TextOut(rect.Left + 36, rect.Top + 5, QStringLiteral("无文件"));
        canvas.FontColor = lime;
    }
    if (!config.IsMotion) {
        canvas.TextOut(rect.Left + 5, rect.Top + 5, QStringLiteral("录"));
        return;
    }
    if (channel.MotionFlag.load()) canvas.TextOut(rect.Left + 5, rect.Top + 5, QStringLiteral("录"));
    canvas.FontColor = QColor(255, 0, 0);
    canvas.TextOut(rect.Left + 20, rect.Top + 5, QStringLiteral("侦"));
}

}  // namespace talvane
