#include "ui/TByteLimitEdit.h"

#include <QValidator>
#include <algorithm>

#include "platform/TextEncoding.h"

namespace talvane {

// QLineEdit asks its validator after every change, with the changed text,
// and applies a text the validator rewrote; setText is validated too, which
// is why the program's own texts pass through Unlimited.
class TByteLimitEdit::TValidator : public QValidator {
public:
    explicit TValidator(TByteLimitEdit* edit) : QValidator(edit), Edit(edit) {}

    State validate(QString& input, int& pos) const override {
        if (Edit->Unlimited) return Acceptable;
        int cursor = pos;
        const std::optional<QString> fitted = Fit(Edit->Accepted, input, Edit->Limit, cursor);
        if (!fitted) return Invalid;
        input = *fitted;
        pos = cursor;
        return Acceptable;
    }

private:
    TByteLimitEdit* Edit;
};

TByteLimitEdit::TByteLimitEdit(int limitBytes, QWidget* parent)
    : QLineEdit(parent), Limit(limitBytes) {
    setValidator(new TValidator(this));
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { Accepted = text; });
}

void TByteLimitEdit::SetText(const QString& text) {
    Unlimited = true;
    setText(text);
    Unlimited = false;
    Accepted = text;
}

int TByteLimitEdit::ByteLength(const QString& text) {
    return static_cast<int>(Gb18030ByteLength(text.toStdString()));
}

std::optional<QString> TByteLimitEdit::Fit(const QString& before, const QString& after,
                                           int limitBytes, int& cursor) {
    const int allowed = std::max(limitBytes, ByteLength(before));
    if (ByteLength(after) <= allowed) return after;

    // What the edit inserted lies between the part it shares with the old
    // text at the front and the part it shares at the back.
    const qsizetype common = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < common && before[head] == after[head]) ++head;
    qsizetype tail = 0;
    while (tail < common - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    // Never split a surrogate pair at either end of the insertion.
    if (head > 0 && after[head - 1].isHighSurrogate()) --head;
    if (tail > 0 && after[after.size() - tail].isLowSurrogate()) --tail;

    const QString front = after.left(head);
    const QString back = after.right(tail);
    QString inserted = after.mid(head, after.size() - head - tail);
    const int kept = ByteLength(front) + ByteLength(back);
    while (!inserted.isEmpty() && kept + ByteLength(inserted) > allowed)
        inserted.chop(inserted.size() >= 2 && inserted.back().isLowSurrogate() ? 2 : 1);
    if (kept + ByteLength(inserted) > allowed) return std::nullopt;
    cursor = static_cast<int>(front.size() + inserted.size());
    return front + inserted + back;
}

}  // namespace talvane
