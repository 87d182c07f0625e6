// Why a recording channel has no file to write to.
#pragma once

#include <cstdint>
#include <string>

namespace talvane {

enum class TNoFileCause : uint8_t {
    None,          // a file takes the packets (or the channel does not record)
    NoRoom,        // no drive of the range has more than 800 MB free
    NoDrive,       // no drive of the range is there at all
    CreateFailed,  // the file could not be created on a drive with room
    WriteFailed,   // the disk refused a write; the file was finished
};

struct TNoFile {
    TNoFileCause Cause = TNoFileCause::None;
    int Error = 0;          // errno of the failed call; 0 when not known
    std::string Path;       // CreateFailed: the file tried
    char BeginDrive = 0;    // NoDrive: the channel's range
    char EndDrive = 0;

    bool HasFile() const { return Cause == TNoFileCause::None; }
};

// In words, for status lines and hints: "没有剩余空间超过 800 MB 的磁盘",
// "无法创建文件 D:\...\0-1-....MPG: Permission denied", ...
std::string NoFileText(const TNoFile& why);

}  // namespace talvane
