/*
 * Shows a channel table error as an error box with caption 错误 and one Ok button.
 */
#include "app/headless/THeadlessPort.h"

#include "platform/MessageBox.h"

namespace talvane {

void THeadlessPort::ShowError(const std::string& text) {
    PlatformMessageBox({text, "错误", TMessageIcon::Error, TMessageButtons::Ok});
}

}  // namespace talvane
