/*
 * Lists the motion stretches that start on one chosen day, one row each, and fills in thumbnails
 * as TThumbnailMaker reports them. SetLibrary and SetDay both end in Fill, which rebuilds
 * DayEvents and then either rewrites the row texts or rebuilds the list. Row i of the list stands
 * for DayEvents[i], and that index is what EventChosen sends and what NextAfter and PreviousBefore
 * return.
 */
#include "player/window/TEventList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

#include "player/window/TThumbnailMaker.h"

namespace talvane::player {
namespace {

constexpr int RowRole = Qt::UserRole;
// Just after an event's start, "previous" means the one before it (as
// "上一段" does for stretches).
constexpr int64_t OwnStartMs = 2000;

// End time is left out of a row's identity, so a recording that grows still counts as the same
// event.
bool SameEvent(const TRecordingStretch& a, const TRecordingStretch& b) {
    return a.Channel == b.Channel && a.StartMs == b.StartMs && a.HostPath == b.HostPath;
}

}  // namespace

QString EventRowText(const TRecordingStretch& event) {
    // Rounds the length to the nearest second and never below zero: 12,499 ms shows as 0:12, and
    // 12,500 ms as 0:13.
    const int64_t seconds = std::max<int64_t>(0, (event.EndMs - event.StartMs + 500) / 1000);
    const QString length = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("通道 %1  %2  %3")
        .arg(event.Channel)
        .arg(QString::fromStdString(FormatLocalTime(event.StartMs).substr(11)))
        .arg(length);
}

TEventList::TEventList(QWidget* parent) : QWidget(parent) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    Heading = new QLabel(this);
    rows->addWidget(Heading);
    List = new QListWidget(this);
    List->setIconSize(QSize(64, 48));
    List->setUniformItemSizes(true);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    rows->addWidget(List, 1);
    auto* buttons = new QHBoxLayout;
    Previous = new QPushButton(QStringLiteral("上一事件"), this);
    Next = new QPushButton(QStringLiteral("下一事件"), this);
    Previous->setMinimumWidth(0);
    Next->setMinimumWidth(0);
    buttons->addWidget(Previous);
    buttons->addWidget(Next);
    rows->addLayout(buttons);

    Thumbnails = new TThumbnailMaker(this);
    connect(Thumbnails, &TThumbnailMaker::Ready, this, &TEventList::ShowThumbnail);
    connect(List, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { emit EventChosen(item->data(RowRole).toInt()); });
    connect(Previous, &QPushButton::clicked, this, &TEventList::PreviousAsked);
    connect(Next, &QPushButton::clicked, this, &TEventList::NextAsked);
    // Runs with no library yet, so the heading shows the no-events text from the start; Heading,
    // List and Thumbnails must exist before this call.
    Fill();
}

TEventList::~TEventList() = default;

void TEventList::SetLibrary(std::shared_ptr<const TRecordingLibrary> library) {
    Library = std::move(library);
    Fill();
}

void TEventList::SetDay(int day) {
    if (day == ShownDay) return;
    ShownDay = day;
    // Requests for the old day's thumbnails are no longer needed once another day is shown.
    Thumbnails->DropQueued();
    Fill();
}

void TEventList::Fill() {
    std::vector<TRecordingStretch> events;
    if (Library && ShownDay) {
        const int64_t dayStart = DayStartMs(ShownDay);
        // Thirty hours past the day's start lands inside the next day, even when a clock change
        // makes this day 23 or 25 hours long; that next day's start is the exclusive end.
        const int64_t dayEnd = DayStartMs(DayOf(dayStart + 30 * 3600 * 1000LL));
        for (const TRecordingStretch& stretch : Library->Stretches)
            if (stretch.Kind == TRecordKind::Motion && stretch.StartMs >= dayStart && stretch.StartMs < dayEnd)
                events.push_back(stretch);
        std::stable_sort(events.begin(), events.end(), [](const TRecordingStretch& a, const TRecordingStretch& b) {
            return std::tie(a.StartMs, a.Channel) < std::tie(b.StartMs, b.Channel);
        });
    }
    // The rows are kept only when the same events come back in the same order, which leaves the
    // selection and the icons in place.
    const bool sameRows = events.size() == DayEvents.size() &&
                          std::equal(events.begin(), events.end(), DayEvents.begin(), SameEvent);
    DayEvents = std::move(events);
    Heading->setText(DayEvents.empty() ? QStringLiteral("当天没有移动侦测事件")
                                       : QStringLiteral("移动侦测事件 %1 个").arg(DayEvents.size()));
    if (sameRows) {
        // The index was read again (a recording grows): the lengths only.
        for (int row = 0; row < List->count(); ++row) List->item(row)->setText(EventRowText(DayEvents[size_t(row)]));
        return;
    }
    List->clear();
    for (size_t row = 0; row < DayEvents.size(); ++row) {
        const TRecordingStretch& event = DayEvents[row];
        auto* item = new QListWidgetItem(EventRowText(event), List);
        item->setData(RowRole, int(row));
        // An entry that already exists is used as it is; one with a null picture leaves the row
        // without an icon and is not requested again.
        if (const TThumbnail* made = Thumbnails->Made(event.HostPath, event.StartMs)) {
            if (!made->Picture.isNull()) item->setIcon(QIcon(QPixmap::fromImage(made->Picture)));
            continue;
        }
        // The thumbnail comes from the first span of this channel and time range that lies in the
        // event's own file.
        for (const TRecordingSpan* span : Library->SpansOf(event.Channel, event.StartMs, event.EndMs))
            if (span->HostPath == event.HostPath) {
                Thumbnails->Request(*span, event.StartMs);
                break;
            }
    }
}

void TEventList::ShowThumbnail(const TThumbnail& thumbnail) {
    if (thumbnail.Picture.isNull()) return;
    // Every row with the same file and start takes the picture; the count check guards against a
    // list shorter than DayEvents.
    for (size_t row = 0; row < DayEvents.size() && int(row) < List->count(); ++row)
        if (DayEvents[row].HostPath == thumbnail.HostPath && DayEvents[row].StartMs == thumbnail.StartMs)
            List->item(int(row))->setIcon(QIcon(QPixmap::fromImage(thumbnail.Picture)));
}

const TThumbnail* TEventList::Thumbnail(int row) const {
    if (row < 0 || size_t(row) >= DayEvents.size()) return nullptr;
    return Thumbnails->Made(DayEvents[size_t(row)].HostPath, DayEvents[size_t(row)].StartMs);
}

QString TEventList::Note() const { return Heading->text(); }

int TEventList::NextAfter(int64_t ms) const {
    for (size_t row = 0; row < DayEvents.size(); ++row)
        if (DayEvents[row].StartMs > ms) return int(row);
    return -1;
}

int TEventList::PreviousBefore(int64_t ms) const {
    for (size_t row = DayEvents.size(); row-- > 0;)
        if (DayEvents[row].StartMs <= ms - OwnStartMs) return int(row);
    return -1;
}

void TEventList::Mark(int row) {
    if (row < 0 || row >= List->count()) return;
    List->setCurrentRow(row);
    List->scrollToItem(List->item(row));
}

}  // namespace talvane::player
