#include "platform/DriveIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "platform/ProgramFolder.h"

namespace talvane {
namespace {

struct TMemory {
    std::mutex Lock;
    std::string Path;  // empty: the default beside the program
    bool Loaded = false;
    std::map<std::string, std::string> IdOfFolder;
};

// Never destroyed: a cleanup worker may still ask at exit.
TMemory& Memory() {
    static auto* memory = new TMemory;
    return *memory;
}

std::string MemoryPath(const TMemory& memory) {
    return memory.Path.empty() ? ProgramFolder() + "DriveIdentity.txt" : memory.Path;
}

// Lines "<id> <folder>"; the folder may hold blanks, the id does not.
void LoadMemory(TMemory& memory) {
    if (memory.Loaded) return;
    memory.Loaded = true;
    std::ifstream in(MemoryPath(memory));
    std::string line;
    while (std::getline(in, line)) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size()) continue;
        memory.IdOfFolder.emplace(line.substr(blank + 1), line.substr(0, blank));
    }
}

// Written whole (temporary file, fsync, rename): a crash leaves the old list
// or the new one, never half of it.
void SaveMemory(const TMemory& memory) {
    const std::string path = MemoryPath(memory);
    const std::string temporary = path + ".tmp";
    std::string text;
    for (const auto& [folder, id] : memory.IdOfFolder) text += id + " " + folder + "\n";
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fsync(file) == 0;
    close(file);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) (void)unlink(temporary.c_str());
}

std::string IdentityPath(const std::string& folder) {
    return (folder == "/" ? folder : folder + "/") + DriveIdentityFileName;
}

std::optional<std::string> ReadIdentity(const std::string& folder) {
    std::ifstream in(IdentityPath(folder));
    std::string id;
    if (!in || !std::getline(in, id) || id.empty() || id.find(' ') != std::string::npos)
        return std::nullopt;
    return id;
}

std::string NewId() {
    std::random_device random;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

// Created new (never over an existing one) and synced, so the id is on
// the disk before the first recording is.
bool WriteIdentity(const std::string& folder, const std::string& id) {
    const std::string path = IdentityPath(folder);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) return false;
    const std::string line = id + "\n";
    const bool written =
        write(file, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(file) == 0;
    close(file);
    if (!written) (void)unlink(path.c_str());
    return written;
}

// A folder on a file system of its own: a mounted disk (or the root).
bool IsMountPoint(const std::string& folder) {
    struct stat self {};
    struct stat parent {};
    if (stat(folder.c_str(), &self) != 0) return false;
    if (stat((folder + "/..").c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace

bool DiskPresent(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;

    auto& memory = Memory();
    std::lock_guard guard(memory.Lock);
    LoadMemory(memory);
    const auto known = memory.IdOfFolder.find(folder);
    if (const auto id = ReadIdentity(folder)) {
        if (known == memory.IdOfFolder.end() || known->second != *id) {
            memory.IdOfFolder[folder] = *id;
            SaveMemory(memory);
        }
        return true;
    }
    if (known != memory.IdOfFolder.end() && !IsMountPoint(folder)) return false;
    const std::string id = NewId();
    if (!WriteIdentity(folder, id)) return false;
    memory.IdOfFolder[folder] = id;
    SaveMemory(memory);
    return true;
}

void SetDriveIdentityMemory(const std::string& path) {
    auto& memory = Memory();
    std::lock_guard guard(memory.Lock);
    memory.Path = path;
    memory.Loaded = false;
    memory.IdOfFolder.clear();
}

}  // namespace talvane
