// The main window: the borderless 1024 x 768 console with the video pane
// window on the left, the column of channel number buttons and record
// indicators, the skinned command buttons, the pan-tilt panel, the clock and
// the popup menu.
//
// Creating the window runs the whole start-up (FormCreate): layout, loading
// the configuration, bringing up the boards through the channel table and
// starting every opened channel's preview. Closing it asks "您要关闭系统吗？"
// and, on Yes, shuts the boards down in order (FormClose). The window owns
// the channel table; the board binding it is given must outlive it.
//
// The window composes; it does not record. Recording, the stream routine and
// the watchdog pass live in app/channel_table and reach the window through
// TWindowPort. Everything here runs on the UI thread except RequestRepaint,
// which board threads call: it only queues one repaint (coalesced) onto the
// UI thread.
//
// The file is split by job: TFrmMain.cpp (creation, layout, close, the
// port), TFrmMainPanes.cpp (selection, previews, layout changes, overlays),
// TFrmMainCommands.cpp (snapshot, I-frame, settings, player, pan-tilt,
// menu, exit, clock).
#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/channel_table/TChannelTable.h"
#include "app/channel_table/TWindowPort.h"
#include "app/main_window/ClockText.h"
#include "ui/TFrmSetting.h"
#include "ui/geometry/PaneGeometry.h"

class QLabel;
class QMenu;
class QAction;
class QTimer;
class QToolButton;

namespace talvane {

class TPictureControl;
class TVideoWindow;

class TFrmMain : public QWidget, public TWindowPort, public TSettingsHost {
    Q_OBJECT

public:
    // Runs FormCreate. `sdk` is the loaded (or unloadable) board binding.
    explicit TFrmMain(TTmSdk& sdk, QWidget* parent = nullptr);
    ~TFrmMain() override;

    // ---- TWindowPort ----
    void SetRecordIndicator(int channel, int state) override;
    void EnableRecordIndicator(int channel) override;
    void RequestRepaint() override;
    void ShowError(const std::string& text) override;
    void StartChannelPreview(int channel) override;
    void StopAllPreviews() override;
    void SetChkDSPTimerEnabled(bool enabled) override;

    // ---- TSettingsHost ----
    const TTmSdk& Sdk() const override { return Board; }
    int ChannelCount() const override { return Table->ChannelCount; }
    TMChannelHandle ChannelHandle(int channel) const override;
    int SelectedPane() const override;
    void SelectPane(int pane) override;

    // ---- handlers (public so that tests drive them like the user) ----
    void VideoWinClick();
    void VideoWinDblClick();
    void VideoWinMouseUp(Qt::MouseButton button);
    void VideoWinPaintRect(int channelNum, const TRect& rect);
    void NumBtnClick(TPictureControl* sender);
    void RecordIndicatorClick(TPictureControl* sender);
    void LbPaneClick(int tag);
    void CmdCapImageClick();
    void CmdCapFrameClick();
    void CmdSetClick();
    void CmdPlayerClick();
    void CmdVCapOpenClick();
    void CmdVCapCloseClick();
    void CmdYTControlClick();
    void CmdMenuClick();
    void Menu_AboutClick();
    void CmdExitClick();
    void TimerTimer();
    // A channel recording without a file says so in its pane ("无文件") and
    // in its number button's hint, as a copied camera names what it records
    // ("通道 1：1920x1080 H.264 复制"); the clock's second brings both up to
    // date (the state changes on board threads).
    void ShowFileState();
    void ChkDSPTimerTimer();

    void SetPtzPanel(bool on);

    // ---- state, read by tests ----
    TChannelTable& Channels() { return *Table; }
    TVideoWindow* VideoWin = nullptr;
    int CurrentChannel = -1;
    QLabel* LbTime = nullptr;
    QTimer* Timer = nullptr;
    QTimer* ChkDSPTimer = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* Menu_About = nullptr;
    QAction* Menu_Exit = nullptr;
    QToolButton* CmdMenu = nullptr;
    TPictureControl* CmdExit = nullptr;
    std::array<TPictureControl*, 4> LbPane{};
    TPictureControl* CmdCapImage = nullptr;
    TPictureControl* CmdSet = nullptr;
    TPictureControl* CmdPlayer = nullptr;
    TPictureControl* CmdVCapOpen = nullptr;
    TPictureControl* CmdVCapClose = nullptr;
    TPictureControl* CmdCapFrame = nullptr;
    TPictureControl* CmdYTControl = nullptr;
    std::array<TPictureControl*, MaxChannels> RecordIndicator{};
    // What ShowFileState last showed, per channel.
    std::array<bool, MaxChannels> WithoutFileShown{};
    std::array<std::string, MaxChannels> RecordInfoShown{};
    std::array<TPictureControl*, 8> PtzButton{};
    // Whether the background picture decoded (a broken one leaves the
    // window plain, it does not stop the program).
    bool BackgroundLoaded() const { return HasBackground; }

    // The local time for the clock and the snapshot names.
    void SetClock(TClock clock) { Clock = std::move(clock); }
    // What the player button starts: ProgramFolder() + "BrennPlayer" unless
    // a test says otherwise. The result of the launch is not reported.
    std::string PlayerProgram;
    // Runs the settings dialog modally; tests replace it.
    std::function<void(TSettingsHost& host, QWidget* parent)> RunSettingsDialog;

    // Closes without the question (the system ending the program): capture
    // stops, every file is finished with its end mark, the window closes.
    // SIGTERM, SIGHUP and SIGINT do this and then end the event loop with 0
    // (unless the starter set them to be ignored).
    void CloseWithoutAsking();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Creation, in the order of FormCreate.
    void FormCreate();
    void CreateBackground();
    TPictureControl* CreateSkinnedButton(const char* hint, int tag);
    void CreateVideoWin();
    void CreateLabels();
    void CreatePtzButtons();
    void CreateChannelButtons(int channel);
    bool FormCloseQuery();
    void FormClose();
    void CreateStopSignals();

    // The number button of a channel, found by its name "NumBtn_%d".
    TPictureControl* NumBtn(int channel) const;
    // Moves the pressed number button from CurrentChannel to `channel`.
    void PressNumberButton(int channel);
    // The selected pane's channel when it is opened, else -1.
    int SelectedOpenedChannel() const;

    TTmSdk& Board;
    std::unique_ptr<TChannelTable> Table;
    TClock Clock;
    QLabel* ImgBackground = nullptr;
    bool HasBackground = false;
    bool CenteredOnce = false;
    bool ShutDown = false;
    std::atomic<bool> RepaintPending{false};
    // The raw picture of a snapshot, allocated once.
    std::vector<uint8_t> SnapshotBuffer;
};

}  // namespace talvane
