// What the program sets on its QApplication before the first window.
#pragma once

class QApplication;

namespace talvane {

// Names the application "Talvane", gives every window the application icon
// and loads Qt's Chinese texts (platform/qt/Translations.h). Call once on
// the UI thread right after `app` is made.
//
// Only the application name is set, never a display name: with one, the
// X11 platform appends " — <display name>" to every caption, and the
// captions must read exactly as the windows set them ("提示", "警告",
// "系统设置 (通道: 1)").
void SetUpApplication(QApplication& app);

}  // namespace talvane
