/*
 * Sets up a throwaway folder under /tmp whose per-letter sub-folders act as drives, and installs
 * them as the program's current drive map. The constructor saves the map that was in force before
 * creating anything. Every later change to the fixture's own map (Map, Unmap) is installed at
 * once. The file helpers turn Windows-form paths into host paths through HostPath, so they only
 * reach letters that are currently mapped. The destructor undoes the space overrides, the map and
 * the identity memory before deleting the tree.
 */
#include "support/TTempDrives.h"

#include "platform/DriveIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace talvane::test {
namespace fs = std::filesystem;

// Previous is read in the initialiser list, before any Install, so the destructor restores the map
// that was current before this fixture existed.
TTempDrives::TTempDrives(const std::string& letters) : Previous(CurrentDriveMap()) {
    std::string pattern = "/tmp/talvane-drives-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a writable
    // std::string.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    RootFolder = pattern;
    // Which folders were drives is remembered inside the fixture, not
    // beside the test program from one run to the next.
    SetDriveIdentityMemory(RootFolder + "/DriveIdentity.txt");
    for (const char letter : letters) Map(letter, true);
    // Installs even when `letters` is empty, so an empty map still replaces the previous one.
    Install();
}

TTempDrives::~TTempDrives() {
    SetDriveSpaceHook({});
    ClearDriveSpaceOverrides();
    SetDriveMap(Previous);
    SetDriveIdentityMemory("");
    std::error_code error;
    // Read-only folders are made writable first so that a test running
    // without root rights still cleans up after itself.
    for (auto it = fs::recursive_directory_iterator(RootFolder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Symlinks are skipped so that chmod never follows a link out of the tree.
        if (it->is_directory(error) && !it->is_symlink(error))
            ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(RootFolder, error);
}

std::string TTempDrives::Folder(char letter) const {
    return RootFolder + "/" + std::string(1, DriveLetter(letter));
}

void TTempDrives::Map(char letter, bool createFolder) {
    if (createFolder) fs::create_directories(Folder(letter));
    // The letter is mapped even when no folder was created, so the drive exists in the map but not
    // on disk.
    Map_.Set(letter, Folder(letter));
    Install();
}

void TTempDrives::Unmap(char letter) {
    TDriveMap map;
    // The map is rebuilt from every other letter from A to Z, so removing a letter that was never
    // mapped leaves the map unchanged.
    for (char l = 'A'; l <= 'Z'; ++l) {
        if (l != DriveLetter(letter)) {
            if (const auto folder = Map_.Folder(l)) map.Set(l, *folder);
        }
    }
    Map_ = map;
    Install();
}

void TTempDrives::Install() {
    // Nothing is installed until the root folder has been set.
    if (!RootFolder.empty()) SetDriveMap(Map_);
}

void TTempDrives::SetFreeMB(char letter, int64_t megabytes) {
    // Any negative value, not only -1, clears the letter's override with nullopt.
    if (megabytes < 0) {
        SetDriveSpaceOverride(letter, std::nullopt);
    } else {
        SetDriveFreeMBOverride(letter, megabytes);
    }
}

std::string TTempDrives::Host(const std::string& windowsPath) const {
    // A path with no mapping becomes "", so the file helpers then work on an empty path.
    return HostPath(windowsPath).value_or("");
}

void TTempDrives::WriteFile(const std::string& windowsPath, const std::string& bytes) const {
    const fs::path path(Host(windowsPath));
    fs::create_directories(path.parent_path());
    // trunc replaces any earlier contents rather than appending to them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string TTempDrives::ReadFile(const std::string& windowsPath) const {
    std::ifstream in(Host(windowsPath), std::ios::binary);
    // A missing file gives an empty string, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void TTempDrives::MakeFolder(const std::string& windowsPath) const {
    fs::create_directories(Host(windowsPath));
}

bool TTempDrives::Exists(const std::string& windowsPath) const {
    std::error_code error;
    // symlink_status counts a dangling link as existing, and any error makes the answer false.
    return fs::symlink_status(Host(windowsPath), error).type() != fs::file_type::not_found &&
           !error;
}

}  // namespace talvane::test
