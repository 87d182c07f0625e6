// What closing the player's window costs while the index is read: the
// library loader (the window's scan worker) is started on the mapped drives
// (Config.ini beside the program), left to work for a while, and destroyed,
// as the window does when it closes; prints how long the destruction took
// (its stop request reaching the scan, and the join).
//
//   bench_player_loader_stop [ms of scanning before the close, default 1000]
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/DriveMap.h"
#include "player/window/TLibraryLoader.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int waitMs = argc > 1 ? std::atoi(argv[1]) : 1000;
    talvane::LoadDriveMap();
    auto loader = std::make_unique<talvane::player::TLibraryLoader>();
    loader->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    const auto start = std::chrono::steady_clock::now();
    loader.reset();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("closed after %d ms of scanning: the scan stopped and joined in %.1f ms\n", waitMs, ms);
}
