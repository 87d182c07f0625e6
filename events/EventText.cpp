/*
 * Turns a TRecorderEvent into one line of Chinese text. EventKindText gives the words for the
 * kind, and EventText adds the channel, the details that kind carries and the reason.
 */
#include "events/EventText.h"

#include "platform/PrintableText.h"

namespace talvane {

const char* EventKindText(TEventKind kind) {
    switch (kind) {
        case TEventKind::ProgramStarted: return "程序启动";
        case TEventKind::ProgramStopped: return "程序停止";
        case TEventKind::RecordingStarted: return "开始录像";
        case TEventKind::RecordingStopped: return "停止录像";
        case TEventKind::FileSwitched: return "文件切换";
        case TEventKind::MotionBegan: return "移动开始";
        case TEventKind::MotionEnded: return "移动结束";
        case TEventKind::WatchdogReset: return "看门狗复位";
        case TEventKind::VideoLost: return "视频丢失";
        case TEventKind::VideoBack: return "视频恢复";
        case TEventKind::NoDriveWithRoom: return "没有空间足够的磁盘";
        case TEventKind::DriveRoomAgain: return "磁盘空间恢复";
        case TEventKind::NoRecordingDrive: return "没有可用的录像磁盘";
        case TEventKind::FileCreateFailed: return "无法创建录像文件";
        case TEventKind::RecordingResumed: return "恢复写入文件";
        case TEventKind::DriveMissing: return "磁盘不在, 跳过";
        case TEventKind::DriveFolderMade: return "录像文件夹已不在, 已重新创建";
        case TEventKind::CleanupDeletedDay: return "清理删除了";
        case TEventKind::SnapshotSaved: return "截图已保存";
        case TEventKind::IFrameSaved: return "I帧已保存";
        case TEventKind::ClientConnected: return "网络客户连接";
        case TEventKind::ClientDisconnected: return "网络客户断开";
        case TEventKind::ClientRefused: return "网络客户被拒绝";
        case TEventKind::WebFailed: return "网页服务未能启动";
        case TEventKind::HistoryCut: return "预录像超出内存上限, 只保留最新部分";
    }
    // Reached only by a value that names no enumerator.
    return "?";
}

std::string EventText(const TRecorderEvent& event) {
    std::string text = "事件";
    // A negative Channel marks an event without a channel and leaves this part out; channels count
    // from 1 here, so Channel 1 prints as "通道 2".
    if (event.Channel >= 0) text += " 通道 " + std::to_string(event.Channel + 1);
    text += ": ";
    text += EventKindText(event.Kind);
    // Only the kinds listed below show Bytes, Drive, Day or FreedMB; every other kind shows File
    // alone, and only when it is set.
    switch (event.Kind) {
        case TEventKind::FileSwitched:
            // A switch out of recording without a file has no old file to name.
            text += " " + (event.OldFile.empty() ? std::string("(无文件)") : event.OldFile) + " -> " + event.File +
                    " (" + std::to_string(event.Bytes) + " 字节)";
            break;
        case TEventKind::RecordingStopped:
            text += " " + event.File + " (" + std::to_string(event.Bytes) + " 字节)";
            break;
        case TEventKind::CleanupDeletedDay:
            // Drive is one character, printed as a drive letter before the removed day and the
            // megabytes freed.
            text += " " + std::string(1, event.Drive) + " 盘 " + event.Day + ", 释放 " +
                    std::to_string(event.FreedMB) + " MB";
            break;
        case TEventKind::HistoryCut:
            // Whole mebibytes rounded down: 5767168 bytes shows as 5 MB.
            text += " (" + std::to_string(event.Bytes / 1048576) + " MB)";
            break;
        case TEventKind::DriveMissing:
        case TEventKind::DriveFolderMade:
            text += " " + std::string(1, event.Drive) + " 盘 (" + event.File + ")";
            break;
        default:
            if (!event.File.empty()) text += " " + event.File;
            break;
    }
    // A reason may quote what a client sent (a user name at a refused
    // log-in): printable, so it stays one line and sends the terminal
    // nothing.
    if (!event.Reason.empty()) text += ": " + PrintableLine(event.Reason);
    return text;
}

}  // namespace talvane
