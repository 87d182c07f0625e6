#include "player/app/RunWindow.h"

#include <QApplication>

namespace talvane::player {

int RunWindow(int argc, char** argv, const TCommandLine& line) {
    (void)line;
    QApplication app(argc, argv);
    return 0;
}

}  // namespace talvane::player
