// Files and folders named by Windows-form paths ("E:\DVRDAT\...") or host
// paths ("/tmp/x"); every call maps the path through the current drive map
// (platform/DriveMap.h) and fails as on a missing drive when it cannot.
//
// A file handle is a plain int, -1 meaning "no file", because the recorder
// keeps raw handles in its channel table. TNativeFile owns one for callers
// that want RAII.
//
// Recording files are precious: a file is always created new, never
// truncated or overwritten. When the name is taken, CreateNativeFile picks
// the next free name with NameWithClashSuffix ("x.MPG" -> "x_2.MPG",
// "x_3.MPG", ...). While open, the file holds an exclusive flock, so another
// Talvane (or the cleanup worker's DeleteTree) leaves it alone.
//
// All functions are safe from any thread; each handle belongs to one owner
// at a time.
#pragma once

#include <cstddef>
#include <string>

namespace talvane {

// The name to try at attempt `attempt` (1 = the name itself, 2 = "_2"
// before the extension of the last path component, ...). The extension is
// the part from the last '.' of the last component; a name without one gets
// the suffix at its end. Works on Windows and host forms alike.
std::string NameWithClashSuffix(const std::string& path, int attempt);

// How many names CreateNativeFile tries before giving up.
constexpr int MaxClashAttempts = 9999;

// Creates a new file for reading and writing (O_CREAT|O_EXCL, close-on-exec,
// exclusive flock), trying NameWithClashSuffix names while the name is
// taken. Returns the handle, or -1 when the path cannot be mapped, its
// folder is missing, or no name is free. A name whose lock is refused is
// removed again (never left behind empty): someone else holding the lock
// means the next name is tried; any other refusal (a file system without
// locks) fails at once. `createdPath` (optional) receives the path actually
// created, in the form it was given. On failure errno says why (ENOENT for
// a path no drive maps, EEXIST when no name was free).
int CreateNativeFile(const std::string& path, std::string* createdPath = nullptr);

// Test seam: the call that takes a new file's lock (default: flock).
// nullptr restores the default. Any thread.
using TFileLockFunction = int (*)(int handle, int operation);
void SetFileLockFunction(TFileLockFunction lock);

// Writes all `length` bytes (one write call unless the kernel takes less, in
// which case the rest follows; EINTR is retried). Handle -1 or length 0
// writes nothing. True when every byte was written.
bool WriteNativeFile(int handle, const void* data, size_t length);

// A piece of memory to write; see WriteNativeFileGather.
struct TByteSpan {
    const void* Data = nullptr;
    size_t Length = 0;
};

// Writes the spans in order as one stream, with as few write calls as the
// kernel allows (writev; partial writes and EINTR continue where they
// stopped). For writing many packets that already lie in memory, such as
// an alarm's history, without copying them together first. Handle -1
// writes nothing. True when every byte was written.
bool WriteNativeFileGather(int handle, const TByteSpan* spans, size_t count);

// Appends `length` bytes as one whole record: either every byte reaches the
// file, or the file is cut back to the length it had before the call (and
// its position with it), so a full disk never leaves a torn record behind.
// False when the record could not be written whole; errno tells why.
// Handle -1 writes nothing and gives false.
bool AppendNativeFileWhole(int handle, const void* data, size_t length);

// Appends records that lie in memory as spans (one record may span several
// pieces, e.g. across a ring's end): `recordEnds` holds, ascending, the byte
// offset from the first span's start at which each record ends; the last
// one is the total length. On a failed or short write the file is cut back
// to the end of the last record written whole. Returns how many records
// reached the file whole (all of them on success; 0 for handle -1).
size_t AppendNativeFileRecords(int handle, const TByteSpan* spans, size_t count,
                               const size_t* recordEnds, size_t recordCount);

// Waits until the file's data (and its size) are on the disk (fdatasync).
// Handle -1 gives false.
bool SyncNativeFile(int handle);
// Asks the kernel to start writing the file's data to the disk now,
// without waiting for it (sync_file_range); cheap enough for an open
// recording every few seconds. The size reaches the disk with the file
// system's next commit. Handle -1 gives false.
bool StartNativeFileWriteback(int handle);

// Deletes a file (never a folder). True when it is gone.
bool DeleteNativeFile(const std::string& path);

// Closes the handle (releasing its lock); -1 is ignored.
void CloseNativeFile(int handle);

// Whether the open file has no name left in any folder (deleted, or its
// folder removed, while open): what is written to it from then on is lost
// once it is closed. False for -1 and when the file cannot be examined.
bool NativeFileDeleted(int handle);

// Creates the folder and every missing parent. A drive's own mapped folder
// is never created: below an unmapped or missing drive this fails. True
// when the folder exists afterwards.
bool CreateFolderWithParents(const std::string& path);

bool FolderExists(const std::string& path);
// An existing entry that is not a folder.
bool FileExists(const std::string& path);

// Owns one handle; closes it when destroyed.
class TNativeFile {
public:
    TNativeFile() = default;
    explicit TNativeFile(int handle) : Handle(handle) {}
    ~TNativeFile() { Close(); }
    TNativeFile(TNativeFile&& other) noexcept : Handle(other.Release()) {}
    TNativeFile& operator=(TNativeFile&& other) noexcept;
    TNativeFile(const TNativeFile&) = delete;
    TNativeFile& operator=(const TNativeFile&) = delete;

    // CreateNativeFile wrapped; IsOpen() tells whether it worked.
    static TNativeFile Create(const std::string& path, std::string* createdPath = nullptr);

    bool IsOpen() const { return Handle != -1; }
    int Get() const { return Handle; }
    bool Write(const void* data, size_t length) { return WriteNativeFile(Handle, data, length); }
    void Close();
    // Gives up ownership; the caller closes the returned handle.
    int Release();

private:
    int Handle = -1;
};

}  // namespace talvane
