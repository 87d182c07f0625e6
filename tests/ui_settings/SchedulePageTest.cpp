// The "自动" page: periods added, changed and deleted with the tool bar,
// a channel copied and pasted to one or all, stored by OK into Config.ini
// and shown again from it; 取消 stores nothing. And the period dialog: what
// its controls show is the period it gives.
#include <QCheckBox>
#include <QComboBox>
#include <QTimeEdit>
#include <QToolBar>
#include <QTreeWidget>

#include <deque>
#include <fstream>
#include <sstream>

#include "SettingsFixture.h"
#include "ui/TSchedulePage.h"
#include "ui/TSchedulePeriodDialog.h"

namespace talvane::test {
namespace {

// Parses a period written in the stored text form. A parse failure is reported against the text,
// and a default period is returned so the test can go on.
TSchedulePeriod P(const char* text) {
    const auto period = ParseSchedulePeriod(text);
    EXPECT_TRUE(period) << text;
    return period.value_or(TSchedulePeriod{});
}

class SchedulePageTest : public TSettingsTest {
protected:
    TSchedulePage& Page() { return *Dialog->findChild<TSchedulePage*>(); }
    QTreeWidget* Tree() { return Find<QTreeWidget>("TV_AutoCapture"); }
    // Tool bar actions are found by their tooltip, compared as UTF-8; an unknown tooltip is
    // reported as a failure.
    QAction* Action(const char* hint) {
        for (QAction* action : Find<QToolBar>("ToolBar_Auto")->actions())
            if (action->toolTip() == QString::fromUtf8(hint)) return action;
        ADD_FAILURE() << "no action " << hint;
        return nullptr;
    }
    void Press(const char* hint) {
        QAction* action = Action(hint);
        // Press refuses to trigger a disabled action, so a test cannot pass by pressing something
        // the user could not.
        ASSERT_TRUE(action->isEnabled()) << hint;
        action->trigger();
    }
    // The editor answers with the next scripted period (nothing: cancelled)
    // and notes what it was shown.
    void ScriptEditor() {
        // Each call records the period shown and pops the next queued answer. A queued
        // std::nullopt plays a cancel, and an empty queue counts as both a failure and a cancel.
        Page().SetPeriodEditor([this](const TSchedulePeriod& shown) {
            Shown.push_back(shown);
            EXPECT_FALSE(Answers.empty()) << "the editor was not expected";
            if (Answers.empty()) return std::optional<TSchedulePeriod>();
            const auto answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
    }
    // The period lines of a channel as the tree shows them, in order.
    std::vector<QString> Lines(int channel) {
        std::vector<QString> lines;
        QTreeWidgetItem* line = Tree()->topLevelItem(channel);
        // A channel's periods are the children of its top-level row, in the order the page keeps
        // them.
        for (int i = 0; i < line->childCount(); ++i) lines.push_back(line->child(i)->text(0));
        return lines;
    }
    std::vector<std::string> Stored(int channel) {
        std::vector<std::string> texts;
        // Reads the record in the configuration rather than the tree, so it shows only what has
        // been stored.
        for (const auto& period : Record(channel).Schedule) texts.push_back(ScheduleText(period));
        return texts;
    }
    static std::string FileText() {
        std::ifstream in(ConfigPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::deque<std::optional<TSchedulePeriod>> Answers;
    std::vector<TSchedulePeriod> Shown;
};

TEST_F(SchedulePageTest, PeriodsAreEditedCopiedPastedSavedAndShownAgain) {
    Open(0);
    ScriptEditor();
    // There is one top-level row per channel, captioned counting from one, so row 3 reads 通道 4.
    ASSERT_EQ(Tree()->topLevelItemCount(), 4);
    EXPECT_EQ(Tree()->topLevelItem(3)->text(0), QStringLiteral("通道 4"));
    EXPECT_FALSE(Action("修改一时间段")->isEnabled());
    EXPECT_FALSE(Action("删除一时间段")->isEnabled());
    EXPECT_FALSE(Action("粘贴所拷贝的通道到目的通道")->isEnabled()) << "nothing copied yet";

    Page().Select(1);
    // One answer for each press below. The third answer is a cancel, so four presses add three
    // periods.
    Answers = {P("1-5 08:00-18:00 continuous"), P("6-7 22:00-06:00 motion"), std::nullopt,
               P("3 12:00-13:00 off")};
    Press("添加一时间段");
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(ScheduleText(Shown[0]), "1-5 08:00-18:00 continuous") << "a new period starts from working hours";
    Press("添加一时间段");
    Press("添加一时间段");  // cancelled: nothing added
    Press("添加一时间段");
    // Rows are sorted by first day, then by start, so Wednesday's 3 lands between 1-5 and 6-7; day
    // ranges and modes are shown in Chinese.
    EXPECT_EQ(Lines(1), (std::vector<QString>{QStringLiteral("周一至周五 08:00-18:00 连续录像"),
                                              QStringLiteral("周三 12:00-13:00 不录像"),
                                              QStringLiteral("周六至周日 22:00-06:00 移动侦测录像")}))
        << "sorted by first day and start";
    EXPECT_TRUE(Tree()->topLevelItem(1)->isExpanded());

    // Change the first period, then delete the one of Wednesday.
    Page().Select(1, 0);
    EXPECT_TRUE(Action("修改一时间段")->isEnabled());
    Answers = {P("1-5 09:00-17:30 continuous")};
    Press("修改一时间段");
    // The editor is shown the selected period as it was before the change.
    EXPECT_EQ(ScheduleText(Shown.back()), "1-5 08:00-18:00 continuous") << "the change starts from the period";
    Page().Select(1, 2);
    Press("删除一时间段");
    EXPECT_EQ(Lines(1), (std::vector<QString>{QStringLiteral("周一至周五 09:00-17:30 连续录像"),
                                              QStringLiteral("周六至周日 22:00-06:00 移动侦测录像")}));

    // Collapse and expand the channel from one of its periods.
    Page().Select(1, 1);
    // With a period selected, collapse and expand act on the channel that period belongs to.
    Press("收拢当前通道");
    EXPECT_FALSE(Tree()->topLevelItem(1)->isExpanded());
    Press("展开当前通道");
    EXPECT_TRUE(Tree()->topLevelItem(1)->isExpanded());

    // Copy channel 2 to channel 4, then to all.
    Press("拷贝当前通道的全部数据");
    Page().Select(3);
    Press("粘贴所拷贝的通道到目的通道");
    EXPECT_EQ(Lines(3), Lines(1));
    // Channel 1 (row 0) is left untouched by a paste aimed at channel 4.
    EXPECT_TRUE(Lines(0).empty());
    Press("粘贴所拷贝的通道到所有通道");
    for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(Lines(channel), Lines(1)) << channel;
    // Channel 1 keeps Monday to Friday only.
    Page().Select(0, 1);
    Press("删除一时间段");
    // The page edits its own copy, so Record(1) stays empty until OK.
    EXPECT_TRUE(Record(1).Schedule.empty()) << "nothing reaches the configuration before OK";

    Click("Bt_Save");
    const std::vector<std::string> both = {"1-5 09:00-17:30 continuous", "6-7 22:00-06:00 motion"};
    EXPECT_EQ(Stored(0), std::vector<std::string>{"1-5 09:00-17:30 continuous"});
    for (int channel = 1; channel < 4; ++channel) EXPECT_EQ(Stored(channel), both) << channel;
    const std::string file = FileText();
    // Stored periods are numbered keys under the channel's section, with Schedule2 being a
    // channel's second period.
    EXPECT_NE(file.find("[1]"), std::string::npos) << file;
    EXPECT_NE(file.find("Schedule2=6-7 22:00-06:00 motion"), std::string::npos) << file;

    // Read back from the file and shown again.
    {
        // Resetting GlobalConfig under the write lock and then reloading proves the values come
        // from the file.
        std::unique_lock guard(ConfigWriteLock());
        GlobalConfig = TConfig{};
    }
    LoadConfig();
    EXPECT_EQ(Stored(0), std::vector<std::string>{"1-5 09:00-17:30 continuous"});
    EXPECT_EQ(Stored(3), both);
    Dialog.reset();
    // Opened for a different pane, the tree still lists every channel, so row 0 is still channel
    // 1.
    Open(2);
    EXPECT_EQ(Lines(0), std::vector<QString>{QStringLiteral("周一至周五 09:00-17:30 连续录像")});
    EXPECT_EQ(Lines(2).size(), 2u);
}

TEST_F(SchedulePageTest, CancelStoresNothing) {
    {
        std::unique_lock guard(ConfigWriteLock());
        // Written under the write lock before the dialog reads it.
        Record(0).Schedule = {P("7 00:00-24:00 continuous")};
    }
    Open(0);
    ScriptEditor();
    Page().Select(0, 0);
    Press("删除一时间段");
    Page().Select(2);
    Answers = {P("1 01:00-02:00 motion")};
    Press("添加一时间段");
    // Cancel drops both the delete on channel 1 and the add on channel 3.
    Click("Bt_Cancel");
    EXPECT_EQ(Stored(0), std::vector<std::string>{"7 00:00-24:00 continuous"});
    EXPECT_TRUE(Record(2).Schedule.empty());
}

// The period dialog gives what its controls show.
struct TPeriodDialogCase {
    const char* Name;
    // Day numbers run from 1 to 7 and map to CB_Day1 through CB_Day7.
    std::vector<int> Days;  // CB_Day1 .. CB_Day7 ticked
    const char* Start;
    const char* End;
    int Mode;  // CB_Mode row: 连续录像, 移动侦测录像, 不录像
    const char* Expected;
};
void PrintTo(const TPeriodDialogCase& c, std::ostream* out) { *out << c.Name; }

class PeriodDialogTest : public TSettingsTest, public testing::WithParamInterface<TPeriodDialogCase> {};

TEST_P(PeriodDialogTest, GivesWhatItShows) {
    const TPeriodDialogCase& c = GetParam();
    // Every control below overwrites the starting period, so only the controls decide the result.
    TSchedulePeriodDialog dialog(P("1 08:00-18:00 continuous"));
    for (int day = 1; day <= 7; ++day) {
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("CB_Day%1").arg(day));
        ASSERT_NE(box, nullptr) << day;
        box->setChecked(std::find(c.Days.begin(), c.Days.end(), day) != c.Days.end());
    }
    dialog.findChild<QTimeEdit*>("TE_Start")->setTime(QTime::fromString(c.Start, "HH:mm"));
    dialog.findChild<QTimeEdit*>("TE_End")->setTime(QTime::fromString(c.End, "HH:mm"));
    dialog.findChild<QComboBox*>("CB_Mode")->setCurrentIndex(c.Mode);
    EXPECT_EQ(ScheduleText(dialog.Period()), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, PeriodDialogTest,
    testing::Values(TPeriodDialogCase{"WorkingDays", {1, 2, 3, 4, 5}, "08:00", "18:00", 0, "1-5 08:00-18:00 continuous"},
                    TPeriodDialogCase{"NightIntoMonday", {7}, "22:00", "06:00", 1, "7 22:00-06:00 motion"},
                    TPeriodDialogCase{"ToMidnight", {2, 4}, "20:00", "00:00", 2, "2,4 20:00-00:00 off"},
                    TPeriodDialogCase{"WholeDay", {6}, "00:00", "00:00", 0, "6 00:00-24:00 continuous"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TSettingsTest, PeriodDialogShowsThePeriodItStartsFrom) {
    // The day range 6-1 wraps from Saturday round to Monday and comes back as 1,6-7.
    TSchedulePeriodDialog dialog(ParseSchedulePeriod("6-1 21:15-07:45 motion").value());
    EXPECT_EQ(ScheduleText(dialog.Period()), "1,6-7 21:15-07:45 motion");
}

}  // namespace
}  // namespace talvane::test
