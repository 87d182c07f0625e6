// BrennPlayer: finds and plays what the recorder wrote, and exports ranges.
// With --export it runs without a window (and without a display).
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "player/app/CommandLine.h"
#include "player/app/ExportCommand.h"
#include "player/app/ListCommand.h"
#include "player/app/RunWindow.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

int main(int argc, char** argv) {
    const talvane::player::TCommandLine line = talvane::player::ParseCommandLine(argc, argv);
    if (line.Help) {
        std::fputs(talvane::player::UsageText(), stdout);
        return 0;
    }
    if (!line.Error.empty()) {
        std::fprintf(stderr, "错误：%s\n\n%s", line.Error.c_str(), talvane::player::UsageText());
        return 2;
    }
    if (line.Export) return talvane::player::RunExportCommand(line);
    if (line.List) return talvane::player::RunListCommand(line);
    // Without a display Qt would end the program with its own message.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "错误：没有显示器，无法打开播放窗口；导出录像可用 --export（见 --help）。\n");
        return 1;
    }
    return talvane::player::RunWindow(argc, argv, line);
}
