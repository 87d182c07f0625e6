/*
 * A dialog that gathers a channel, a time range and a target file, then runs ExportRange on a
 * std::jthread. Start copies the fields into a request and hands it and the library to the worker.
 * The worker's progress and final result reach the widgets only through queued calls on the
 * dialog's thread. Busy is set by Start and cleared only by that final queued call. While Busy is
 * set, the Start button is disabled and Cancel stops the worker instead of closing the dialog.
 */
#include "player/window/TExportDialog.h"

#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include "ui/FileDialogFit.h"

namespace talvane::player {

TExportDialog::TExportDialog(std::shared_ptr<const TRecordingLibrary> library, int channel, int64_t aroundMs,
                             QWidget* parent)
    : QDialog(parent), Library(std::move(library)) {
    // Lets TExportStatus travel through queued connections, as Finished may.
    qRegisterMetaType<talvane::player::TExportStatus>("talvane::player::TExportStatus");
    setWindowTitle(QStringLiteral("导出录像"));
    auto* form = new QFormLayout(this);
    ChannelBox = new QSpinBox(this);
    ChannelBox->setRange(1, MaxChannels);
    // A channel of 0 or less starts the box at 1; the preset range is the one minute that follows
    // aroundMs.
    ChannelBox->setValue(std::max(1, channel));
    form->addRow(QStringLiteral("通道"), ChannelBox);
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    FromEdit = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(aroundMs), this);
    FromEdit->setDisplayFormat(format);
    form->addRow(QStringLiteral("开始时间"), FromEdit);
    ToEdit = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(aroundMs + 60000), this);
    ToEdit->setDisplayFormat(format);
    form->addRow(QStringLiteral("结束时间"), ToEdit);
    auto* targetRow = new QHBoxLayout;
    TargetEdit = new QLineEdit(this);
    auto* browse = new QPushButton(QStringLiteral("浏览…"), this);
    targetRow->addWidget(TargetEdit, 1);
    targetRow->addWidget(browse);
    form->addRow(QStringLiteral("导出到"), targetRow);
    Progress = new QProgressBar(this);
    // Progress is counted in thousandths of the export.
    Progress->setRange(0, 1000);
    form->addRow(Progress);
    Result = new QLabel(this);
    Result->setWordWrap(true);
    // File names are shown as they are (no markup read into them).
    Result->setTextFormat(Qt::PlainText);
    form->addRow(Result);
    auto* buttons = new QHBoxLayout;
    StartButton = new QPushButton(QStringLiteral("开始"), this);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addStretch(1);
    buttons->addWidget(StartButton);
    buttons->addWidget(cancel);
    form->addRow(buttons);

    connect(browse, &QPushButton::clicked, this, [this] {
        // Qt's own picker (in Chinese by Qt's catalogue), as the recorder's.
        QFileDialog picker(this, QStringLiteral("导出到"), TargetEdit->text(), QStringLiteral("MPEG 文件 (*.MPG *.mpg)"));
        picker.setAcceptMode(QFileDialog::AcceptSave);
        picker.setOption(QFileDialog::DontUseNativeDialog);
        picker.setOption(QFileDialog::DontConfirmOverwrite);
        FitFileDialog(picker);
        if (picker.exec() == QDialog::Accepted && !picker.selectedFiles().isEmpty())
            TargetEdit->setText(picker.selectedFiles().first());
    });
    connect(StartButton, &QPushButton::clicked, this, &TExportDialog::Start);
    // A message about the last attempt goes once the choice is changed.
    for (QLineEdit* edit : {TargetEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] {
            // While an export runs, its progress message stays in place.
            if (!Busy) Result->clear();
        });
    for (QDateTimeEdit* edit : {FromEdit, ToEdit})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] {
            if (!Busy) Result->clear();
        });
    connect(ChannelBox, &QSpinBox::valueChanged, this, [this] {
        if (!Busy) Result->clear();
    });
    connect(cancel, &QPushButton::clicked, this, &TExportDialog::reject);
}

TExportDialog::~TExportDialog() {
    // The worker captures this and posts to it, so it is stopped and joined before any widget is
    // destroyed.
    Worker.request_stop();
    if (Worker.joinable()) Worker.join();
}

void TExportDialog::Start() {
    if (Busy || !Library) return;
    // Busy is false here, so any earlier worker has already posted its result and is ending;
    // joining it makes room for the new thread.
    if (Worker.joinable()) Worker.join();
    TExportRequest request;
    request.Channel = ChannelBox->value();
    // Whole seconds, as shown.
    request.FromMs = FromEdit->dateTime().toSecsSinceEpoch() * 1000;
    request.ToMs = ToEdit->dateTime().toSecsSinceEpoch() * 1000;
    request.TargetPath = TargetEdit->text().toStdString();
    if (request.TargetPath.empty()) {
        Result->setText(QStringLiteral("请选择导出的文件。"));
        return;
    }
    Busy = true;
    StartButton->setEnabled(false);
    Progress->setValue(0);
    Result->setText(QStringLiteral("正在导出……"));
    // The copied library pointer keeps the library alive for the whole export.
    Worker = std::jthread([this, request, library = Library](std::stop_token stop) {
        int shown = -1;
        const TExportResult result = ExportRange(
            *library, request,
            [this, &shown](uint64_t done, uint64_t total) {
                // Thousandths done: 3 of 7 units gives 428, and a zero total shows 0. Only a
                // changed value is posted, so at most 1001 updates reach the UI.
                const int value = total ? int(done * 1000 / total) : 0;
                if (value == shown) return;
                shown = value;
                QMetaObject::invokeMethod(this, [this, value] { Progress->setValue(value); }, Qt::QueuedConnection);
            },
            stop);
        // The message and status are copied out, so the queued call holds only values and not the
        // result.
        const QString text = QString::fromStdString(result.Message);
        const TExportStatus status = result.Status;
        QMetaObject::invokeMethod(
            this,
            [this, text, status] {
                Busy = false;
                StartButton->setEnabled(true);
                Result->setText(text);
                // Full only when the file is there; cancelled or failed: no
                // file, nothing done.
                Progress->setValue(status == TExportStatus::Done || status == TExportStatus::Incomplete ? 1000 : 0);
                emit Finished(status);
            },
            Qt::QueuedConnection);
    });
}

void TExportDialog::reject() {
    // The dialog stays open; the worker's final queued call clears Busy, and after that Cancel
    // closes the dialog.
    if (Busy) {
        // Cancel: the worker stops between packs and removes its file.
        Worker.request_stop();
        return;
    }
    QDialog::reject();
}

}  // namespace talvane::player
