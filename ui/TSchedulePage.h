// The behaviour of the settings dialog's "自动" page: the recording
// schedules of the channels (config/Schedule.h) in the tree TV_AutoCapture,
// one line per channel ("通道 1") with its periods below it, sorted by
// channel, then by first day and start. The tool bar ToolBar_Auto's eight
// actions, in order: add, change, delete a period (of the current channel:
// the current line's), copy the current channel's periods, paste them to
// the current channel, paste them to all channels, collapse and expand the
// current channel.
//
// The page works on its own copy, read from the configuration when the
// dialog opens (Load) and written into it by Apply and OK (Store); 取消
// leaves the configuration as it was. The widgets are made by TFrmSetting;
// the page owns only the values. UI thread only.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "config/Config.h"

class QAction;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane {

class TSchedulePage : public QObject {
    Q_OBJECT

public:
    // `channelCount` channels are listed (at most 16).
    TSchedulePage(QTreeWidget& tree, QToolBar& bar, int channelCount, QObject* parent = nullptr);

    void Load(const TConfig& config);
    // Writes the periods of the listed channels; the caller holds the
    // configuration's write lock.
    void Store(TConfig& config) const;
    const TSchedule& ScheduleOf(int channel) const { return Schedules.at(static_cast<size_t>(channel)); }

    // Asks the user for a period, starting from `shown`; nothing when
    // cancelled. The default runs TSchedulePeriodDialog modally; tests
    // script it.
    using TPeriodEditor = std::function<std::optional<TSchedulePeriod>(const TSchedulePeriod& shown)>;
    void SetPeriodEditor(TPeriodEditor editor) { Editor = std::move(editor); }

    // Makes `channel`'s line (or its period `period`, in stored order) the
    // current one, as a click on it does.
    void Select(int channel, int period = -1);

public slots:
    void AddPeriod();
    void ChangePeriod();
    void DeletePeriod();
    void CopyChannel();
    void PasteToChannel();
    void PasteToAll();
    void CollapseChannel();
    void ExpandChannel();

private:
    // Fills the tree from Schedules, keeping which channels are open, and
    // makes (channel, period) current.
    void Rebuild(int channel, int period);
    int CurrentChannel() const;
    int CurrentPeriod() const;  // -1 on a channel line or none
    void UpdateActions();

    QTreeWidget& Tree;
    std::vector<QAction*> Actions;
    std::vector<TSchedule> Schedules;  // one per listed channel
    std::optional<TSchedule> Copied;
    std::set<int> Expanded;
    TPeriodEditor Editor;
};

}  // namespace talvane
