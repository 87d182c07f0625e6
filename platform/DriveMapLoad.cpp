#include "platform/DriveMap.h"

namespace talvane {

void LoadDriveMap() {}

}  // namespace talvane
