// The small dialog that adds or changes one period of a recording schedule:
// the days of the week (CB_Day1 "周一" .. CB_Day7 "周日"), the start and end
// (TE_Start, TE_End; an end at or before the start runs into the next day,
// so 00:00 is midnight) and the mode (CB_Mode: 连续录像, 移动侦测录像,
// 不录像). OK (Bt_PeriodOk) is refused while no day is ticked. UI thread.
#pragma once

#include <QDialog>
#include <array>

#include "config/Schedule.h"

class QCheckBox;
class QComboBox;
class QTimeEdit;

namespace talvane {

class TSchedulePeriodDialog : public QDialog {
    Q_OBJECT

public:
    TSchedulePeriodDialog(const TSchedulePeriod& period, QWidget* parent = nullptr);

    // The period the controls show now.
    TSchedulePeriod Period() const;

    // The names shown for a mode and for a period ("周一至周五 08:00-18:00 连续录像").
    static QString ModeText(TScheduleMode mode);
    static QString PeriodText(const TSchedulePeriod& period);

private:
    std::array<QCheckBox*, 7> Days{};  // Monday first
    QTimeEdit* Start = nullptr;
    QTimeEdit* End = nullptr;
    QComboBox* Mode = nullptr;
};

}  // namespace talvane
