// Temporary disks for a test: a fresh folder under /tmp whose sub-folders
// stand in for drive letters ("D" -> <root>/D). The map is installed as the
// program's current drive map for the fixture's life; the destructor puts
// the previous map back, drops every free-space override and hook, and
// removes the whole tree (read-only entries included).
#pragma once

#include <cstdint>
#include <string>

#include "platform/DriveMap.h"

namespace talvane::test {

class TTempDrives {
public:
    // Maps every letter of `letters`, creating its folder.
    explicit TTempDrives(const std::string& letters = "D");
    ~TTempDrives();
    TTempDrives(const TTempDrives&) = delete;
    TTempDrives& operator=(const TTempDrives&) = delete;

    // The temporary folder (no trailing '/').
    const std::string& Root() const { return RootFolder; }
    // <root>/<upper-case letter>, mapped or not.
    std::string Folder(char letter) const;

    // Maps one more letter; its folder is created unless createFolder is
    // false (a drive that is configured but not mounted).
    void Map(char letter, bool createFolder = true);
    // Removes a letter from the map (its folder stays).
    void Unmap(char letter);

    // Free space of a letter as the helpers will see it; -1 = query fails.
    void SetFreeMB(char letter, int64_t megabytes);

    // The host path of a Windows-form path under the current map ("" when
    // it has none).
    std::string Host(const std::string& windowsPath) const;
    // Creates a file with `bytes`, making missing parent folders.
    void WriteFile(const std::string& windowsPath, const std::string& bytes = "x") const;
    std::string ReadFile(const std::string& windowsPath) const;
    void MakeFolder(const std::string& windowsPath) const;
    bool Exists(const std::string& windowsPath) const;

private:
    void Install();

    std::string RootFolder;
    TDriveMap Map_;
    TDriveMap Previous;
};

}  // namespace talvane::test
