// The settings dialog tests run offscreen in one QApplication, with the
// program folder (and so Config.ini) in a fresh temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ProgramFolder.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);

    std::string folder = (std::filesystem::temp_directory_path() / "talvane-ui-settings-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 2;
    talvane::SetProgramFolder(folder + "/");

    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
