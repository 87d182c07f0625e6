// One line of the headless status report for a channel.
#pragma once

#include <cstdint>
#include <string>

#include "app/channel_table/TChannelTable.h"

namespace talvane {

// "通道 1: 录像 D 盘 12.3 MB 连续 丢弃 写入失败:0 异常:0 长度错误:0 无文件:0
//  文件 D:\DVRDAT\...\0-1-20261212210000.MPG" (one line), with
// " 视频 1920x1080 H.264 复制" before the file where the board records the
// camera's own pictures (TmBoard_GetRecordInfo): what the program
// dropped of the channel's stream since start-up, by cause.
// Takes the channel's lock briefly (UI thread).
std::string StatusLine(TChannelTable& table, int32_t channel);

}  // namespace talvane
