/*
 * Turns BrennPlayer's arguments into a TCommandLine in one pass and supplies the Chinese usage
 * text. Flags set booleans, value options consume the next argument, one bare argument becomes the
 * target, and unknown dash options are left to Qt in window mode. Checks across options run after
 * the loop, and only the first error is kept.
 */
#include "player/app/CommandLine.h"

#include <cstring>

#include "player/library/RecordingName.h"

namespace talvane::player {

const char* UsageText() {
    return "用法：\n"
           "  BrennPlayer [--channel N] [--at \"yyyy-mm-dd hh:nn:ss\"]\n"
           "      打开播放窗口；给出时间时从该时刻开始播放通道 N（1-16）。\n"
           "  BrennPlayer --export --channel N --from \"yyyy-mm-dd hh:nn:ss\" --to \"yyyy-mm-dd hh:nn:ss\" OUT.MPG\n"
           "      不打开窗口，把通道 N 在这段时间的录像导出为一个 MPG 文件（不重新编码）。\n"
           "      进度写到标准错误；已有的文件不会被覆盖。\n"
           "      退出码：0 导出完整；1 失败，没有文件；2 命令行不对；\n"
           "      3 文件已写成，但录像有损坏，缺失的时间段列在标准错误上；130 被 Ctrl-C 或 SIGTERM 中止，没有文件。\n"
           "      在夏令时结束、同一钟点出现两次的那一小时里，--from 取第一次（夏令时），--to 取第二次（标准时间），\n"
           "      所以这段时间整个包含在内；在时钟拨快时跳过的钟点里的时间按拨快后的时刻算。\n"
           "      录像中间有空档（两次录像之间、移动侦测录像的两段之间）时，导出的文件跳过空档：\n"
           "      后面各段的时间戳往前移，接在前一段的最后一帧后面，文件从头到尾连续播放，\n"
           "      时间戳一路递增；录像数据本身不变。\n"
           "  BrennPlayer --list --channel N --day yyyymmdd\n"
           "      不打开窗口，列出通道 N 这一天有图像的各段录像，一段一行：\n"
           "      开始时间、结束时间（到毫秒）、类型 CC（连续）或 AC（移动侦测）、文件。\n"
           "      移动侦测文件里中间有空档的各段分开列出，和时间轴上画的一样。\n";
}

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine line;
    // Only the first error is kept, so the message names the earliest problem, whether it comes
    // from the loop or from the checks after it.
    auto fail = [&](std::string text) {
        if (line.Error.empty()) line.Error = std::move(text);
    };
    // A local time of the hour a fall-back repeats: --to reads the second
    // time that hour ran, everything else the first, so a range covers all
    // that the clock showed between its ends.
    auto readTime = [&](const char* option, const char* value, std::optional<int64_t>& out) {
        out = ParseLocalTime(value, std::strcmp(option, "--to") == 0 ? TRepeatedHour::Second : TRepeatedHour::First);
        // A bad time leaves the field empty, so the later missing-option check also fires, but its
        // message is dropped as a second error.
        if (!out) fail(std::string("时间格式不对（") + option + " \"" + value + "\"），应为 \"yyyy-mm-dd hh:nn:ss\"");
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Taken before any ++i, so a value option given as the last argument reports a missing
        // value instead of reading past argv.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--help") == 0) {
            line.Help = true;
        } else if (std::strcmp(arg, "--export") == 0) {
            line.Export = true;
        } else if (std::strcmp(arg, "--list") == 0) {
            line.List = true;
        } else if (std::strcmp(arg, "--day") == 0) {
            if (!hasValue) {
                fail(std::string(arg) + " 后面缺少值");
                continue;
            }
            // The next argument is consumed whatever it is, even one starting with '-'.
            const char* value = argv[++i];
            line.Day = ParseDayFolder(value);
            if (!line.Day) fail(std::string("日期格式不对：\"") + value + "\"，应为 yyyymmdd");
        } else if (std::strcmp(arg, "--channel") == 0 || std::strcmp(arg, "--at") == 0 ||
                   std::strcmp(arg, "--from") == 0 || std::strcmp(arg, "--to") == 0) {
            if (!hasValue) {
                fail(std::string(arg) + " 后面缺少值");
                continue;
            }
            const char* value = argv[++i];
            if (std::strcmp(arg, "--channel") == 0) {
                char* end = nullptr;
                const long channel = std::strtol(value, &end, 10);
                // Rejects empty text, trailing characters ("3a" leaves `end` on 'a') and values
                // outside 1..MaxChannels, including strtol's clamped result on overflow.
                if (!*value || *end || channel < 1 || channel > MaxChannels)
                    fail(std::string("通道号不对：\"") + value + "\"，应为 1 到 16");
                else
                    line.Channel = int(channel);
            } else if (std::strcmp(arg, "--at") == 0) {
                readTime(arg, value, line.AtMs);
            } else if (std::strcmp(arg, "--from") == 0) {
                readTime(arg, value, line.FromMs);
            } else {
                readTime(arg, value, line.ToMs);
            }
        } else if (arg[0] == '-' && arg[1] != 0) {
            // Qt's own options in window mode; refused below for an export.
            if (line.Export || line.List || std::strncmp(arg, "--", 2) == 0) fail(std::string("不认识的选项：") + arg);
        } else if (line.Target.empty()) {
            // A lone "-" also lands here, since the dash branch needs a second character.
            line.Target = arg;
        } else {
            fail(std::string("多余的参数：") + arg);
        }
    }
    // Mode conflicts and required options are checked only after every argument is read, so option
    // order does not matter.
    if (line.Export && line.List) fail("--export 和 --list 不能一起用");
    if (line.List) {
        if (!line.Channel) fail("列出录像需要 --channel N");
        if (!line.Day) fail("列出录像需要 --day yyyymmdd");
        // --list takes no file name, so any bare argument is an error here.
        if (!line.Target.empty()) fail(std::string("多余的参数：") + line.Target);
    }
    if (line.Export) {
        if (!line.Channel) fail("导出需要 --channel N");
        if (!line.FromMs) fail("导出需要 --from \"yyyy-mm-dd hh:nn:ss\"");
        if (!line.ToMs) fail("导出需要 --to \"yyyy-mm-dd hh:nn:ss\"");
        if (line.Target.empty()) fail("导出需要输出文件名 OUT.MPG");
        // Equal --from and --to pass; only a start later than the end is refused.
        if (line.FromMs && line.ToMs && *line.FromMs > *line.ToMs) fail("开始时间晚于结束时间");
    }
    return line;
}

}  // namespace talvane::player
