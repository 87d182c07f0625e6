// Talvane's application icon, drawn by the artwork generator in several
// sizes (":/APP_ICON_16" ... ":/APP_ICON_64"). Used by every window's
// caption bar and task entry, and by the about box. Call on the UI thread
// after the QApplication exists; a null icon only when the artwork is
// missing from the build.
#pragma once

#include <QIcon>

namespace talvane {

QIcon ApplicationIcon();

}  // namespace talvane
