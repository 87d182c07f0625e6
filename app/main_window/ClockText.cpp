/*
 * Formats local times for the main window: the weekday-and-date clock line and the snapshot file
 * name.
 */
#include "app/main_window/ClockText.h"

#include <cstdio>

#include "config/Helpers.h"

namespace talvane {

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r writes into the caller's struct, so calls from several threads do not share one
    // buffer.
    localtime_r(&now, &local);
    return local;
}

std::string ClockText(const std::tm& when) {
    static const char* const WeekdayChars[7] = {"日", "一", "二", "三", "四", "五", "六"};
    std::string text = "星期";
    // A weekday outside 0 to 6 leaves "星期 " followed directly by the date.
    if (when.tm_wday >= 0 && when.tm_wday < 7) text += WeekdayChars[when.tm_wday];
    text += ' ';
    text += DateTextAt(2, when);
    return text;
}

std::string SnapshotFileName(const std::string& folder, int pane, const std::tm& when) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", pane);
    return PathWithSlash(folder) + "CapureImage_" + number + "_" + DateTextAt(1, when) + ".bmp";
}

}  // namespace talvane
