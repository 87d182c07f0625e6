/*
 * Mirrors the per-channel schedules into a two-level tree and drives them from the toolbar. Each
 * edit changes Schedules first and then calls Rebuild, which clears and refills the tree, sorts
 * it, reopens the channels recorded in Expanded, makes the requested item current and refreshes
 * which actions are enabled. Items carry their channel and stored period index in item data, so
 * handlers read positions from the current item, never from its row in the sorted tree.
 */
#include "ui/TSchedulePage.h"

#include <QAction>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>

#include "ui/TSchedulePeriodDialog.h"

namespace talvane {
namespace {

// Positions of the toolbar's actions; ActionCount sizes Actions and the handler table.
enum TAction { Add, Change, Delete, Copy, Paste, PasteAll, Collapse, Expand, ActionCount };

// Every item stores its channel index, its period's index in stored order (-1 on a channel line)
// and a numeric sort key.
constexpr int ChannelRole = Qt::UserRole;
constexpr int PeriodRole = Qt::UserRole + 1;
constexpr int SortRole = Qt::UserRole + 2;

// Channels by number, periods by first day (Monday first) and start, not
// by their text ("通道 10" after "通道 9").
class TItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        return data(0, SortRole).toLongLong() < other.data(0, SortRole).toLongLong();
    }
};

// Returns the first set day counting from Monday: bit 0 is Sunday and bits 1 to 6 are Monday to
// Saturday, so Sunday comes out as 6. Days 0b1000001 (Saturday and Sunday) give 5; no bits set
// gives 7.
int FirstDay(uint8_t days) {
    for (int day = 0; day < 7; ++day)
        if ((days >> ((day + 1) % 7)) & 1u) return day;
    return 7;
}

}  // namespace

TSchedulePage::TSchedulePage(QTreeWidget& tree, QToolBar& bar, int channelCount, QObject* parent)
    : QObject(parent), Tree(tree), Schedules(static_cast<size_t>(std::clamp(channelCount, 0, 16))) {
    // Actions are bound by position: any beyond ActionCount are dropped, and missing ones stay
    // nullptr and are left unconnected.
    for (QAction* action : bar.actions()) Actions.push_back(action);
    Actions.resize(ActionCount, nullptr);
    const std::vector<void (TSchedulePage::*)()> handlers = {
        &TSchedulePage::AddPeriod,   &TSchedulePage::ChangePeriod,   &TSchedulePage::DeletePeriod,
        &TSchedulePage::CopyChannel, &TSchedulePage::PasteToChannel, &TSchedulePage::PasteToAll,
        &TSchedulePage::CollapseChannel, &TSchedulePage::ExpandChannel};
    for (int i = 0; i < ActionCount; ++i)
        if (Actions[static_cast<size_t>(i)]) connect(Actions[static_cast<size_t>(i)], &QAction::triggered, this, handlers[static_cast<size_t>(i)]);
    connect(&Tree, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    // Only period items (PeriodRole 0 or more) open the editor; a double-click on a channel line
    // does nothing here.
    connect(&Tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->data(0, PeriodRole).toInt() >= 0) ChangePeriod();
    });
    // Expanded remembers open channels by index so Rebuild, which clears the tree, can reopen
    // them.
    connect(&Tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        Expanded.insert(item->data(0, ChannelRole).toInt());
    });
    connect(&Tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        Expanded.erase(item->data(0, ChannelRole).toInt());
    });
    Editor = [this](const TSchedulePeriod& shown) -> std::optional<TSchedulePeriod> {
        TSchedulePeriodDialog dialog(shown, Tree.window());
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.Period();
    };
    // Channel 0 starts current (nothing when no channels are listed), so the actions have a state
    // before Load.
    Rebuild(Schedules.empty() ? -1 : 0, -1);
}

void TSchedulePage::Load(const TConfig& config) {
    // Only the first Schedules.size() entries of config.Dsp are read; the selection returns to
    // channel 0.
    for (size_t channel = 0; channel < Schedules.size(); ++channel) Schedules[channel] = config.Dsp[channel].Schedule;
    Rebuild(Schedules.empty() ? -1 : 0, -1);
}

void TSchedulePage::Store(TConfig& config) const {
    for (size_t channel = 0; channel < Schedules.size(); ++channel) config.Dsp[channel].Schedule = Schedules[channel];
}

void TSchedulePage::Select(int channel, int period) {
    // Lines are found by their stored channel, not their row; an unknown channel leaves the
    // current item as it was, and a period not found leaves the channel line current.
    for (int i = 0; i < Tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem* line = Tree.topLevelItem(i);
        if (line->data(0, ChannelRole).toInt() != channel) continue;
        QTreeWidgetItem* target = line;
        for (int j = 0; j < line->childCount(); ++j)
            if (line->child(j)->data(0, PeriodRole).toInt() == period) target = line->child(j);
        Tree.setCurrentItem(target);
        return;
    }
}

int TSchedulePage::CurrentChannel() const {
    const QTreeWidgetItem* item = Tree.currentItem();
    return item ? item->data(0, ChannelRole).toInt() : -1;
}

int TSchedulePage::CurrentPeriod() const {
    const QTreeWidgetItem* item = Tree.currentItem();
    return item ? item->data(0, PeriodRole).toInt() : -1;
}

void TSchedulePage::Rebuild(int channel, int period) {
    Tree.clear();
    for (size_t c = 0; c < Schedules.size(); ++c) {
        auto* line = new TItem(&Tree, QStringList{QStringLiteral("通道 %1").arg(c + 1)});
        line->setData(0, ChannelRole, static_cast<int>(c));
        line->setData(0, PeriodRole, -1);
        line->setData(0, SortRole, static_cast<qlonglong>(c));
        for (size_t p = 0; p < Schedules[c].size(); ++p) {
            const TSchedulePeriod& shown = Schedules[c][p];
            auto* item = new TItem(line, QStringList{TSchedulePeriodDialog::PeriodText(shown)});
            item->setData(0, ChannelRole, static_cast<int>(c));
            item->setData(0, PeriodRole, static_cast<int>(p));
            // Key is (first day × 1440 + start minute) × 64 + stored index; Monday to Friday from
            // 480 at index 2 gives (0 + 480) × 64 + 2 = 30722, so equal day and start fall back to
            // stored order.
            item->setData(0, SortRole, static_cast<qlonglong>((FirstDay(shown.Days) * 1440 + shown.StartMinute) * 64 + static_cast<int>(p)));
        }
        line->setExpanded(Expanded.count(static_cast<int>(c)) > 0);
    }
    Tree.sortItems(0, Qt::AscendingOrder);
    Select(channel, period);
    UpdateActions();
}

void TSchedulePage::UpdateActions() {
    const int channel = CurrentChannel();
    const bool onPeriod = CurrentPeriod() >= 0;
    // A channel holding MaxSchedulePeriods periods is full, which disables Add.
    const bool full = channel >= 0 && static_cast<int>(Schedules[static_cast<size_t>(channel)].size()) >= MaxSchedulePeriods;
    Actions[Add]->setEnabled(channel >= 0 && !full);
    Actions[Change]->setEnabled(onPeriod);
    Actions[Delete]->setEnabled(onPeriod);
    Actions[Copy]->setEnabled(channel >= 0);
    Actions[Paste]->setEnabled(channel >= 0 && Copied.has_value());
    Actions[PasteAll]->setEnabled(Copied.has_value() && !Schedules.empty());
    Actions[Collapse]->setEnabled(channel >= 0);
    Actions[Expand]->setEnabled(channel >= 0);
}

void TSchedulePage::AddPeriod() {
    const int channel = CurrentChannel();
    if (channel < 0) return;
    TSchedule& schedule = Schedules[static_cast<size_t>(channel)];
    if (static_cast<int>(schedule.size()) >= MaxSchedulePeriods) return;
    TSchedulePeriod suggestion;
    // Bits 1 to 5 are Monday to Friday; the suggestion runs from 08:00 to 18:00.
    suggestion.Days = 0b0111110;  // Monday to Friday
    suggestion.StartMinute = 8 * 60;
    suggestion.EndMinute = 18 * 60;
    const auto period = Editor(suggestion);
    // A cancelled dialog or a period with no days adds nothing.
    if (!period || period->Days == 0) return;
    schedule.push_back(*period);
    Expanded.insert(channel);
    // The new period is selected by its stored index, the last one, wherever sorting placed it.
    Rebuild(channel, static_cast<int>(schedule.size()) - 1);
}

void TSchedulePage::ChangePeriod() {
    const int channel = CurrentChannel();
    const int index = CurrentPeriod();
    if (channel < 0 || index < 0) return;
    TSchedulePeriod& shown = Schedules[static_cast<size_t>(channel)][static_cast<size_t>(index)];
    const auto period = Editor(shown);
    if (!period || period->Days == 0) return;
    shown = *period;
    Rebuild(channel, index);
}

void TSchedulePage::DeletePeriod() {
    const int channel = CurrentChannel();
    const int index = CurrentPeriod();
    if (channel < 0 || index < 0) return;
    TSchedule& schedule = Schedules[static_cast<size_t>(channel)];
    // Later periods shift down one index; Rebuild rewrites their stored indices and leaves the
    // channel line current.
    schedule.erase(schedule.begin() + index);
    Rebuild(channel, -1);
}

void TSchedulePage::CopyChannel() {
    const int channel = CurrentChannel();
    if (channel < 0) return;
    // Copied is a snapshot: later edits to the channel do not change it.
    Copied = Schedules[static_cast<size_t>(channel)];
    UpdateActions();
}

void TSchedulePage::PasteToChannel() {
    const int channel = CurrentChannel();
    if (channel < 0 || !Copied) return;
    // Pasting replaces the channel's whole list rather than appending to it.
    Schedules[static_cast<size_t>(channel)] = *Copied;
    Rebuild(channel, -1);
}

void TSchedulePage::PasteToAll() {
    if (!Copied) return;
    const int channel = CurrentChannel();
    // Every listed channel is overwritten, the source channel included.
    for (TSchedule& schedule : Schedules) schedule = *Copied;
    Rebuild(channel, -1);
}

void TSchedulePage::CollapseChannel() {
    const int channel = CurrentChannel();
    if (channel < 0) return;
    // Moving to the channel line first makes collapse act on the line even when one of its periods
    // is current.
    Select(channel);
    if (QTreeWidgetItem* line = Tree.currentItem()) line->setExpanded(false);
}

void TSchedulePage::ExpandChannel() {
    const int channel = CurrentChannel();
    if (channel < 0) return;
    Select(channel);
    if (QTreeWidgetItem* line = Tree.currentItem()) line->setExpanded(true);
}

}  // namespace talvane
