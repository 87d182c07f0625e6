// The recording files on a drive, read back from the folder layout:
//   <drive>\DVRDAT\yyyymmdd\<channel+1>\CC|AC\<channel>-1-yyyymmddhhnnss.MPG
// with "_2", "_3" ... before ".MPG" when a name was already taken.
#pragma once

#include <string>
#include <vector>

namespace talvane::e2e {

struct TRecordingFile {
    std::string HostPath;
    std::string Relative;  // below the drive's folder, '/'-separated
    char Drive = 0;
    std::string Day;          // the day folder
    int ChannelFolder = 0;    // 1-based folder number
    std::string Mode;         // "CC" or "AC"
    int Channel = -1;         // 0-based number in the name
    std::string Stamp;        // yyyymmddhhnnss
    int Attempt = 1;          // 1: the name itself, n: "_n"
    // Why the path does not follow the layout; empty when it does.
    std::string Problem;
};

// Every file below <driveFolder>/DVRDAT, checked against the layout, in
// recording order: by channel, then time stamp, then clash suffix.
std::vector<TRecordingFile> ListRecordings(char drive, const std::string& driveFolder);

// Sorts files from one or more drives into recording order.
void SortRecordings(std::vector<TRecordingFile>& files);

// The files of one channel from a list, in recording order.
std::vector<TRecordingFile> OfChannel(const std::vector<TRecordingFile>& files, int channel);

// "yyyymmdd" / "yyyymmddhhnnss" of the local time now.
std::string LocalStamp();

}  // namespace talvane::e2e
