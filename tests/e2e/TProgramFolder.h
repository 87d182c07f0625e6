// A program installation of its own for one end-to-end test.
//
// The program finds Config.ini, libtmSDK.so and its default drive folder in
// the folder of its own executable, so every test gets a fresh temporary
// folder holding a copy of the built program and board library:
//
//   <root>/prog/talvane, libtmSDK.so, Config.ini, tmSDK.ini
//   <root>/cwd/          the program's current folder: must stay empty
//   <root>/drives/X/     host folders for drive letters (created on demand)
//   <root>/counters.ini  what the boards delivered, written at their release
//
// The destructor removes the whole tree. Declare it before anything that
// runs or mounts inside it, so those are gone first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace talvane::e2e {

// An INI text built section by section, keys in the order they were set.
class TIniText {
public:
    TIniText& Set(const std::string& section, const std::string& key, const std::string& value);
    TIniText& Set(const std::string& section, const std::string& key, int64_t value) {
        return Set(section, key, std::to_string(value));
    }
    std::string Text() const;

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> Sections;
};

class TProgramFolder {
public:
    // Copies the built program and board library (paths from the build).
    TProgramFolder();
    ~TProgramFolder();
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;

    bool Ready() const { return Error.empty(); }
    const std::string& Problem() const { return Error; }

    const std::string& Root() const { return RootFolder; }
    std::string Program() const { return RootFolder + "/prog/talvane"; }
    std::string ProgramDir() const { return RootFolder + "/prog"; }
    std::string CurrentDir() const { return RootFolder + "/cwd"; }
    std::string CountersFile() const { return RootFolder + "/counters.ini"; }
    // <root>/drives/<letter>, created when missing.
    std::string Drive(char letter) const;

    void WriteConfig(const TIniText& ini) const;
    void WriteBoards(const TIniText& ini) const;
    std::string ReadConfig() const;

private:
    std::string RootFolder;
    std::string Error;
};

// Packets and bytes per channel index from the boards' counters file.
struct TDelivered {
    uint64_t Packets = 0;
    uint64_t Bytes = 0;
    int64_t FirstFrameMs = 0;  // wall time of the latest capture's first picture
};
std::map<int, TDelivered> ReadCounters(const std::string& path);

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);
// Entries of a folder (recursively), empty when it has none or is missing.
std::vector<std::string> ListTree(const std::string& folder);

}  // namespace talvane::e2e
