// Shows the program's message boxes with QMessageBox.
#pragma once

namespace talvane {

// Installs the Qt message box as the handler of PlatformMessageBox. Call on
// the UI thread after QApplication exists. A message from another thread is
// shown on the UI thread and the caller waits for the answer.
void InstallQtMessageBox();

}  // namespace talvane
