#include "config/Helpers.h"

namespace talvane {

std::string DateText(int32_t) { return {}; }
std::string DateTextAt(int32_t, const std::tm&) { return {}; }
std::string PathWithSlash(const std::string& text) { return text; }
bool GetDriveSpace(char, uint64_t&, uint64_t&) { return false; }
int32_t DriveFreeMB(char) { return -1; }
bool DeleteTree(const std::string&, bool, bool) { return true; }

}  // namespace talvane
