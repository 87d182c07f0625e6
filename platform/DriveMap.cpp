/*
 * Turns Windows-form paths into host paths and back through a letter-to-folder map, and answers
 * drive presence and free space for the process-wide current map. That map lives in a
 * never-destroyed TGlobalDrives behind a shared_mutex. Readers copy out a shared_ptr to an
 * immutable map, so SetDriveMap swaps the pointer without disturbing a lookup already holding the
 * old one. Free-space queries ask the test hook first, then the per-letter overrides, then statvfs
 * of the mapped folder. Whether a disk is present is left to DiskState.
 */
#include "platform/DriveMap.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/DriveIdentity.h"

namespace talvane {
namespace {

std::string WithForwardSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// The size check keeps "/" as "/", while "/a//" becomes "/a".
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Two spellings of a host path that name the same place: the lexical normal
// form, and the one with symbolic links resolved. A folder picked in a
// dialog may come back in either.
std::vector<std::string> Spellings(const std::string& hostPath) {
    namespace fs = std::filesystem;
    std::vector<std::string> result;
    // The lexical form comes first: "/x/./y/" gives "/x/y". The resolved form is added only when
    // it differs, so the result holds one or two entries.
    result.push_back(WithoutTrailingSlashes(fs::path(hostPath).lexically_normal().string()));
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::path(hostPath), error);
    if (!error) {
        std::string text = WithoutTrailingSlashes(resolved.string());
        if (text != result.front()) result.push_back(std::move(text));
    }
    return result;
}

// The rest of `path` below `folder`: "" for the folder itself, nothing when
// the path lies elsewhere.
std::optional<std::string> Below(const std::string& path, const std::string& folder) {
    if (path == folder) return std::string();
    // Adding the separator stops "/data/D" from matching "/data/DD/x". The root needs none, or the
    // prefix would be "//".
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return path.substr(prefix.size());
}

// Process-wide state. Deliberately never destroyed: cleanup workers are
// detached and may still ask for free space while static objects are torn
// down at exit.
struct TGlobalDrives {
    std::shared_mutex Lock;
    // Starts empty, so every lookup before SetDriveMap finds no letter and HostPath fails.
    std::shared_ptr<const TDriveMap> Map = std::make_shared<TDriveMap>();
    // Key 0 is the current folder's file system. A stored nothing makes the query fail rather than
    // fall through to the disk.
    std::map<char, std::optional<TDriveSpace>> Overrides;
    std::shared_ptr<const TDriveSpaceHook> Hook;
};

TGlobalDrives& Global() {
    static auto* global = new TGlobalDrives;
    return *global;
}

std::shared_ptr<const TDriveMap> MapSnapshot() {
    auto& global = Global();
    std::shared_lock guard(global.Lock);
    return global.Map;
}

std::optional<TDriveSpace> StatFolder(const std::string& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    TDriveSpace space;
    // The cast makes the product 64-bit before multiplying.
    space.TotalBytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    space.FreeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return space;
}

}  // namespace

char DriveLetter(char letter) {
    if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z') return letter;
    return 0;
}

bool TDriveMap::Set(char letter, const std::string& folder) {
    const char key = DriveLetter(letter);
    if (key == 0 || folder.empty()) return false;
    Folders[key] = WithoutTrailingSlashes(folder);
    // Remapping the own letter drops the mark, so a configured folder is never created by
    // MakeOwnDriveFolder.
    if (OwnLetter == key) OwnLetter = 0;
    return true;
}

bool TDriveMap::SetOwnFolder(char letter, const std::string& folder) {
    if (!Set(letter, folder)) return false;
    OwnLetter = DriveLetter(letter);
    return true;
}

void TDriveMap::Clear() {
    Folders.clear();
    OwnLetter = 0;
}

std::optional<std::string> TDriveMap::Folder(char letter) const {
    const auto found = Folders.find(DriveLetter(letter));
    if (found == Folders.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> TDriveMap::OwnFolder(char letter) const {
    const char key = DriveLetter(letter);
    // The key == 0 test keeps a non-letter from matching OwnLetter's "none" value of 0.
    if (key == 0 || key != OwnLetter) return std::nullopt;
    return Folder(key);
}

std::optional<std::string> TDriveMap::HostPath(const std::string& windowsPath) const {
    if (windowsPath.empty()) return std::nullopt;
    // Already a host path, so no map lookup is made; only backslashes change.
    if (windowsPath.front() == '/') return WithForwardSlashes(windowsPath);
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
    const auto folder = Folder(windowsPath[0]);
    if (!folder || DriveLetter(windowsPath[0]) == 0) return std::nullopt;
    std::string rest = WithForwardSlashes(windowsPath.substr(2));
    // Leading separators are stripped, so "E:\a" and "E:a" both give "<E>/a", and "E:" or "E:\"
    // give the folder itself. With folder "/", "E:\a" gives "/a".
    const auto start = rest.find_first_not_of('/');
    rest = start == std::string::npos ? std::string() : rest.substr(start);
    if (rest.empty()) return *folder;
    return *folder == "/" ? "/" + rest : *folder + "/" + rest;
}

std::optional<std::string> TDriveMap::DrivePath(const std::string& hostPath) const {
    if (hostPath.empty() || hostPath.front() != '/') return std::nullopt;
    char bestLetter = 0;
    size_t bestLength = 0;
    std::string bestRest;
    // Every spelling of the path is tried against every spelling of every folder. The longest
    // matching folder spelling wins, and an equal length keeps the earlier match. With E=/data and
    // F=/data/rec, "/data/rec/x" gives "F:\x".
    for (const auto& path : Spellings(hostPath)) {
        for (const auto& [letter, folder] : Folders) {
            for (const auto& spelling : Spellings(folder)) {
                const auto rest = Below(path, spelling);
                if (rest && (bestLetter == 0 || spelling.size() > bestLength)) {
                    bestLetter = letter;
                    bestLength = spelling.size();
                    bestRest = *rest;
                }
            }
        }
    }
    if (bestLetter == 0) return std::nullopt;
    // An empty rest leaves "X:\", the folder itself.
    std::string result{bestLetter, ':', '\\'};
    for (const char c : bestRest) result += c == '/' ? '\\' : c;
    return result;
}

bool TDriveMap::IsFixedDrive(char letter) const {
    return DiskStateOf(letter) == TDiskState::Present;
}

std::optional<TDiskState> TDriveMap::DiskStateOf(char letter) const {
    const auto folder = Folder(letter);
    if (!folder) return std::nullopt;
    return DiskState(*folder);
}

void SetDriveMap(const TDriveMap& map) {
    // The copy is made before locking, so the exclusive lock covers only the pointer swap.
    auto copy = std::make_shared<const TDriveMap>(map);
    auto& global = Global();
    std::unique_lock guard(global.Lock);
    global.Map = std::move(copy);
}

TDriveMap CurrentDriveMap() { return *MapSnapshot(); }

std::optional<std::string> HostPath(const std::string& windowsPath) {
    return MapSnapshot()->HostPath(windowsPath);
}

std::optional<std::string> DrivePath(const std::string& hostPath) {
    return MapSnapshot()->DrivePath(hostPath);
}

bool IsFixedDrive(char letter) { return MapSnapshot()->IsFixedDrive(letter); }

std::optional<TDiskState> DiskStateOf(char letter) { return MapSnapshot()->DiskStateOf(letter); }

bool MakeOwnDriveFolder(char letter) {
    const auto folder = MapSnapshot()->OwnFolder(letter);
    if (!folder) return false;
    // One maker at a time: the first finds the folder gone and makes it, the
    // others then find it there.
    static auto* making = new std::mutex;
    std::lock_guard guard(*making);
    std::error_code error;
    // An error from exists means the state is unknown, so nothing is created then.
    if (std::filesystem::exists(*folder, error) || error) return false;
    // The process's umask applies, as to every folder the program makes.
    return std::filesystem::create_directories(*folder, error) && !error;
}

std::optional<TDriveSpace> QueryDriveSpace(char letter) {
    const char key = DriveLetter(letter);
    // Letter 0 is allowed (the current folder); any other character outside A..Z fails.
    if (key == 0 && letter != 0) return std::nullopt;

    auto& global = Global();
    std::shared_ptr<const TDriveSpaceHook> hook;
    std::shared_ptr<const TDriveMap> map;
    {
        std::shared_lock guard(global.Lock);
        hook = global.Hook;
        map = global.Map;
        const auto found = global.Overrides.find(key);
        // Without a hook, an override answers here while still under the shared lock. The map is
        // snapshotted under the same lock, so it matches the hook and overrides read.
        if (!hook && found != global.Overrides.end()) return found->second;
    }
    // The hook runs unlocked: a test's hook may block to hold a worker still.
    if (hook) {
        // An outer nothing falls through to the overrides. An inner nothing is returned as a
        // failed query.
        if (auto answer = (*hook)(key)) return *answer;
        std::shared_lock guard(global.Lock);
        const auto found = global.Overrides.find(key);
        if (found != global.Overrides.end()) return found->second;
    }
    // Letter 0 never consults the map.
    if (key == 0) return StatFolder(".");
    const auto folder = map->Folder(key);
    if (!folder) return std::nullopt;
    return StatFolder(*folder);
}

void SetDriveSpaceOverride(char letter, std::optional<TDriveSpace> space) {
    const char key = DriveLetter(letter);
    if (key == 0 && letter != 0) return;
    auto& global = Global();
    std::unique_lock guard(global.Lock);
    global.Overrides[key] = space;
}

void SetDriveFreeMBOverride(char letter, int64_t megabytes) {
    TDriveSpace space;
    // Negative input counts as 0. For 800 MB, free is 838,860,800 and total is 1,912,602,624.
    space.FreeBytes = static_cast<uint64_t>(megabytes < 0 ? 0 : megabytes) * 1048576u;
    space.TotalBytes = space.FreeBytes + (uint64_t{1} << 30);
    SetDriveSpaceOverride(letter, space);
}

void ClearDriveSpaceOverride(char letter) {
    auto& global = Global();
    std::unique_lock guard(global.Lock);
    global.Overrides.erase(DriveLetter(letter));
}

void ClearDriveSpaceOverrides() {
    auto& global = Global();
    std::unique_lock guard(global.Lock);
    global.Overrides.clear();
}

void SetDriveSpaceHook(TDriveSpaceHook hook) {
    // An empty function is stored as no hook at all, so QueryDriveSpace's "if (hook)" skips it.
    auto shared = hook ? std::make_shared<const TDriveSpaceHook>(std::move(hook)) : nullptr;
    auto& global = Global();
    std::unique_lock guard(global.Lock);
    global.Hook = std::move(shared);
}

}  // namespace talvane
