#include "app/main_window/TRecordHints.h"

#include "app/main_window/TFrmMain.h"
#include "app/main_window/TPictureControl.h"

namespace talvane {
namespace {

// A hint per channel changes a few times a minute; far more than a burst.
constexpr size_t QueuedEvents = 256;

}  // namespace

TRecordHints::TRecordHints(TFrmMain& window, TEventBus& bus) : Window(window) {
    Events = bus.Subscribe(QueuedEvents, [this] {
        if (DrainPending.exchange(true)) return;
        QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
    });
}

TRecordHints::~TRecordHints() { Events.reset(); }

void TRecordHints::Drain() {
    DrainPending.store(false);
    while (const auto event = Events->Queue().TryPop()) Apply(*event);
}

void TRecordHints::Apply(const TRecorderEvent& event) {
    if (event.Channel < 0 || event.Channel >= MaxChannels) return;
    TPictureControl* indicator = Window.RecordIndicator[static_cast<size_t>(event.Channel)];
    if (!indicator) return;
    const QString channel = QStringLiteral("通道 %1 ").arg(event.Channel + 1);
    switch (event.Kind) {
        case TEventKind::RecordingStarted:
        case TEventKind::FileSwitched:
        case TEventKind::DriveRoomAgain:
            indicator->setToolTip(channel + QStringLiteral("录像 ") + QString::fromStdString(event.File));
            break;
        case TEventKind::NoDriveWithRoom:
            indicator->setToolTip(channel + QStringLiteral("录像 无文件"));
            break;
        case TEventKind::RecordingStopped:
            indicator->setToolTip(channel + QStringLiteral("空闲"));
            break;
        default:
            break;
    }
}

}  // namespace talvane
