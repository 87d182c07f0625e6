// A numeric spin edit with a fixed range.
//
// A value put into it is clamped into the range. What the user types is
// clamped too: when the field loses the focus, when Enter is pressed and
// whenever the program reads Value(), so a value typed below the minimum
// never reaches the configuration. A text that is no number reads as the
// minimum.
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
    void fixup(QString& input) const override;
};

}  // namespace talvane
