#include "ui/TSpinEdit.h"

#include <QRegularExpression>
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

QString TSpinEdit::TypedDigits(const QString& input) const {
    QString digits = input;
    if (!prefix().isEmpty() && digits.startsWith(prefix())) digits.remove(0, prefix().size());
    if (!suffix().isEmpty() && digits.endsWith(suffix())) digits.chop(suffix().size());
    return digits.trimmed();
}

// QSpinBox refuses a key that would take the number past the maximum, so the
// user's 500 silently became 50. A number out of range is let through as
// unfinished input instead; fixup clamps it once the typing is over.
QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Invalid) return state;
    const QString digits = TypedDigits(input);
    // Beyond 18 digits the number no longer fits the clamp's arithmetic.
    static const QRegularExpression Number(QStringLiteral("^-?[0-9]{1,18}$"));
    if (!Number.match(digits).hasMatch()) return state;
    if (digits.startsWith(QLatin1Char('-')) && minimum() >= 0) return state;
    return QValidator::Intermediate;
}

// QSpinBox would throw away a typed value outside the range and go back to
// the previous one; here it is clamped instead, and no number means the
// minimum.
void TSpinEdit::fixup(QString& input) const {
    const QString digits = TypedDigits(input);
    bool ok = false;
    const qlonglong typed = digits.toLongLong(&ok);
    const qlonglong value = ok ? std::clamp<qlonglong>(typed, minimum(), maximum()) : minimum();
    input = prefix() + QString::number(value) + suffix();
}

}  // namespace talvane
