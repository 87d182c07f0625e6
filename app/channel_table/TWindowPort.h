// What the channel table asks of the window. The Qt main window implements
// it; headless mode and tests use their own. Every member is called on the
// UI thread, except RequestRepaint, which board threads call and which must
// only queue the repaint.
#pragma once

#include <string>

namespace talvane {

class TWindowPort {
public:
    virtual ~TWindowPort() = default;

    // The small per-channel picture: 1 recording, 0 not.
    virtual void SetRecordIndicator(int channel, int state) = 0;
    // Enables the channel's record indicator (start-up, opened channels
    // only); a disabled indicator ignores clicks.
    virtual void EnableRecordIndicator(int channel) = 0;
    // Asks the pane window to repaint (overlays). Any thread; never blocks.
    virtual void RequestRepaint() = 0;
    // Modal error box, caption "错误"; returns when the user closed it.
    virtual void ShowError(const std::string& text) = 0;
    // Starts channel's live preview in its pane (stores PreviewRect).
    virtual void StartChannelPreview(int channel) = 0;
    // MP4Sys_StopVideoPreview for every opened channel, in order.
    virtual void StopAllPreviews() = 0;
    // The 30-second watchdog timer's enabled state.
    virtual void SetChkDSPTimerEnabled(bool enabled) = 0;
};

}  // namespace talvane
