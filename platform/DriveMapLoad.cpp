// Kept apart from DriveMap.cpp so that code using only the map does not
// pull in the INI layer.
#include "platform/DriveMap.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramFolder.h"

namespace talvane {

void LoadDriveMap() {
    const std::string& programFolder = ProgramFolder();
    const auto profile = TPrivateProfile::Load(programFolder + "Config.ini");

    TDriveMap map;
    for (const auto& key : profile.Keys("Drives")) {
        if (key.size() != 1 || DriveLetter(key[0]) == 0) continue;
        const auto value = profile.Read("Drives", key);
        if (!value || value->empty()) continue;
        map.Set(key[0], value->front() == '/' ? *value : programFolder + *value);
    }

    // A Config.ini that could not be read whole may name drives we did not
    // see: then no default D either, so recordings never land beside the
    // program while the user's disks wait (ConfigReadProblem tells why).
    if (map.Empty() && !profile.MayHideSection("Drives")) {
        // A fresh installation records at once into a folder beside the
        // program. Mapped folders are never created: a disk that is not
        // mounted must not turn into a folder on the system disk.
        map.SetOwnFolder('D', DefaultDriveFolder());
    }
    SetDriveMap(map);
    // A D that cannot be made is then simply not a fixed drive.
    (void)MakeOwnDriveFolder('D');
}

}  // namespace talvane
