/*
 * Lists every regular file below a drive's DVRDAT folder and parses its relative path against the
 * recording layout. The first reason a path does not fit goes into Problem instead of dropping the
 * file, so tests can report it. The list is then sorted into recording order, which SortRecordings
 * also provides for lists merged from several drives. OfChannel filters a list while keeping its
 * order, and LocalStamp formats the current local time the way names carry it.
 */
#include "tests/e2e/Recordings.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <regex>
#include <tuple>

namespace talvane::e2e {
namespace fs = std::filesystem;

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A real local date and time: the name must not carry, say, month 13.
bool ValidStamp(const std::string& stamp) {
    if (stamp.size() != 14 || !AllDigits(stamp)) return false;
    std::tm when{};
    when.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    when.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
    when.tm_mday = std::stoi(stamp.substr(6, 2));
    when.tm_hour = std::stoi(stamp.substr(8, 2));
    when.tm_min = std::stoi(stamp.substr(10, 2));
    when.tm_sec = std::stoi(stamp.substr(12, 2));
    // The requested fields are kept because mktime normalises out-of-range values. Month 13
    // becomes January of the next year, so the comparison below then fails.
    const std::tm asked = when;
    // A value of -1 lets mktime work out daylight saving itself, so a stamp in either season is
    // accepted.
    when.tm_isdst = -1;
    if (std::mktime(&when) == -1) return false;
    return when.tm_year == asked.tm_year && when.tm_mon == asked.tm_mon &&
           when.tm_mday == asked.tm_mday && when.tm_hour == asked.tm_hour &&
           when.tm_min == asked.tm_min;
}

void Check(TRecordingFile& file) {
    // The groups are: 1 day folder, 2 channel folder, 3 mode, 4 channel number, 5 the 14-digit
    // stamp, 6 the optional clash suffix. The static regex is compiled once.
    static const std::regex Layout(
        R"(DVRDAT/([^/]+)/([^/]+)/([^/]+)/(\d+)-1-(\d{14})(?:_(\d+))?\.MPG)");
    std::smatch match;
    // regex_match must match the whole relative path, which uses '/' separators whatever the host.
    if (!std::regex_match(file.Relative, match, Layout)) {
        file.Problem = "not in the recording layout";
        return;
    }
    // Fields are filled before the later checks, so a file with a Problem still sorts by its
    // parsed channel and stamp. A file failing the regex keeps Channel -1 and an empty Stamp, so
    // it sorts first.
    file.Day = match[1];
    file.Mode = match[3];
    file.Channel = std::stoi(match[4]);
    file.Stamp = match[5];
    file.Attempt = match[6].matched ? std::stoi(match[6]) : 1;
    if (file.Day.size() != 8 || !AllDigits(file.Day)) {
        file.Problem = "day folder is not yyyymmdd";
        return;
    }
    // Group 2 accepts any characters except '/', so it needs its own digit check.
    if (!AllDigits(match[2])) {
        file.Problem = "channel folder is not a number";
        return;
    }
    file.ChannelFolder = std::stoi(match[2]);
    // Only the first failing check is stored. For example, folder "3" holding channel 2's file
    // passes this one.
    if (file.ChannelFolder != file.Channel + 1) file.Problem = "channel folder is not channel + 1";
    else if (file.Mode != "CC" && file.Mode != "AC") file.Problem = "mode folder is not CC or AC";
    else if (!ValidStamp(file.Stamp)) file.Problem = "time stamp is no valid date and time";
    else if (file.Stamp.substr(0, 8) != file.Day) file.Problem = "time stamp is not of the day folder";
    else if (file.Attempt == 1 && match[6].matched) file.Problem = "clash suffix _1";
}

}  // namespace

std::vector<TRecordingFile> ListRecordings(char drive, const std::string& driveFolder) {
    std::vector<TRecordingFile> files;
    std::error_code failed;
    const fs::path root(driveFolder);
    // An iteration error ends the listing silently, so a missing DVRDAT folder gives an empty
    // list.
    for (fs::recursive_directory_iterator it(root / "DVRDAT", failed), end; !failed && it != end;
         it.increment(failed)) {
        if (!it->is_regular_file()) continue;
        TRecordingFile file;
        file.HostPath = it->path().string();
        // The path is made relative to driveFolder and given '/' separators, which is the form the
        // regex expects.
        file.Relative = fs::relative(it->path(), root).generic_string();
        file.Drive = drive;
        Check(file);
        files.push_back(file);
    }
    SortRecordings(files);
    return files;
}

void SortRecordings(std::vector<TRecordingFile>& files) {
    std::sort(files.begin(), files.end(), [](const TRecordingFile& a, const TRecordingFile& b) {
        // Drive and Relative only break ties, so identical names on several drives still get a
        // fixed order.
        return std::tie(a.Channel, a.Stamp, a.Attempt, a.Drive, a.Relative) <
               std::tie(b.Channel, b.Stamp, b.Attempt, b.Drive, b.Relative);
    });
}

std::vector<TRecordingFile> OfChannel(const std::vector<TRecordingFile>& files, int channel) {
    std::vector<TRecordingFile> result;
    for (const TRecordingFile& file : files)
        if (file.Channel == channel) result.push_back(file);
    return result;
}

std::string LocalStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    // The 14 digits and the terminating NUL fit into 16 bytes.
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

}  // namespace talvane::e2e
