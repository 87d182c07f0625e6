// Drive letters and Windows-form paths on a Linux host.
//
// Inside the program every path keeps its Windows form ("E:\DVRDAT\...",
// "D:\CaptureImage"). The drive map says which host folder stands for each
// letter; every file-system call turns the Windows path into a host path
// with HostPath() just before it touches the disk.
//
// Letters are matched case-insensitively: 'e' and 'E' name the same drive,
// in the map, in paths and in the free-space queries. Only A..Z are letters.
//
// A letter is a fixed drive when it is mapped to a folder that exists now
// and holds its disk, not the empty mount point of a missing one
// (platform/DriveIdentity.h).
// The program never creates a mapped folder (a disk that is not mounted then
// simply is not a drive); the one exception is the default D folder, which
// LoadDriveMap creates so that a fresh installation records at once, and
// which recording makes again when it was deleted (MakeOwnDriveFolder).
//
// Threads: the current map is read from board threads (free space per
// packet), cleanup workers and the UI thread; it is replaced only at
// start-up and by tests. Reads take a shared snapshot, so a replacement
// never tears a lookup. The map and the free-space overrides live for the
// whole process, also past the end of main, so a cleanup worker still
// running at exit never touches a destroyed object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/DriveIdentity.h"

namespace talvane {

class TDriveMap {
public:
    // Maps `letter` (A..Z, either case) to `folder`, a host folder. Trailing
    // slashes are dropped ("/" stays "/"). A letter outside A..Z or an empty
    // folder is ignored. Returns whether the letter was mapped.
    bool Set(char letter, const std::string& folder);
    // Maps `letter` as Set does and marks its folder as the program's own:
    // the one folder the program may create (the default D of a map with
    // nothing configured). A later Set or Clear of the letter drops the mark.
    bool SetOwnFolder(char letter, const std::string& folder);
    void Clear();

    // The host folder of a letter (no trailing slash), or nothing.
    std::optional<std::string> Folder(char letter) const;
    // The program's own folder of a letter (SetOwnFolder), or nothing for a
    // configured or unmapped letter.
    std::optional<std::string> OwnFolder(char letter) const;
    bool Empty() const { return Folders.empty(); }

    // Windows-form path -> host path:
    //   "X:\a\b" -> "<folder of X>/a/b";  "X:" -> "<folder of X>";
    //   "X:a\b" (drive-relative) is taken as "X:\a\b";
    //   "/a\b"  -> "/a/b" (already a host path: backslashes become '/');
    //   unmapped letter, empty text or any other relative path -> nothing,
    //   so the call fails as on a missing drive (never the current folder).
    std::optional<std::string> HostPath(const std::string& windowsPath) const;

    // The reverse: a host path inside a mapped folder -> "X:\a\b" (the
    // folder itself gives "X:\"); where folders nest the deepest one wins.
    // Any other host path -> nothing.
    std::optional<std::string> DrivePath(const std::string& hostPath) const;

    // Mapped to a folder that exists now and holds its disk
    // (platform/DriveIdentity.h: an empty mount point is no drive).
    bool IsFixedDrive(char letter) const;
    // The disk state of a mapped letter's folder; nothing when not mapped.
    std::optional<TDiskState> DiskStateOf(char letter) const;

private:
    std::map<char, std::string> Folders;  // key: upper-case letter
    char OwnLetter = 0;                    // SetOwnFolder's letter, 0: none
};

// Upper-case letter for 'a'..'z' / 'A'..'Z', else 0.
char DriveLetter(char letter);

// --- The process-wide current map ---------------------------------------

// Replaces the current map. Any thread, but meant for start-up and tests.
void SetDriveMap(const TDriveMap& map);
// A copy of the current map.
TDriveMap CurrentDriveMap();

// The current map's answers (see TDriveMap).
std::optional<std::string> HostPath(const std::string& windowsPath);
std::optional<std::string> DrivePath(const std::string& hostPath);
bool IsFixedDrive(char letter);
std::optional<TDiskState> DiskStateOf(char letter);

// Reads section [Drives] of ProgramFolder() + "Config.ini" (one key per
// letter, value = host folder; a relative folder is taken relative to
// ProgramFolder(), never to the current folder) and installs it as the
// current map. With no usable entry D maps to ProgramFolder() + "drives/D",
// which is created with its parents if missing - unless the file could not
// be read whole or a broken section header may hide [Drives]: then the map
// stays empty and nothing records. Call once at start-up,
// before any board thread runs. Defined in DriveMapLoad.cpp.
void LoadDriveMap();

// Makes the current map's own folder of `letter` (the default D, see
// SetOwnFolder) with its parents when it is missing, as LoadDriveMap does at
// start-up, so a default drive folder deleted while recording is recorded
// on again. A configured letter is never created: a missing configured
// folder is a disk that is not mounted. True when this call made the folder;
// false when the letter is not the program's own, the folder is there, or it
// could not be made. Any thread; calls are serialised, so of several threads
// finding the folder gone exactly one makes it and is told so.
bool MakeOwnDriveFolder(char letter);

// --- Free space -----------------------------------------------------------

struct TDriveSpace {
    uint64_t TotalBytes = 0;
    uint64_t FreeBytes = 0;  // available to this process (statvfs f_bavail)
};

// The space of a drive: statvfs of its mapped folder (total = f_blocks *
// f_frsize, free = f_bavail * f_frsize). Letter 0 means the current
// folder's file system. Nothing when the letter is not mapped or statvfs
// fails. An override for the letter (below) answers instead.
std::optional<TDriveSpace> QueryDriveSpace(char letter);

// Test seam: the free space of a letter given by the caller instead of the
// disk ("drive E has 800 MB free"). nothing = the query fails. Overrides
// apply to every thread at once; they do not make a letter a fixed drive.
void SetDriveSpaceOverride(char letter, std::optional<TDriveSpace> space);
// Convenience: free = megabytes * 1,048,576, total = free + 1 GiB.
void SetDriveFreeMBOverride(char letter, int64_t megabytes);
void ClearDriveSpaceOverride(char letter);
void ClearDriveSpaceOverrides();

// Test seam: a function asked first for every letter; return nothing to
// fall through to the per-letter overrides and then the disk. Runs on the
// thread that asks (a board thread, a cleanup worker). Empty = none.
using TDriveSpaceHook = std::function<std::optional<std::optional<TDriveSpace>>(char letter)>;
void SetDriveSpaceHook(TDriveSpaceHook hook);

}  // namespace talvane
