// The export of a time range of one channel from the window: channel, from,
// to and the file to write; the export (player/export) runs on a worker
// thread with a progress bar and a cancel button, and a cancelled or failed
// export leaves no file.
//
// UI thread; the worker is stopped and joined when the dialog goes.
#pragma once

#include <QDialog>
#include <memory>
#include <thread>

#include "player/export/ExportRange.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace talvane::player {

class TExportDialog : public QDialog {
    Q_OBJECT
public:
    TExportDialog(std::shared_ptr<const TRecordingLibrary> library, int channel, int64_t aroundMs,
                  QWidget* parent = nullptr);
    ~TExportDialog() override;

    // Starts the export with the fields as they are (the 开始 button).
    void Start();
    bool Running() const { return Busy; }

    QSpinBox* ChannelBox = nullptr;
    QDateTimeEdit* FromEdit = nullptr;
    QDateTimeEdit* ToEdit = nullptr;
    QLineEdit* TargetEdit = nullptr;

    // Cancel: stops a running export (its file is removed), else closes.
    void reject() override;

signals:
    void Finished(talvane::player::TExportStatus status);

private:
    std::shared_ptr<const TRecordingLibrary> Library;
    QProgressBar* Progress = nullptr;
    QLabel* Result = nullptr;
    QPushButton* StartButton = nullptr;
    bool Busy = false;
    std::jthread Worker;  // last
};

}  // namespace talvane::player
