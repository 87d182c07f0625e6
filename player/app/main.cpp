// BrennPlayer: finds and plays what the recorder wrote, and exports ranges.
// With --export it runs without a window (and without a display).
#include <QApplication>
#include <cstdio>

#include "player/app/CommandLine.h"
#include "player/app/ExportCommand.h"
#include "player/app/RunWindow.h"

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
    return talvane::player::RunWindow(argc, argv, line);
}
