// The named bitmaps of the main window ("B_1_UP", "12_DOWN", "YT_9_1",
// "ALARM_COMM" ...), compiled into the program with the Qt resource system
// (resources/resources.qrc). Loaded once per name and shared afterwards.
//
// UI thread only (QPixmap).
#pragma once

#include <QPixmap>
#include <QString>

namespace talvane {

// The bitmap of that name; a null pixmap for an unknown name.
QPixmap NamedBitmap(const QString& name);

}  // namespace talvane
