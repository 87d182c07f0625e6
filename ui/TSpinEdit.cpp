#include "ui/TSpinEdit.h"

#include <algorithm>

namespace talvane {

TSpinEdit::TSpinEdit(int minimum, int maximum, QWidget* parent) : QSpinBox(parent) {
    setRange(minimum, maximum);
    setValue(minimum);
    setAccelerated(true);
}

int TSpinEdit::Value() {
    interpretText();
    return value();
}

void TSpinEdit::SetValue(int value) {
    // QSpinBox clamps on its own; this only names the contract.
    setValue(std::clamp(value, minimum(), maximum()));
}

// QSpinBox would throw away a typed value outside the range and go back to
// the previous one; here it is clamped instead, and no number means the
// minimum.
void TSpinEdit::fixup(QString& input) const {
    QString digits = input;
    if (!prefix().isEmpty() && digits.startsWith(prefix())) digits.remove(0, prefix().size());
    if (!suffix().isEmpty() && digits.endsWith(suffix())) digits.chop(suffix().size());
    digits = digits.trimmed();
    bool ok = false;
    const qlonglong typed = digits.toLongLong(&ok);
    const qlonglong value = ok ? std::clamp<qlonglong>(typed, minimum(), maximum()) : minimum();
    input = prefix() + QString::number(value) + suffix();
}

}  // namespace talvane
