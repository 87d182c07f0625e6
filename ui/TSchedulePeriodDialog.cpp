/*
 * Edits one recording-schedule period. The constructor fills seven Monday-first day boxes, two
 * HH:mm time edits and a mode combo from the given period, and Period() reads those controls back
 * into a new period. Days travel as a bitmask whose bit order differs from the boxes, so
 * WeekdayBit converts between them in both directions. OK closes the dialog only once at least one
 * day is ticked. PeriodText is a static formatter that turns a stored period into one display
 * line.
 */
#include "ui/TSchedulePeriodDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace talvane {
namespace {

constexpr const char* DayNames[7] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
constexpr TScheduleMode Modes[3] = {TScheduleMode::Continuous, TScheduleMode::Motion, TScheduleMode::Off};

// Monday first (0) to std::tm's weekday bit.
int WeekdayBit(int mondayFirst) { return (mondayFirst + 1) % 7; }

// The modulo maps a full-day end of 1440 to 00:00 for display; 1439 shows as 23:59.
QTime TimeOf(int32_t minute) { return QTime(minute % 1440 / 60, minute % 60); }

}  // namespace

TSchedulePeriodDialog::TSchedulePeriodDialog(const TSchedulePeriod& period, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("时间段"));
    auto* column = new QVBoxLayout(this);
    auto* days = new QHBoxLayout;
    for (int day = 0; day < 7; ++day) {
        Days[static_cast<size_t>(day)] = new QCheckBox(QString::fromUtf8(DayNames[day]));
        Days[static_cast<size_t>(day)]->setObjectName(QStringLiteral("CB_Day%1").arg(day + 1));
        // WeekdayBit(0) is 1, so Monday reads bit 1, and WeekdayBit(6) is 0, so Sunday reads bit
        // 0.
        Days[static_cast<size_t>(day)]->setChecked((period.Days >> WeekdayBit(day)) & 1u);
        days->addWidget(Days[static_cast<size_t>(day)]);
    }
    column->addLayout(days);

    auto* grid = new QGridLayout;
    Start = new QTimeEdit(TimeOf(period.StartMinute));
    Start->setObjectName(QStringLiteral("TE_Start"));
    End = new QTimeEdit(TimeOf(period.EndMinute));
    End->setObjectName(QStringLiteral("TE_End"));
    for (QTimeEdit* edit : {Start, End}) edit->setDisplayFormat(QStringLiteral("HH:mm"));
    Mode = new QComboBox;
    Mode->setObjectName(QStringLiteral("CB_Mode"));
    for (TScheduleMode mode : Modes) Mode->addItem(ModeText(mode));
    // A mode missing from Modes leaves the first item, Continuous, selected.
    for (int i = 0; i < 3; ++i)
        if (Modes[i] == period.Mode) Mode->setCurrentIndex(i);
    grid->addWidget(new QLabel(QStringLiteral("开始")), 0, 0);
    grid->addWidget(Start, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("结束")), 1, 0);
    grid->addWidget(End, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("方式")), 2, 0);
    grid->addWidget(Mode, 2, 1);
    column->addLayout(grid);
    column->addWidget(new QLabel(QStringLiteral("结束不晚于开始时到次日；00:00 为午夜。")));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("Bt_PeriodOk"));
    ok->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // With no day ticked the click does nothing and the dialog stays open.
        if (Period().Days != 0) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

TSchedulePeriod TSchedulePeriodDialog::Period() const {
    TSchedulePeriod period;
    period.Days = 0;
    for (int day = 0; day < 7; ++day)
        if (Days[static_cast<size_t>(day)]->isChecked()) period.Days |= static_cast<uint8_t>(1u << WeekdayBit(day));
    // Minutes fall in 0 ... 1439; 22:00 to 06:00 gives 1320 and 360, an end before the start that
    // runs into the next day.
    period.StartMinute = Start->time().hour() * 60 + Start->time().minute();
    period.EndMinute = End->time().hour() * 60 + End->time().minute();
    // Midnight after a start at midnight is the whole day.
    if (period.EndMinute == 0 && period.StartMinute == 0) period.EndMinute = 1440;
    // An index of -1 (nothing selected) falls back to the first mode instead of reading before the
    // array.
    period.Mode = Modes[std::max(0, Mode->currentIndex())];
    return period;
}

QString TSchedulePeriodDialog::ModeText(TScheduleMode mode) {
    switch (mode) {
    case TScheduleMode::Continuous: return QStringLiteral("连续录像");
    case TScheduleMode::Motion: return QStringLiteral("移动侦测录像");
    case TScheduleMode::Off: return QStringLiteral("不录像");
    }
    return {};
}

QString TSchedulePeriodDialog::PeriodText(const TSchedulePeriod& period) {
    // The days as the file writes them, in names: "周一至周五", "周一,周三".
    QString days;
    const std::string written = ScheduleDaysText(period.Days);
    // Digits '1' ... '7' index DayNames, so '1' is 周一; '-' becomes 至 and any other character
    // becomes the separator 、.
    for (char c : written) {
        if (c >= '1' && c <= '7') days += QString::fromUtf8(DayNames[c - '1']);
        else if (c == '-') days += QStringLiteral("至");
        else days += QStringLiteral("、");
    }
    // Zero-pads both fields: 510 gives "08:30" and a whole-day end of 1440 gives "24:00".
    auto clock = [](int32_t minute) {
        return QStringLiteral("%1:%2").arg(minute / 60, 2, 10, QLatin1Char('0')).arg(minute % 60, 2, 10, QLatin1Char('0'));
    };
    // Days, start-end and mode are joined by spaces, as in "周一至周五 08:00-18:00 连续录像".
    return days + ' ' + clock(period.StartMinute) + '-' + clock(period.EndMinute) + ' ' + ModeText(period.Mode);
}

}  // namespace talvane
