// A numeric spin edit with a fixed range.
//
// A value put into it is clamped into the range. What the user types is
// taken as typed, past either end of the range too (typing 500 into a field
// of 1 to 400 shows 500, not 50), and clamped when the field loses the
// focus, when Enter is pressed and whenever the program reads Value(), so a
// value outside the range never reaches the configuration. A text that is no
// number reads as the minimum.
#pragma once

#include <QSpinBox>

namespace talvane {

class TSpinEdit : public QSpinBox {
    Q_OBJECT

public:
    TSpinEdit(int minimum, int maximum, QWidget* parent = nullptr);

    // The value typed in, clamped into the range (the text is updated).
    int Value();
    // Puts `value` into the field, clamped into the range.
    void SetValue(int value);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

private:
    // The typed number without the field's prefix and suffix.
    QString TypedDigits(const QString& input) const;
};

}  // namespace talvane
