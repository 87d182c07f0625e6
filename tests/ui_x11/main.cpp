// The window tests that only the window system can show: each run starts
// its own X server (Xvfb, 1024 x 768, the screen the console is made for)
// and runs one QApplication on it through Qt's X11 platform, set up as the
// program sets it up.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TXvfbServer.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/Fonts.h"
#include "ui/ApplicationSetup.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no server.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    talvane::test::TXvfbServer server(1024, 768);
    if (server.Display().empty()) {
        std::fprintf(stderr, "ui_x11: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");

    std::string folder = (std::filesystem::temp_directory_path() / "talvane-ui-x11-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 2;
    talvane::SetProgramFolder(folder + "/");

    int result = 0;
    {
        QApplication app(argc, argv);
        talvane::SetUpApplication(app);
        talvane::InstallFontSubstitutions();
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
