// The player's window needs a QApplication; offscreen unless told otherwise.
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/qt/Fonts.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    talvane::InstallFontSubstitutions();
    return RUN_ALL_TESTS();
}
