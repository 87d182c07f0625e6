// A label that shows a file or folder path.
//
// The path is kept whole; what is drawn is the path shortened in the middle
// ("D:\录像\…\报警.wav") when it is wider than the label, and the tooltip
// shows it in full, so a long path never spills over its neighbours.
#pragma once

#include <QLabel>
#include <QString>

namespace talvane {

class TPathLabel : public QLabel {
    Q_OBJECT

public:
    explicit TPathLabel(QWidget* parent = nullptr);

    const QString& Path() const { return FullPath; }
    void SetPath(const QString& path);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowElided();

    QString FullPath;
};

}  // namespace talvane
