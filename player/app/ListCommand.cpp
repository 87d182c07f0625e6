/*
 * Scans the drive-mapped folders, then prints one tab-separated line for each stretch of a
 * channel's recordings on a given local day.
 */
#include "player/app/ListCommand.h"

#include "platform/DriveMap.h"
#include "player/library/RecordingName.h"

namespace talvane::player {
namespace {

std::string TimeWithMs(int64_t ms) {
    // Keeps the millisecond part in 0..999 for negative times: -1 gives (-1 + 1000) % 1000 = 999.
    const int64_t fraction = ((ms % 1000) + 1000) % 1000;
    char text[8];
    std::snprintf(text, sizeof text, ".%03d", int(fraction));
    return FormatLocalTime(ms) + text;
}

}  // namespace

std::string StretchLine(const TRecordingStretch& stretch) {
    return TimeWithMs(stretch.StartMs) + "\t" + TimeWithMs(stretch.EndMs) + "\t" +
           (stretch.Kind == TRecordKind::Motion ? "AC" : "CC") + "\t" + stretch.HostPath;
}

int RunListCommand(const TCommandLine& line, std::FILE* out) {
    LoadDriveMap();
    TScanCache cache;
    const TRecordingLibrary library = ScanLibrary(MappedDriveFolders(), cache);
    const int64_t dayStart = DayStartMs(*line.Day);
    // The next midnight (a day may have 23 or 25 hours).
    int64_t dayEnd = DayStartMs(DayOf(dayStart + 26LL * 3600 * 1000));
    // Falls back to a plain 24 hours if the computed midnight is not later than the day's start.
    if (dayEnd <= dayStart) dayEnd = dayStart + 24LL * 3600 * 1000;
    for (const TRecordingStretch* stretch : library.StretchesOf(*line.Channel, dayStart, dayEnd - 1))
        std::fprintf(out, "%s\n", StretchLine(*stretch).c_str());
    // Only a failed flush gives 1; a day without stretches prints nothing and still returns 0.
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace talvane::player
