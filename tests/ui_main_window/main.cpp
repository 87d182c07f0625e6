// The main window needs a QApplication; offscreen unless told otherwise.
#include <QApplication>
#include <gtest/gtest.h>

#if __has_include("platform/qt/Fonts.h")
#include "platform/qt/Fonts.h"
#define TALVANE_HAS_FONTS 1
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
#ifdef TALVANE_HAS_FONTS
    talvane::InstallFontSubstitutions();
#endif
    return RUN_ALL_TESTS();
}
