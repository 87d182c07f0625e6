// Qt's own file dialog with nothing cut off.
#pragma once

class QFileDialog;

namespace talvane {

// Widens the dialog's list of places on the left ("计算机", the home
// folder, ...) to its longest entry each time the dialog is shown; Qt keeps
// it at a fixed narrow width and elides the rest ("Com..."). Call once on
// the UI thread after making `dialog`; the dialog owns what this installs.
void FitFileDialog(QFileDialog& dialog);

}  // namespace talvane
