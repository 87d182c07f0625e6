// What a cleanup pass reports when it has deleted a day: one
// CleanupDeletedDay event per drive that held the day, with the megabytes
// its files took there. Runs on the pass's own thread.
//
// The megabytes are the sizes of the files found before the deletion, not
// a difference of free space: recording goes on meanwhile, and the free
// space of a drive is the recorder's to ask, not the report's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace talvane {

// Bytes of the files under the day's folders, per drive letter.
using TDayBytes = std::vector<std::pair<char, uint64_t>>;

// `folders` are the day folders the pass collected ("X:\DVRDAT\yyyymmdd"):
// those naming `day` are measured, per drive.
TDayBytes DayBytesByDrive(const std::string& day, const std::vector<std::string>& folders);

void ReportDayDeleted(const std::string& day, const TDayBytes& bytes);

}  // namespace talvane
