/*
 * Keeps each channel's record indicator hint in step with the recorder's events, and warns about
 * missing drives. The bus calls the wake on whatever thread publishes, so the wake only sets
 * DrainPending and posts one queued Drain to this object's thread. Drain pops every queued event
 * and passes it to Apply. Apply either changes a tooltip on Window.RecordIndicator or hands the
 * event to TellDriveMissing. Events that arrive while a drain is already pending are picked up by
 * that same drain.
 */
#include "app/main_window/TRecordHints.h"

#include "app/main_window/TFrmMain.h"
#include "app/main_window/TPictureControl.h"
#include "events/EventText.h"

#include <QMessageBox>

namespace talvane {
namespace {

// A hint per channel changes a few times a minute; far more than a burst.
constexpr size_t QueuedEvents = 256;

}  // namespace

TRecordHints::TRecordHints(TFrmMain& window, TEventBus& bus) : Window(window) {
    // The exchange makes a burst cost one posted call. Only the wake that flips DrainPending from
    // false to true posts a drain; later wakes see true and return until Drain clears it.
    Events = bus.Subscribe(QueuedEvents, [this] {
        if (DrainPending.exchange(true)) return;
        QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
    });
}

TRecordHints::~TRecordHints() { Events.reset(); }

void TRecordHints::Drain() {
    // The flag is cleared before popping, not after. An event pushed while the loop runs then
    // posts a new drain instead of waiting for some later wake.
    DrainPending.store(false);
    while (const auto event = Events->Queue().TryPop()) Apply(*event);
}

void TRecordHints::Apply(const TRecorderEvent& event) {
    if (event.Kind == TEventKind::DriveMissing) {
        TellDriveMissing(event);
        return;
    }
    // The channel is checked before indexing RecordIndicator. An event outside 0..MaxChannels-1,
    // such as one with channel -1, changes no hint.
    if (event.Channel < 0 || event.Channel >= MaxChannels) return;
    TPictureControl* indicator = Window.RecordIndicator[static_cast<size_t>(event.Channel)];
    if (!indicator) return;
    // Channels are shown counted from 1: event channel 0 yields a hint that names channel 1.
    const QString channel = QStringLiteral("通道 %1 ").arg(event.Channel + 1);
    switch (event.Kind) {
        case TEventKind::RecordingStarted:
            // Started without a file: the event of the cause follows.
            if (!event.File.empty())
                indicator->setToolTip(channel + QStringLiteral("录像 ") + QString::fromStdString(event.File));
            break;
        case TEventKind::FileSwitched:
        case TEventKind::DriveRoomAgain:
        case TEventKind::RecordingResumed:
            indicator->setToolTip(channel + QStringLiteral("录像 ") + QString::fromStdString(event.File));
            break;
        case TEventKind::NoDriveWithRoom:
        case TEventKind::NoRecordingDrive:
        case TEventKind::FileCreateFailed:
            // The reason, when present, follows the kind's text after a separator; an empty Reason
            // leaves the kind's text alone.
            indicator->setToolTip(channel + QStringLiteral("录像 无文件：") + EventKindText(event.Kind) +
                                  (event.Reason.empty() ? QString() : "：" + QString::fromStdString(event.Reason)));
            break;
        case TEventKind::RecordingStopped:
            indicator->setToolTip(channel + QStringLiteral("空闲"));
            break;
        default:
            break;
    }
}

void TRecordHints::TellDriveMissing(const TRecorderEvent& event) {
    // Not modal: recording goes on on the other drives meanwhile, and a
    // nested event loop is no place to wait for a click.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("警告"),
                                QStringLiteral("%1 盘（%2）的磁盘不在：未挂载或已移除。该盘不录像，录像使用范围内的下一个磁盘。")
                                    .arg(QChar(event.Drive), QString::fromStdString(event.File)),
                                QMessageBox::Ok, &Window);
    // Qt deletes the box when it is closed, and it is parented to the window so it stays above it;
    // show returns at once.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

}  // namespace talvane
