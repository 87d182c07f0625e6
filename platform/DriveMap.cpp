#include "platform/DriveMap.h"

namespace talvane {

bool TDriveMap::Set(char, const std::string&) { return false; }
void TDriveMap::Clear() { Folders.clear(); }
std::optional<std::string> TDriveMap::Folder(char) const { return std::nullopt; }
std::optional<std::string> TDriveMap::HostPath(const std::string&) const { return std::nullopt; }
std::optional<std::string> TDriveMap::DrivePath(const std::string&) const { return std::nullopt; }
bool TDriveMap::IsFixedDrive(char) const { return false; }
char DriveLetter(char) { return 0; }
void SetDriveMap(const TDriveMap&) {}
TDriveMap CurrentDriveMap() { return {}; }
std::optional<std::string> HostPath(const std::string&) { return std::nullopt; }
std::optional<std::string> DrivePath(const std::string&) { return std::nullopt; }
bool IsFixedDrive(char) { return false; }
std::optional<TDriveSpace> QueryDriveSpace(char) { return std::nullopt; }
void SetDriveSpaceOverride(char, std::optional<TDriveSpace>) {}
void SetDriveFreeMBOverride(char, int64_t) {}
void ClearDriveSpaceOverride(char) {}
void ClearDriveSpaceOverrides() {}
void SetDriveSpaceHook(TDriveSpaceHook) {}

}  // namespace talvane
