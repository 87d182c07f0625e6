// The artwork compiled into the program (resources/resources.qrc): the
// background ":/background.jpg" and the named bitmaps (":/B_1_UP" ...).
//
// The resources live in the static library talvane_ui, and the linker drops
// their registration unless something refers to it: call InitResources()
// once (UI thread, after the QApplication exists) before loading any of
// them. Later calls do nothing.
#pragma once

namespace talvane {

void InitResources();

}  // namespace talvane
