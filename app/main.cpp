// Program entry. Replaced by the window and headless start-up as they land.
#include <cstdio>

#include "capture/TTmSdk.h"
#include "platform/ProgramFolder.h"

int main() {
    talvane::TTmSdk sdk;
    const bool loaded = sdk.LoadSdk();
    std::printf("Talvane: program folder %s, board library %s (%d entry points)\n",
                talvane::ProgramFolder().c_str(), loaded ? sdk.LoadedPath().c_str() : "not found",
                sdk.BoundCount());
    return 0;
}
