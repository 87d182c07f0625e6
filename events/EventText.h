// One line of text for an event, as the headless status report prints it:
// "事件 通道 2: 文件切换 D:\...\1-1-20261212210000.MPG -> D:\...\1-1-20261212210312.MPG (1048590 字节)"
// The reason, which may quote a client (a user name at a refused log-in),
// is made printable (platform/PrintableText.h); the program's own paths are
// shown as they are.
#pragma once

#include <string>

#include "events/TRecorderEvent.h"

namespace talvane {

std::string EventText(const TRecorderEvent& event);

// The words for the kind alone: "文件切换", "没有空间足够的磁盘", ...
const char* EventKindText(TEventKind kind);

}  // namespace talvane
