/*
 * Keeps the full path in FullPath and draws a middle-elided copy that fits the label, recomputed
 * by SetPath, every resize and every font change, while the tooltip holds the whole path last set.
 */
#include "ui/TPathLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace talvane {

TPathLabel::TPathLabel(QWidget* parent) : QLabel(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void TPathLabel::SetPath(const QString& path) {
    FullPath = path;
    setToolTip(path);
    ShowElided();
}

QSize TPathLabel::minimumSizeHint() const {
    const QSize base = QLabel::minimumSizeHint();
    return {frameWidth() * 2 + fontMetrics().horizontalAdvance(QStringLiteral("…")) + 8,
            base.height()};
}

QSize TPathLabel::sizeHint() const {
    return {QLabel::sizeHint().width(), QLabel::minimumSizeHint().height()};
}

void TPathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    ShowElided();
}

void TPathLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) ShowElided();
}

void TPathLabel::ShowElided() {
    // Room is the contents width less margin and indent on both sides and 4 spare pixels, floored
    // at zero; elidedText then shortens the path in the middle to fit it.
    const int room = contentsRect().width() - 2 * margin() - 2 * qMax(indent(), 0) - 4;
    setText(fontMetrics().elidedText(FullPath, Qt::ElideMiddle, qMax(room, 0)));
}

}  // namespace talvane
