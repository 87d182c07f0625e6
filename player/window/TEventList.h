// The day's motion events beside the panes: each stretch of a motion
// recording (a burst of motion) as a row with its channel, start time,
// length and a thumbnail of its first key frame; "上一事件"/"下一事件" below.
// Thumbnails come from TThumbnailMaker (a worker) and fill the rows as they
// arrive; a day without events says so.
//
// UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/library/TRecordingIndex.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace talvane::player {

class TThumbnailMaker;
struct TThumbnail;

class TEventList : public QWidget {
    Q_OBJECT
public:
    explicit TEventList(QWidget* parent = nullptr);
    ~TEventList() override;

    void SetLibrary(std::shared_ptr<const TRecordingLibrary> library);
    // The events of this day (yyyymmdd): motion stretches that start in it.
    void SetDay(int day);

    // The rows, in order of start time (then channel).
    const std::vector<TRecordingStretch>& Events() const { return DayEvents; }
    // The first event that starts after `ms`, and the last one that starts
    // two seconds or more before it (just after an event's start,
    // "previous" is the one before it); -1 when there is none.
    int NextAfter(int64_t ms) const;
    int PreviousBefore(int64_t ms) const;
    // Marks the row and scrolls to it.
    void Mark(int row);

    // For the tests: the list, the note above it, the buttons and a
    // row's thumbnail as it arrived (null until then).
    QListWidget& Rows() { return *List; }
    QString Note() const;
    QPushButton& PreviousButton() { return *Previous; }
    QPushButton& NextButton() { return *Next; }
    const TThumbnail* Thumbnail(int row) const;

signals:
    // A row was clicked: play this event.
    void EventChosen(int row);
    void PreviousAsked();
    void NextAsked();

private:
    void Fill();
    void ShowThumbnail(const TThumbnail& thumbnail);

    std::shared_ptr<const TRecordingLibrary> Library;
    int ShownDay = 0;
    std::vector<TRecordingStretch> DayEvents;
    QLabel* Heading = nullptr;
    QListWidget* List = nullptr;
    QPushButton* Previous = nullptr;
    QPushButton* Next = nullptr;
    TThumbnailMaker* Thumbnails = nullptr;
};

// "通道 3  14:05:09  0:12": a row's text.
QString EventRowText(const TRecordingStretch& event);

}  // namespace talvane::player
