#include "platform/DriveIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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
    // The top folder of the file system each id was adopted on. Lists
    // written before it was kept have none: see DiskState.
    std::map<std::string, std::string> TopOfId;
};

// Never destroyed: a cleanup worker may still ask at exit.
TMemory& Memory() {
    static auto* memory = new TMemory;
    return *memory;
}

std::string MemoryPath(const TMemory& memory) {
    return memory.Path.empty() ? ProgramFolder() + "DriveIdentity.txt" : memory.Path;
}

// Lines "<id> <folder>" and "=<id> <top of its file system>"; folders may
// hold blanks, ids do not.
void LoadMemory(TMemory& memory) {
    if (memory.Loaded) return;
    memory.Loaded = true;
    std::ifstream in(MemoryPath(memory));
    std::string line;
    while (std::getline(in, line)) {
        const bool top = !line.empty() && line[0] == '=';
        const size_t idStart = top ? 1 : 0;
        const auto blank = line.find(' ', idStart);
        if (blank == std::string::npos || blank == idStart || blank + 1 >= line.size()) continue;
        const std::string id = line.substr(idStart, blank - idStart);
        if (top) {
            memory.TopOfId.emplace(id, line.substr(blank + 1));
        } else {
            memory.IdOfFolder.emplace(line.substr(blank + 1), id);
        }
    }
}

// Written whole (temporary file, fsync, rename): a crash leaves the old list
// or the new one, never half of it.
void SaveMemory(const TMemory& memory) {
    const std::string path = MemoryPath(memory);
    const std::string temporary = path + ".tmp";
    std::string text;
    for (const auto& [folder, id] : memory.IdOfFolder) {
        text += id + " " + folder + "\n";
        if (const auto top = memory.TopOfId.find(id); top != memory.TopOfId.end())
            text += "=" + id + " " + top->second + "\n";
    }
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

// The top folder of the file system `folder` is on: its mount point ("/"
// for the root file system). Empty when the folder cannot be examined.
std::string FileSystemTop(const std::string& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(folder, error);
    if (error) return {};
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {};
    const dev_t device = info.st_dev;
    while (path.has_parent_path() && path.parent_path() != path) {
        struct stat parent {};
        if (stat(path.parent_path().c_str(), &parent) != 0 || parent.st_dev != device) break;
        path = path.parent_path();
    }
    return path.string();
}

// Whether a remembered folder without its identity file still sits on the
// file system it was adopted on, so its disk is there.
bool OnItsOwnFileSystem(const TMemory& memory, const std::string& id, const std::string& folder) {
    if (IsMountPoint(folder)) return true;  // a disk mounted there is the disk
    const auto top = memory.TopOfId.find(id);
    // Remembered before the file system was kept: the folder the program
    // makes itself is the same folder made again; any other may be the
    // mount point of a missing disk, so it waits for its identity file.
    if (top == memory.TopOfId.end()) return folder == DefaultDriveFolder();
    return top->second == FileSystemTop(folder);
}

bool Adopt(TMemory& memory, const std::string& folder) {
    const std::string id = NewId();
    if (!WriteIdentity(folder, id)) return false;
    memory.IdOfFolder[folder] = id;
    memory.TopOfId[id] = FileSystemTop(folder);
    SaveMemory(memory);
    return true;
}

}  // namespace

TDiskState DiskState(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return TDiskState::Unusable;

    auto& memory = Memory();
    std::lock_guard guard(memory.Lock);
    LoadMemory(memory);
    const auto known = memory.IdOfFolder.find(folder);
    if (const auto id = ReadIdentity(folder)) {
        if (known == memory.IdOfFolder.end() || known->second != *id) {
            memory.IdOfFolder[folder] = *id;
            if (!memory.TopOfId.contains(*id)) memory.TopOfId[*id] = FileSystemTop(folder);
            SaveMemory(memory);
        }
        return TDiskState::Present;
    }
    // There but unreadable right now (no descriptor left, an I/O error):
    // still its disk; a missing file is what tells a missing disk.
    struct stat identity {};
    if (stat(IdentityPath(folder).c_str(), &identity) == 0) return TDiskState::Present;
    if (known != memory.IdOfFolder.end() && !OnItsOwnFileSystem(memory, known->second, folder))
        return TDiskState::Missing;
    return Adopt(memory, folder) ? TDiskState::Present : TDiskState::Unusable;
}

void SetDriveIdentityMemory(const std::string& path) {
    auto& memory = Memory();
    std::lock_guard guard(memory.Lock);
    memory.Path = path;
    memory.Loaded = false;
    memory.IdOfFolder.clear();
    memory.TopOfId.clear();
}

}  // namespace talvane
