// The program's fonts. The windows ask for "宋体" 9 pt, the face they were
// designed with; fontconfig knows no such name and would answer a Latin
// face, so the installed CJK faces stand in for it.
//
// UI thread; after the QApplication exists.
#pragma once

#include <QFont>

namespace talvane {

// Makes "宋体" resolve to "AR PL SungtiL GB", then "WenQuanYi Micro Hei".
// Registers once; later calls do nothing.
void InstallFontSubstitutions();

// "宋体" at the given size, substitutions installed.
QFont SongFont(int pointSize = 9);

}  // namespace talvane
