// Creation, layout, close and the channel table's port of the main window.
#include "app/main_window/TFrmMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "app/channel_table/ChannelStartup.h"
#include "app/main_window/BitmapResources.h"
#include "app/main_window/TPictureControl.h"
#include "config/Config.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/StopSignals.h"
#include "ui/ApplicationIcon.h"
#include "ui/JpegImage.h"
#include "ui/Resources.h"
#include "ui/TVideoWindow.h"
#include "ui/WindowPlacement.h"


namespace talvane {
namespace {

// Client size of the window; the layout is made for it.
constexpr int CW = 1024;
constexpr int CH = 768;

// The three pictures of a record indicator, by state.
const char* const IndicatorPictures[3] = {"ALARM_COMM", "ALARM_IN", "ALARM_ALARMING"};

}  // namespace

// The clock defaults to the local time and the snapshot buffer holds TM_MAX_IMAGE_BYTES. The
// default settings runner shows TFrmSetting modally for this host.
TFrmMain::TFrmMain(TTmSdk& sdk, QWidget* parent)
    : QWidget(parent), Board(sdk), Clock(LocalTimeNow), SnapshotBuffer(TM_MAX_IMAGE_BYTES) {
    PlayerProgram = ProgramFolder() + "BrennPlayer";
    RunSettingsDialog = [](TSettingsHost& host, QWidget* owner) {
        TFrmSetting dialog(host, owner);
        dialog.exec();
    };
    // Creation runs the whole start-up, boards included, before the constructor returns.
    FormCreate();
}

TFrmMain::~TFrmMain() {
    // A window destroyed without being closed (a test, an aborted start)
    // still takes the boards down, so no board thread outlives the table.
    if (!ShutDown) FormClose();
}

void TFrmMain::FormCreate() {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("Talvane"));
    setWindowIcon(ApplicationIcon());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    InstallFontSubstitutions();
    QFont font = SongFont(9);
    // Character height 12 pixels, whatever the screen's resolution.
    font.setPixelSize(12);
    setFont(font);

    // The table is made before any widget and is given this window as its port; StartBoards below
    // works on it.
    Table = std::make_unique<TChannelTable>(Board, *this);

    CreateBackground();

    // The six skinned buttons, in tag order of their pictures.
    CmdCapImage = CreateSkinnedButton("抓图", 1);
    CmdCapImage->setObjectName(QStringLiteral("CmdCapImage"));
    CmdCapImage->OnClick = [this](TPictureControl*) { CmdCapImageClick(); };
    CmdSet = CreateSkinnedButton("设置", 2);
    CmdSet->setObjectName(QStringLiteral("CmdSet"));
    CmdSet->OnClick = [this](TPictureControl*) { CmdSetClick(); };
    CmdPlayer = CreateSkinnedButton("回放", 3);
    CmdPlayer->setObjectName(QStringLiteral("CmdPlayer"));
    CmdPlayer->OnClick = [this](TPictureControl*) { CmdPlayerClick(); };
    CmdVCapOpen = CreateSkinnedButton("全部开启", 4);
    CmdVCapOpen->setObjectName(QStringLiteral("CmdVCapOpen"));
    CmdVCapOpen->OnClick = [this](TPictureControl*) { CmdVCapOpenClick(); };
    CmdVCapClose = CreateSkinnedButton("全部关闭", 5);
    CmdVCapClose->setObjectName(QStringLiteral("CmdVCapClose"));
    CmdVCapClose->OnClick = [this](TPictureControl*) { CmdVCapCloseClick(); };
    CmdCapFrame = CreateSkinnedButton("抓帧", 6);
    CmdCapFrame->setObjectName(QStringLiteral("CmdCapFrame"));
    CmdCapFrame->OnClick = [this](TPictureControl*) { CmdCapFrameClick(); };

    // The layout below uses fixed pixel positions, so the size is fixed at 1024 by 768.
    move(0, 0);
    setFixedSize(CW, CH);

    CreateVideoWin();
    CreateLabels();

    // Buttons are placed from the video window's width. With VW = 884 and setTop = 598, CmdSet is
    // at (902, 598), CmdCapFrame 25 pixels above it, and CmdCapImage 25 above that at y 548.
    const int VW = VideoWin->width();
    const int setTop = CH - 170;
    CmdSet->setGeometry(VW + 18, setTop, 31, 15);
    // The other five buttons take CmdSet's 31 by 15 size.
    const int bw = CmdSet->width();
    const int bh = CmdSet->height();
    CmdPlayer->setGeometry(CW - 38, setTop, bw, bh);
    CmdVCapOpen->setGeometry(CW - 80, setTop - 25, bw, bh);
    CmdVCapClose->setGeometry(CW - 80, setTop, bw, bh);
    CmdCapFrame->setGeometry(VW + 18, setTop - 25, bw, bh);
    CmdCapImage->setGeometry(VW + 18, CmdCapFrame->y() - 25, bw, bh);

    CreatePtzButtons();

    CmdYTControl = new TPictureControl(this);
    CmdYTControl->setObjectName(QStringLiteral("CmdYTControl"));
    CmdYTControl->setGeometry(CW - 76, CH - 96, 31, 29);
    CmdYTControl->OnClick = [this](TPictureControl*) { CmdYTControlClick(); };

    // Makes one number button and one record indicator per channel, stacked down the right side.
    for (int channel = 0; channel < MaxChannels; ++channel) CreateChannelButtons(channel);

    // Starts with no channel, then runs the same handler that a click on the video window runs.
    CurrentChannel = -1;
    VideoWinClick();

    // The configuration must be loaded before the PTZ panel reads GlobalConfig.YtStatus.
    LoadConfig();
    SetPtzPanel(GlobalConfig.YtStatus);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    Timer->start();

    // Created but not started: SetChkDSPTimerEnabled starts and stops it, and it ignores requests
    // while this is still null, so the timer exists before StartBoards.
    ChkDSPTimer = new QTimer(this);
    ChkDSPTimer->setObjectName(QStringLiteral("ChkDSPTimer"));
    ChkDSPTimer->setInterval(30000);
    connect(ChkDSPTimer, &QTimer::timeout, this, [this] { ChkDSPTimerTimer(); });

    // Boards, channels, stream callback, settings and previews.
    StartBoards(*Table);
    CreateStopSignals();

    // The video window goes on top of the background label and the other controls.
    VideoWin->raise();
}

void TFrmMain::CreateBackground() {
    ImgBackground = new QLabel(this);
    ImgBackground->setObjectName(QStringLiteral("ImgBackground"));
    // Covers the whole client area; lower() below keeps it beneath every other widget.
    ImgBackground->setGeometry(0, 0, CW, CH);
    InitResources();
    QFile file(QStringLiteral(":/background.jpg"));
    if (file.open(QIODevice::ReadOnly)) {
        // The background is a JPEG compiled into the resources. If the file cannot be opened or
        // decoded, HasBackground stays false.
        if (auto image = DecodeJpeg(file.readAll())) {
            ImgBackground->setPixmap(QPixmap::fromImage(*image));
            HasBackground = true;
        }
    }
    if (!HasBackground) {
        // Without its artwork the console stays usable on a plain dark face.
        ImgBackground->setAutoFillBackground(true);
        QPalette palette = ImgBackground->palette();
        palette.setColor(QPalette::Window, QColor(24, 28, 32));
        ImgBackground->setPalette(palette);
    }
    ImgBackground->lower();
}

TPictureControl* TFrmMain::CreateSkinnedButton(const char* hint, int tag) {
    auto* button = new TPictureControl(this);
    button->setToolTip(QString::fromUtf8(hint));
    button->setCursor(Qt::PointingHandCursor);
    button->Tag = tag;
    // Press and release swap the picture named from the button's Tag, so each button needs both
    // its DOWN and its UP bitmap.
    button->OnMouseDown = [](TPictureControl* sender, Qt::MouseButton) {
        sender->LoadPicture(QStringLiteral("B_%1_DOWN").arg(sender->Tag));
    };
    button->OnMouseUp = [](TPictureControl* sender, Qt::MouseButton) {
        sender->LoadPicture(QStringLiteral("B_%1_UP").arg(sender->Tag));
    };
    button->LoadPicture(QStringLiteral("B_%1_UP").arg(tag));
    return button;
}

void TFrmMain::CreateVideoWin() {
    VideoWin = new TVideoWindow(this);
    VideoWin->setObjectName(QStringLiteral("VideoWin"));
    // Bounds before the pane style: a widget not shown yet gets its resize
    // event only when it is shown, and the previews started during creation
    // need the table of the final size.
    VideoWin->setGeometry(3, 3, CW - 140, CH - 48);
    VideoWin->SetPaneColor(QColor(10, 10, 10));
    VideoWin->SetSelColor(QColor(0, 255, 255));
    VideoWin->SetPaneStyle(TPaneStyle::Pane16);
    VideoWin->SetBorderColor(QColor(49, 99, 99));
    VideoWin->OnClick = [this](TVideoWindow*) { VideoWinClick(); };
    VideoWin->OnDblClick = [this](TVideoWindow*) { VideoWinDblClick(); };
    // Only the mouse button reaches VideoWinMouseUp; the modifiers and the position are dropped.
    VideoWin->OnMouseUp = [this](TVideoWindow*, Qt::MouseButton button, Qt::KeyboardModifiers, int,
                                 int) { VideoWinMouseUp(button); };
    VideoWin->OnPaintRect = [this](TVideoWindow*, int channelNum, TRect& rect) {
        VideoWinPaintRect(channelNum, rect);
    };
}

void TFrmMain::CreateLabels() {
    LbTime = new QLabel(this);
    LbTime->setObjectName(QStringLiteral("LbTime"));
    // Centred near the bottom: x = 1024 / 2 - 105 = 407, y = 740, 200 pixels wide.
    LbTime->setGeometry(CW / 2 - 105, CH - 28, 200, 12);
    LbTime->setAlignment(Qt::AlignCenter);
    QFont bold = font();
    bold.setBold(true);
    LbTime->setFont(bold);
    // Light text: the console's face is dark.
    LbTime->setStyleSheet(QStringLiteral("color: rgb(200, 220, 230); background: transparent;"));

    static const char* const PaneHints[4] = {"1 画面", "4 画面", "9 画面", "16 画面"};
    static const int PaneLefts[4] = {33, 80, 128, 175};
    for (int i = 0; i < 4; ++i) {
        auto* area = new TPictureControl(this);
        area->setObjectName(QStringLiteral("LbPane%1").arg(i + 1));
        // Tags 1 to 4 tell LbPaneClick which area was clicked, matching the 1, 4, 9 and 16 pane
        // hints.
        area->Tag = i + 1;
        area->setToolTip(QString::fromUtf8(PaneHints[i]));
        area->setCursor(Qt::PointingHandCursor);
        area->setGeometry(PaneLefts[i], CH - 36, 38, 25);
        area->OnClick = [this](TPictureControl* sender) { LbPaneClick(sender->Tag); };
        LbPane[i] = area;
    }

    CmdMenu = new QToolButton(this);
    CmdMenu->setObjectName(QStringLiteral("CmdMenu"));
    CmdMenu->setText(QStringLiteral(">>"));
    CmdMenu->setAutoRaise(true);
    // A flat ">>" on the plate the background draws for it, with no padding
    // to clip it in its 17 x 17 pixels; a face with a real bold, since the
    // window's Song face would be smeared into a blot by a faked one.
    CmdMenu->setStyleSheet(QStringLiteral(
        "QToolButton { color: rgb(214, 222, 230); background: transparent; border: none;"
        " font-family: \"DejaVu Sans\"; font-size: 10px; font-weight: bold; padding: 0px; }"
        "QToolButton:hover { color: white; background: rgba(64, 200, 214, 70); border-radius: 3px; }"
        "QToolButton:pressed { color: rgb(0, 200, 220); background: rgba(0, 0, 0, 90); }"));
    CmdMenu->setToolTip(QStringLiteral("菜单"));
    // Placed at (886, 748), just right of the video window's left-hand band.
    CmdMenu->setGeometry(CW - 138, CH - 20, 17, 17);
    connect(CmdMenu, &QToolButton::clicked, this, [this] { CmdMenuClick(); });

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    Menu_About = PopupMenu->addAction(QStringLiteral("关于(&A)"));
    Menu_About->setObjectName(QStringLiteral("Menu_About"));
    connect(Menu_About, &QAction::triggered, this, [this] { Menu_AboutClick(); });
    QAction* n1 = PopupMenu->addSeparator();
    n1->setObjectName(QStringLiteral("N1"));
    Menu_Exit = PopupMenu->addAction(QStringLiteral("退出(&X)"));
    Menu_Exit->setObjectName(QStringLiteral("Menu_Exit"));
    // The menu's exit and the exit button both go through CmdExitClick, so both ask the close
    // question.
    connect(Menu_Exit, &QAction::triggered, this, [this] { CmdExitClick(); });

    const int VW = VideoWin->width();
    CmdExit = new TPictureControl(this);
    CmdExit->setObjectName(QStringLiteral("CmdExit"));
    CmdExit->setToolTip(QStringLiteral("退出"));
    CmdExit->setCursor(Qt::PointingHandCursor);
    // With VW = 884, the exit button sits at (909, 65).
    CmdExit->setGeometry(VW + 25, 65, 31, 31);
    CmdExit->OnClick = [this](TPictureControl*) { CmdExitClick(); };
}

void TFrmMain::CreatePtzButtons() {
    struct TPlace {
        int Left, Top, Width, Height;
    };
    // The eight places are in tag order 1 to 8; the first is at (930, 652).
    static const TPlace Places[8] = {
        {CW - 94, CH - 116, 18, 18}, {CW - 68, CH - 128, 17, 22}, {CW - 42, CH - 114, 19, 19},
        {CW - 104, CH - 92, 20, 18}, {CW - 34, CH - 90, 22, 16},  {CW - 92, CH - 68, 18, 17},
        {CW - 66, CH - 56, 18, 21},  {CW - 42, CH - 68, 17, 19},
    };
    // Tag n loads YT_n_UP and YT_n_DOWN.
    for (int n = 1; n <= 8; ++n) {
        auto* button = new TPictureControl(this);
        button->setObjectName(QStringLiteral("PtzButton_%1").arg(n));
        button->Tag = n;
        const TPlace& place = Places[n - 1];
        button->setGeometry(place.Left, place.Top, place.Width, place.Height);
        // The panel is a display switch: the buttons move no head.
        button->OnClick = [](TPictureControl*) {};
        button->OnMouseDown = [](TPictureControl* sender, Qt::MouseButton) {
            sender->LoadPicture(QStringLiteral("YT_%1_DOWN").arg(sender->Tag));
        };
        button->OnMouseUp = [](TPictureControl* sender, Qt::MouseButton) {
            sender->LoadPicture(QStringLiteral("YT_%1_UP").arg(sender->Tag));
        };
        button->LoadPicture(QStringLiteral("YT_%1_UP").arg(n));
        PtzButton[n - 1] = button;
    }
}

void TFrmMain::CreateChannelButtons(int channel) {
    auto* number = new TPictureControl(this);
    number->setObjectName(QStringLiteral("NumBtn_%1").arg(channel));
    // Pictures and tooltip count from 1 and the tag from 0: channel 0 shows 1_UP and the tip 通道 1.
    number->LoadPicture(QStringLiteral("%1_UP").arg(channel + 1));
    number->setToolTip(QStringLiteral("通道 %1").arg(channel + 1));
    number->Tag = channel;
    // Rows are 24 pixels apart from y 160, so channel 15 sits at y 520.
    number->setGeometry(CW - 60, 160 + 24 * channel, 18, 18);
    number->OnClick = [this](TPictureControl* sender) { NumBtnClick(sender); };

    auto* indicator = new TPictureControl(this);
    indicator->setObjectName(QStringLiteral("RecordIndicator_%1").arg(channel));
    indicator->Tag = channel;
    // Disabled until EnableRecordIndicator; it starts on the first of the three indicator
    // pictures.
    indicator->setEnabled(false);
    indicator->setGeometry(number->x() + 25, number->y() + 2, 17, 14);
    indicator->LoadPicture(QString::fromLatin1(IndicatorPictures[0]));
    indicator->OnClick = [this](TPictureControl* sender) { RecordIndicatorClick(sender); };
    RecordIndicator[channel] = indicator;
}

void TFrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Centred on the first show only; later shows leave the window where it is.
    if (CenteredOnce) return;
    CenteredOnce = true;
    // A window with no screen stays at (0, 0), where creation put it.
    if (QScreen* screen = this->screen()) move(CentredTopLeft(screen->geometry(), size()));
}

// ---- close ----------------------------------------------------------------

bool TFrmMain::FormCloseQuery() {
    TMessage question;
    question.Text = "您要关闭系统吗？";
    question.Caption = "提示";
    question.Icon = TMessageIcon::Question;
    question.Buttons = TMessageButtons::YesNo;
    // Only an explicit No keeps the window open; any other answer closes it.
    return PlatformMessageBox(question) != TMessageAnswer::No;
}

void TFrmMain::FormClose() {
    // Set first, so SetChkDSPTimerEnabled does nothing during the shutdown below, and closeEvent
    // and the destructor do not shut down a second time.
    ShutDown = true;
    // Neither timer may touch the boards once they are going down.
    if (Timer) Timer->stop();
    if (ChkDSPTimer) ChkDSPTimer->stop();
    // Indicators cannot be clicked once the boards are going down.
    for (TPictureControl* indicator : RecordIndicator)
        if (indicator) indicator->setEnabled(false);
    // The boards go down last, after both timers and the indicators are quiet.
    ShutdownBoards(*Table);
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    // After a shutdown, from CloseWithoutAsking or an earlier accepted close, the window closes
    // without asking again.
    if (ShutDown) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        // A No leaves the window and the boards running.
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TFrmMain::CloseWithoutAsking() {
    // The shutdown runs first, so the close() below finds ShutDown set and skips the question.
    if (!ShutDown) FormClose();
    close();
}

void TFrmMain::CreateStopSignals() {
    // Shutdown, logout or `kill`: a close without the question, so every
    // file gets its end mark; the program then ends with 0.
    auto* stopSignals = new TStopSignals(this);
    // The connection has this window as its context, so the slot goes when the window does.
    connect(stopSignals, &TStopSignals::Received, this, [this] {
        CloseWithoutAsking();
        // Only a running loop is ended: without one (a test driving the
        // window) an exit would end every later modal run at once.
        if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
    });
}

// close() goes through closeEvent, so the user is asked first.
void TFrmMain::CmdExitClick() { close(); }

// ---- the channel table's port ------------------------------------------------

void TFrmMain::SetRecordIndicator(int channel, int state) {
    // A channel outside the channel range, or a state outside 0 to 2, is ignored, because the
    // state indexes IndicatorPictures.
    if (channel < 0 || channel >= MaxChannels || state < 0 || state > 2) return;
    // A call from another thread is posted again to the window's thread, where the widget may be
    // touched.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, channel, state] { SetRecordIndicator(channel, state); },
            Qt::QueuedConnection);
        return;
    }
    if (RecordIndicator[channel])
        RecordIndicator[channel]->LoadPicture(QString::fromLatin1(IndicatorPictures[state]));
}

void TFrmMain::EnableRecordIndicator(int channel) {
    // Unlike SetRecordIndicator, this runs on the caller's thread with no posting.
    if (channel < 0 || channel >= MaxChannels || !RecordIndicator[channel]) return;
    RecordIndicator[channel]->setEnabled(true);
}

void TFrmMain::RequestRepaint() {
    // One queued repaint per burst: board threads may ask many times before
    // the UI thread gets round to it.
    if (RepaintPending.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before the update, so a request arriving after this point queues
            // a new repaint.
            RepaintPending.store(false);
            if (VideoWin) VideoWin->update();
        },
        Qt::QueuedConnection);
}

void TFrmMain::ShowError(const std::string& text) {
    TMessage message;
    message.Text = text;
    message.Caption = "错误";
    message.Icon = TMessageIcon::Error;
    message.Buttons = TMessageButtons::Ok;
    PlatformMessageBox(message);
}

void TFrmMain::SetChkDSPTimerEnabled(bool enabled) {
    // Without the timer, or once shut down, no request changes it.
    if (!ChkDSPTimer || ShutDown) return;
    // Switching an enabled timer on again must not restart its 30 seconds,
    // or a channel started every few seconds would never be checked.
    if (enabled && !ChkDSPTimer->isActive()) ChkDSPTimer->start();
    if (!enabled) ChkDSPTimer->stop();
}

// ---- settings host ------------------------------------------------------------

TMChannelHandle TFrmMain::ChannelHandle(int channel) const {
    // An out-of-range channel gives handle 0.
    if (channel < 0 || channel >= MaxChannels) return 0;
    return Table->ChannelHandle[channel];
}

int TFrmMain::SelectedPane() const { return VideoWin->SelectedPane(); }

void TFrmMain::SelectPane(int pane) {
    VideoWin->SelectPane(pane);
    // Runs the click handler, so a selection made in code takes effect just as a click would.
    VideoWinClick();
}

}  // namespace talvane
