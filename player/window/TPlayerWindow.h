// BrennPlayer's main window: the calendar with the days that have
// recordings, the panes of the shown channels, a 24-hour timeline per shown
// channel, the day's motion events, and the play controls. It composes the
// parts: TLibraryLoader (index off the UI thread), TPlayback (decoders and
// the one clock), TVideoGrid, TTimeline, TEventList. It reads recordings
// only.
//
// While the shown day is today the index is read again every
// FollowIntervalMs (with the loader's cache: only files whose size or time
// changed are read, a growing file's tail again), and the new index goes to
// the timeline, the events and the decoders without a seek: the timeline
// grows and playback follows the recording.
//
// UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <memory>
#include <optional>

#include "player/library/TRecordingIndex.h"

class QCalendarWidget;
class QComboBox;
class QLabel;
class QPushButton;
class QProgressBar;
class QTimer;

namespace talvane::player {

class TEventList;
class TLibraryLoader;
class TPlayback;
class TTimeline;
class TVideoGrid;

class TPlayerWindow : public QMainWindow {
    Q_OBJECT
public:
    // `channel` (1..16) and `atMs`: where to open and play once the index is
    // built; without them the newest recording is shown, paused.
    TPlayerWindow(std::optional<int> channel, std::optional<int64_t> atMs, QWidget* parent = nullptr);
    ~TPlayerWindow() override;

    // For the controls and the tests.
    bool Loaded() const { return bool(Library); }
    const TRecordingLibrary* Library_() const { return Library.get(); }
    TPlayback& Playback() { return *Player; }
    TVideoGrid& Grid() { return *Panes; }
    TTimeline& Timeline() { return *Lines; }
    TEventList& Events() { return *EventRows; }
    // Every 2 s, or ten times as long as the last scan took (a library so
    // big that its cached scan is slow is read again less often).
    static constexpr int FollowIntervalMs = 2000;
    static constexpr int FollowCostShare = 10;
    // Plays the day's event in this row from its start.
    void PlayEvent(int row);
    QCalendarWidget& Calendar() { return *Days; }
    // 1, 4, 9 or 16 panes, showing the group of channels that holds the
    // selected one.
    void SetLayout(int panes);
    void SelectChannel(int channel);
    void OpenAt(int channel, int64_t ms, bool play);
    // Saves the selected pane's picture; the path, or nothing.
    std::optional<std::string> Snapshot();
    // The time text under the panes ("yyyy-mm-dd hh:nn:ss").
    QString TimeText() const;
    void Rescan();
    // Another start of the player asked for this window: to the front, and
    // to the channel and time it named (once the index is there).
    void BringForward(std::optional<int> channel, std::optional<int64_t> atMs);

signals:
    void LibraryLoaded();

private:
    void BuildControls(QWidget* bottom);
    void OnLoaded(std::shared_ptr<const TRecordingLibrary> library);
    void ShowChannels();
    void UpdateStatus();
    void ShowDay(int day);
    void ExportDialog();
    // Size and place inside the screen's free area.
    void FitScreen();
    // The periodic index while today is shown.
    void Follow();

    std::shared_ptr<const TRecordingLibrary> Library;
    TLibraryLoader* Loader = nullptr;
    TVideoGrid* Panes = nullptr;
    TTimeline* Lines = nullptr;
    TEventList* EventRows = nullptr;
    QTimer* FollowTimer = nullptr;
    // The scan running was started by Follow: its index replaces the old
    // one without a seek.
    bool FollowScan = false;
    QElapsedTimer FollowCost;
    TPlayback* Player = nullptr;
    QCalendarWidget* Days = nullptr;
    QComboBox* LayoutBox = nullptr;
    QComboBox* SpeedBox = nullptr;
    QPushButton* PlayButton = nullptr;
    QLabel* TimeLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QProgressBar* ScanProgress = nullptr;
    int PaneCount = 4;
    int Selected = 1;
    std::optional<int> StartChannel;
    std::optional<int64_t> StartAt;
};

}  // namespace talvane::player
