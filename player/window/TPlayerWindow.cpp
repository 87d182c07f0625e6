/*
 * Builds the playback window and keeps its parts on one channel group and one day. The constructor
 * lays out a side column (calendar, scan progress, status, rescan button, event list) and a main
 * column (pane grid, timeline, controls), then starts the first scan. Each index the loader
 * delivers goes through OnLoaded: the first one opens the start channel and time or the newest
 * recording, one started by Follow goes to the decoders without a seek, and any other one rebuilds
 * the decoders. Selected and PaneCount decide the shown group, which ShowChannels hands to the
 * playback, grid and timeline. The playback's Changed signal drives UpdateStatus, which moves the
 * time label, play button, timeline cursor and, when the clock crosses midnight, the shown day.
 */
#include "player/window/TPlayerWindow.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

#include "config/Config.h"
#include "player/window/Snapshot.h"
#include "player/window/TEventList.h"
#include "player/window/TExportDialog.h"
#include "player/window/TLibraryLoader.h"
#include "player/window/TPlayback.h"
#include "player/window/TTimeline.h"
#include "player/window/TVideoGrid.h"

namespace talvane::player {
namespace {

// Days are ints packed as yyyymmdd: day / 10000 is the year, day / 100 % 100 the month, day % 100
// the day of the month.
QDate DateOfDay(int day) { return QDate(day / 10000, day / 100 % 100, day % 100); }
// The inverse of DateOfDay: it packs a calendar date into the same yyyymmdd int.
int DayOfDate(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }

}  // namespace

TPlayerWindow::TPlayerWindow(std::optional<int> channel, std::optional<int64_t> atMs, QWidget* parent)
    : QMainWindow(parent), StartChannel(channel), StartAt(atMs) {
    setWindowTitle(QStringLiteral("录像回放"));
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* columns = new QHBoxLayout(central);

    auto* side = new QVBoxLayout;
    Days = new QCalendarWidget(central);
    Days->setGridVisible(false);
    Days->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    Days->setMaximumWidth(260);
    side->addWidget(Days);
    ScanProgress = new QProgressBar(central);
    ScanProgress->setFormat(QStringLiteral("检索录像 %v/%m 天"));
    side->addWidget(ScanProgress);
    StatusLabel = new QLabel(central);
    StatusLabel->setWordWrap(true);
    side->addWidget(StatusLabel);
    auto* rescan = new QPushButton(QStringLiteral("刷新"), central);
    side->addWidget(rescan);
    EventRows = new TEventList(central);
    EventRows->setMaximumWidth(260);
    side->addWidget(EventRows, 1);
    columns->addLayout(side);

    auto* main = new QVBoxLayout;
    Panes = new TVideoGrid(central);
    main->addWidget(Panes, 1);
    Lines = new TTimeline(central);
    main->addWidget(Lines);
    auto* bottom = new QWidget(central);
    main->addWidget(bottom);
    columns->addLayout(main, 1);

    // The playback must exist before BuildControls and ShowChannels, which both call into it.
    Player = new TPlayback(*Panes, this);
    Loader = new TLibraryLoader(this);
    BuildControls(bottom);

    connect(Loader, &TLibraryLoader::Progress, this, [this](int done, int total) {
        if (FollowScan) return;  // the periodic index stays quiet
        // max(1, total) keeps a scan with nothing to read from giving the bar a zero maximum,
        // which QProgressBar would draw as a busy indicator.
        ScanProgress->setMaximum(std::max(1, total));
        ScanProgress->setValue(done);
    });
    connect(Loader, &TLibraryLoader::Loaded, this, &TPlayerWindow::OnLoaded);
    connect(rescan, &QPushButton::clicked, this, &TPlayerWindow::Rescan);
    connect(Days, &QCalendarWidget::clicked, this, [this](const QDate& date) {
        const int day = DayOfDate(date);
        ShowDay(day);
        // Play the day from its first recording of the shown channels; a day
        // without one shows its start, and every pane says "无录像".
        if (!Library) return;
        // Searches the shown channels up to the timeline's view end, read after ShowDay has moved
        // the timeline to the clicked day; a stretch that began the day before counts from the
        // day's start.
        std::optional<int64_t> first;
        for (int channel : Panes->Channels())
            for (const TRecordingStretch* stretch :
                 Library->StretchesOf(channel, DayStartMs(day), Lines->ViewEndMs() - 1))
                if (!first || stretch->StartMs < *first) first = std::max(stretch->StartMs, DayStartMs(day));
        Player->Seek(first.value_or(DayStartMs(day)));
    });
    connect(Lines, &TTimeline::TimeClicked, this, [this](int64_t ms) { Player->Seek(ms); });
    connect(Panes, &TVideoGrid::PaneClicked, this, [this](int pane) {
        // Only the selection moves; the shown group and the decoders stay as they are.
        Selected = Panes->Channels()[size_t(pane)];
        UpdateStatus();
    });
    connect(Player, &TPlayback::Changed, this, &TPlayerWindow::UpdateStatus);
    connect(EventRows, &TEventList::EventChosen, this, &TPlayerWindow::PlayEvent);
    // PlayEvent ignores any row outside the list, so an answer past either end does nothing.
    connect(EventRows, &TEventList::NextAsked, this,
            [this] { PlayEvent(EventRows->NextAfter(Player->Clock().TimeMs())); });
    connect(EventRows, &TEventList::PreviousAsked, this,
            [this] { PlayEvent(EventRows->PreviousBefore(Player->Clock().TimeMs())); });
    // The timer runs all the time; Follow itself checks whether today is shown and the loader is
    // idle.
    FollowTimer = new QTimer(this);
    FollowTimer->setInterval(FollowIntervalMs);
    connect(FollowTimer, &QTimer::timeout, this, &TPlayerWindow::Follow);
    FollowTimer->start();

    if (StartChannel) Selected = *StartChannel;
    // Runs before any index exists, so the playback gets a null library here.
    ShowChannels();
    ShowDay(DayOf(StartAt.value_or(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count())));
    FitScreen();
    // Starts the first scan; its index reaches OnLoaded with `first` true.
    Rescan();
}

TPlayerWindow::~TPlayerWindow() = default;

void TPlayerWindow::BringForward(std::optional<int> channel, std::optional<int64_t> atMs) {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    // Without a time only the channel changes, and the clock stays where it is.
    if (!atMs) {
        if (channel) SelectChannel(*channel);
        return;
    }
    if (Library) {
        OpenAt(channel.value_or(Selected), *atMs, true);
    } else {
        // Kept for OnLoaded's first-index branch when no index has arrived yet.
        StartChannel = channel;
        StartAt = atMs;
    }
}

// On a free area of 1024 x 768: room is 1008 x 720, so the size is 1008 x 720, x = (1024 - 1008) /
// 2 = 8 and y = max(0, (768 - 720 - 32) / 2) = 8.
void TPlayerWindow::FitScreen() {
    // 1100 x 720 where there is room; on the 1024 x 768 console screen (or
    // smaller) the window and its frame stay inside the screen's free area.
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown) {
        resize(1100, 720);
        return;
    }
    const QRect free = shown->availableGeometry();
    // Room for a window manager's frame and title bar.
    const QSize room(free.width() - 16, free.height() - 48);
    const QSize size(std::min(1100, room.width()), std::min(720, room.height()));
    resize(size.expandedTo(minimumSizeHint()).boundedTo(free.size()));
    // The 32 shifts the window up by room for its title bar; max(0, ...) keeps its top inside the
    // free area.
    move(free.left() + (free.width() - width()) / 2, free.top() + std::max(0, (free.height() - height() - 32) / 2));
}

void TPlayerWindow::BuildControls(QWidget* bottom) {
    auto* rows = new QVBoxLayout(bottom);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    rows->addLayout(row);
    // The helper captures `row` by reference, so once `row` is replaced below, later buttons go to
    // the second row.
    auto button = [&](const QString& text, auto action) {
        auto* b = new QPushButton(text, bottom);
        b->setMinimumWidth(0);
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    button(QStringLiteral("上一段"), [this] { Player->PreviousSpan(); });
    button(QStringLiteral("-1分"), [this] { Player->JumpBy(-60000); });
    button(QStringLiteral("-10秒"), [this] { Player->JumpBy(-10000); });
    button(QStringLiteral("后退一帧"), [this] { Player->StepBack(); });
    // Its text is set by UpdateStatus from the clock's state, not here.
    PlayButton = button(QStringLiteral("播放"), [this] {
        if (Player->Clock().Playing())
            Player->Pause();
        else
            Player->Play();
    });
    button(QStringLiteral("前进一帧"), [this] { Player->StepForward(); });
    button(QStringLiteral("+10秒"), [this] { Player->JumpBy(10000); });
    button(QStringLiteral("+1分"), [this] { Player->JumpBy(60000); });
    button(QStringLiteral("下一段"), [this] { Player->NextSpan(); });
    row->addStretch(1);
    row = new QHBoxLayout;
    rows->addLayout(row);
    button(QStringLiteral("放大"), [this] { Lines->Zoom(0.25, Player->Clock().TimeMs()); });
    button(QStringLiteral("缩小"), [this] { Lines->Zoom(4, Player->Clock().TimeMs()); });
    button(QStringLiteral("全天"), [this] { Lines->Zoom(1e9, Player->Clock().TimeMs()); });

    SpeedBox = new QComboBox(bottom);
    for (double speed : TPlayClock::Speeds)
        SpeedBox->addItem(speed < 1 ? QStringLiteral("1/%1×").arg(int(1 / speed + 0.5)) : QStringLiteral("%1×").arg(speed));
    // Set before the signal is connected, so the start does not call SetSpeedIndex.
    SpeedBox->setCurrentIndex(TPlayClock::NormalSpeed);
    row->addWidget(SpeedBox);
    connect(SpeedBox, &QComboBox::currentIndexChanged, this, [this](int index) { Player->SetSpeedIndex(index); });

    LayoutBox = new QComboBox(bottom);
    for (int panes : {1, 4, 9, 16}) LayoutBox->addItem(QStringLiteral("%1 画面").arg(panes), panes);
    // Index 1 holds 4, the starting PaneCount; it is set before the signal is connected.
    LayoutBox->setCurrentIndex(1);
    row->addWidget(LayoutBox);
    connect(LayoutBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetLayout(LayoutBox->itemData(index).toInt()); });

    TimeLabel = new QLabel(bottom);
    TimeLabel->setMinimumWidth(150);
    row->addWidget(TimeLabel);
    button(QStringLiteral("抓图"), [this] {
        const auto saved = Snapshot();
        if (saved)
            QMessageBox::information(this, QStringLiteral("提示"),
                                     QStringLiteral("截图已保存：%1").arg(QString::fromStdString(*saved)));
        else
            QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("无法保存截图。"));
    });
    button(QStringLiteral("导出…"), [this] { ExportDialog(); });
    row->addStretch(1);
}

void TPlayerWindow::PlayEvent(int row) {
    const auto& events = EventRows->Events();
    if (row < 0 || size_t(row) >= events.size()) return;
    const TRecordingStretch event = events[size_t(row)];
    // Opens the event's own channel, which may move the shown group, and plays from the event's
    // start.
    OpenAt(event.Channel, event.StartMs, true);
    EventRows->Mark(row);
}

void TPlayerWindow::Follow() {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A follow scan runs only when an index exists, the timeline shows today and no scan is
    // running.
    if (!Library || Lines->Day() != DayOf(now) || Loader->Busy()) return;
    if (!Loader->Start()) return;
    // Set only after the loader accepted the start, so the Progress handler stays quiet and
    // OnLoaded takes the follow branch.
    FollowScan = true;
    // Timed from here until OnLoaded, whose elapsed time sets the next interval.
    FollowCost.start();
}

void TPlayerWindow::Rescan() {
    // The status text changes only when the loader took the request.
    if (Loader->Start()) StatusLabel->setText(QStringLiteral("正在检索录像……"));
}

void TPlayerWindow::OnLoaded(std::shared_ptr<const TRecordingLibrary> library) {
    // Read before Library is replaced: true only for the first index.
    const bool first = !Library;
    const bool followed = std::exchange(FollowScan, false);
    Library = std::move(library);
    Lines->SetLibrary(Library);
    EventRows->SetLibrary(Library);

    QTextCharFormat plain;
    // A null date clears the formats of every day, so days that lost their recordings lose their
    // marking.
    Days->setDateTextFormat(QDate(), plain);
    QTextCharFormat marked;
    marked.setFontWeight(QFont::Bold);
    marked.setForeground(QColor(200, 30, 30));
    marked.setBackground(QColor(255, 235, 200));
    for (int day : Library->Days()) Days->setDateTextFormat(DateOfDay(day), marked);

    if (first) {
        if (StartAt) {
            OpenAt(StartChannel.value_or(Selected), *StartAt, true);
        } else if (!Library->Spans.empty()) {
            // The newest recording (of the channel asked for, if any),
            // paused at its start.
            const TRecordingSpan* newest = nullptr;
            for (const TRecordingSpan& span : Library->Spans)
                if ((!StartChannel || span.Channel == *StartChannel) && (!newest || span.StartMs > newest->StartMs))
                    newest = &span;
            // When the requested channel has no span, the last span in the list is used, but the
            // requested channel is still the one opened.
            if (!newest) newest = &Library->Spans.back();
            OpenAt(StartChannel.value_or(newest->Channel), newest->StartMs, false);
        } else {
            ShowChannels();
        }
    } else if (followed) {
        Player->UpdateLibrary(Library);  // the decoders go on: no seek
        // Ten times the scan's cost, kept within 2 s to 60 s: 500 ms gives 5 s, 100 ms gives 2 s,
        // 10 s gives 60 s.
        FollowTimer->setInterval(
            int(std::max<qint64>(FollowIntervalMs, std::min<qint64>(FollowCost.elapsed() * FollowCostShare, 60000))));
    } else {
        ShowChannels();  // new spans for the decoders
    }
    QString status = QStringLiteral("%1 个录像文件").arg(Library->Spans.size());
    if (!Library->Skipped.empty()) status += QStringLiteral("，%1 项跳过").arg(Library->Skipped.size());
    StatusLabel->setText(status);
    emit LibraryLoaded();
}

void TPlayerWindow::SetLayout(int panes) {
    // Any count other than 1, 4, 9 or 16 becomes 4.
    PaneCount = panes == 1 || panes == 4 || panes == 9 || panes == 16 ? panes : 4;
    const int index = LayoutBox->findData(PaneCount);
    if (index >= 0 && LayoutBox->currentIndex() != index) {
        // The combo box's signal calls SetLayout again with the same count, and that call reaches
        // ShowChannels; returning here keeps it from running twice.
        LayoutBox->setCurrentIndex(index);  // comes back here
        return;
    }
    ShowChannels();
}

void TPlayerWindow::SelectChannel(int channel) {
    Selected = std::clamp(channel, 1, MaxChannels);
    ShowChannels();
}

void TPlayerWindow::ShowChannels() {
    // The group that holds the selected channel: Selected 7 with 4 panes gives (6 / 4) * 4 + 1 =
    // 5, so channels 5 to 8 with pane 2 selected; the last group is cut at MaxChannels.
    const int first = (Selected - 1) / PaneCount * PaneCount + 1;
    std::vector<int> channels;
    for (int channel = first; channel < first + PaneCount && channel <= MaxChannels; ++channel)
        channels.push_back(channel);
    Player->SetChannels(Library, channels);
    Panes->SetSelected(Selected - first);
    Lines->SetChannels(channels);
    UpdateStatus();
}

void TPlayerWindow::OpenAt(int channel, int64_t ms, bool play) {
    Selected = std::clamp(channel, 1, MaxChannels);
    ShowDay(DayOf(ms));
    // The seek comes first because SetChannels starts the new decoders at the clock's time, so
    // they start at `ms`.
    Player->Seek(ms);
    ShowChannels();
    if (play)
        Player->Play();
    else
        Player->Pause();
}

void TPlayerWindow::ShowDay(int day) {
    Lines->SetDay(day);
    EventRows->SetDay(day);
    const QDate date = DateOfDay(day);
    // Only a different date is set, so the calendar is not reselected on every tick.
    if (Days->selectedDate() != date) Days->setSelectedDate(date);
}

QString TPlayerWindow::TimeText() const { return QString::fromStdString(FormatLocalTime(Player->ShownTimeMs())); }

void TPlayerWindow::UpdateStatus() {
    // The label shows the selected pane's picture time, while the timeline cursor and the day
    // follow the clock.
    const int64_t shown = Player->ShownTimeMs();
    TimeLabel->setText(QString::fromStdString(FormatLocalTime(shown)));
    PlayButton->setText(Player->Clock().Playing() ? QStringLiteral("暂停") : QStringLiteral("播放"));
    const int64_t clock = Player->Clock().TimeMs();
    // When playback crosses midnight, the timeline, events and calendar move to the new day.
    if (DayOf(clock) != Lines->Day()) ShowDay(DayOf(clock));
    Lines->SetCursor(clock);
}

std::optional<std::string> TPlayerWindow::Snapshot() {
    const int pane = Panes->Selected();
    // With no valid selected pane there is nothing to save.
    if (pane < 0 || pane >= int(Panes->Channels().size())) return std::nullopt;
    return SaveSnapshot(Panes->Picture(pane), Panes->Channels()[size_t(pane)], Panes->PictureTime(pane),
                        ConfigSnapshot().CaptureImageDir);
}

void TPlayerWindow::ExportDialog() {
    if (!Library) return;
    // Modal, and it starts from the selected channel and the clock's time.
    TExportDialog dialog(Library, Player->SelectedChannel(), Player->Clock().TimeMs(), this);
    dialog.exec();
}

}  // namespace talvane::player
