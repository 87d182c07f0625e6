// A line edit whose typed text is limited to a number of GB18030 bytes (an
// ASCII character counts one, a Chinese character two), the way the channel
// name was limited in the code page of the original configuration files.
//
// Only the user's edits are limited (typing, pasting, dropping, input
// methods): a longer text put in by the program with SetText (a name read
// from the file) is shown and kept whole. The user may shorten such a text,
// but no edit makes a text longer than the limit or than it was before the
// edit, whichever is more. An insertion that does not fit is cut to the
// characters that do.
#pragma once

#include <QLineEdit>
#include <QString>
#include <optional>

namespace talvane {

class TByteLimitEdit : public QLineEdit {
    Q_OBJECT

public:
    TByteLimitEdit(int limitBytes, QWidget* parent = nullptr);

    // Shows `text` whole, whatever its length.
    void SetText(const QString& text);

    int LimitBytes() const { return Limit; }

    // GB18030 length of `text`.
    static int ByteLength(const QString& text);

    // The text an edit of `before` into `after` may leave: `after` when it
    // fits in max(limitBytes, length of before), else `after` with the
    // inserted characters cut from their end until it fits. `cursor` is
    // moved to the end of what was kept of the insertion. Nothing when even
    // the cut text does not fit.
    static std::optional<QString> Fit(const QString& before, const QString& after, int limitBytes,
                                      int& cursor);

private:
    class TValidator;

    int Limit;
    QString Accepted;     // the text before the edit being validated
    bool Unlimited = false;
};

}  // namespace talvane
