/*
 * Builds one status line for a channel. It copies the file fields under the channel's lock, then
 * formats the state, drive, size, mode and drop counters without holding it. The board's record
 * information and the file path are appended when there are any.
 */
#include "app/headless/StatusLine.h"

#include <cstdio>
#include <mutex>

#include "app/channel_table/FileState.h"

namespace talvane {

std::string StatusLine(TChannelTable& table, int32_t channel) {
    TChannel& c = table.Channel[channel];
    int handle;
    uint64_t bytes;
    char drive;
    std::string path;
    TNoFile noFile;
    {
        // The lock is held only for these copies, so the formatting and the board query below
        // never run under it.
        std::lock_guard guard(c.Lock);
        handle = c.FileHandle;
        noFile = c.NoFile;
        path = c.FilePath;
        bytes = c.FileBytes;
        drive = c.RecordDrive;
    }
    const std::string withoutFile =
        noFile.HasFile() ? std::string("录像(无文件)") : "录像(无文件: " + NoFileText(noFile) + ")";
    // The tests run in order: a channel not opened reads 未打开 whatever else is set, an opened one
    // not recording reads 空闲, and a recording one with handle -1 has no open file.
    const std::string state = !table.IsOpened(channel) ? "未打开"
                              : !c.Recording            ? "空闲"
                              : handle == -1            ? withoutFile
                                                        : "录像";
    const char* mode = c.MotionMode ? (c.MotionFlag ? "侦测:有移动" : "侦测:无移动") : "连续";
    const TDropCounts& dropped = c.Dropped;
    char line[1024];
    // The size is in MiB with one decimal, so 12897484 bytes gives 12.3. A zero drive letter
    // prints '-', and the channel is shown counting from 1. Text past the 1023 bytes of the buffer
    // is cut.
    std::snprintf(line, sizeof(line),
                  "通道 %d: %s %c 盘 %.1f MB %s 丢弃 写入失败:%llu 异常:%llu 长度错误:%llu 无文件:%llu 预录截短:%llu",
                  channel + 1, state.c_str(), drive ? drive : '-', static_cast<double>(bytes) / 1048576.0,
                  mode, static_cast<unsigned long long>(dropped.FailedWrites.load()),
                  static_cast<unsigned long long>(dropped.Exceptions.load()),
                  static_cast<unsigned long long>(dropped.BadLengths.load()),
                  static_cast<unsigned long long>(dropped.NoFile.load()),
                  static_cast<unsigned long long>(dropped.HistoryCut.load()));
    std::string result(line);
    // A camera recorded as it comes: its own size and codec, not the
    // program's settings.
    if (table.IsOpened(channel))
        if (const std::string info = table.Sdk.RecordInfo(table.ChannelHandle[channel]); !info.empty())
            result += " 视频 " + info;
    return path.empty() ? result : result + " 文件 " + path;
}

}  // namespace talvane
