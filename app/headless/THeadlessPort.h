// The window side of the channel table when there is no window.
#pragma once

#include <atomic>

#include "app/channel_table/TWindowPort.h"

namespace talvane {

class THeadlessPort final : public TWindowPort {
public:
    void SetRecordIndicator(int, int) override {}
    void EnableRecordIndicator(int) override {}
    // Nothing to repaint; the status lines read the flags themselves.
    void RequestRepaint() override {}
    // The same text the window shows, on standard error.
    void ShowError(const std::string& text) override;
    // There is no pane to draw into: no preview is started.
    void StartChannelPreview(int) override {}
    void StopAllPreviews() override {}
    void SetChkDSPTimerEnabled(bool enabled) override { WatchdogEnabled = enabled; }

    std::atomic<bool> WatchdogEnabled{false};
};

}  // namespace talvane
