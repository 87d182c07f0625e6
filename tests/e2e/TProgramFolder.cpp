/*
 * Builds a throwaway installation for one test. The constructor makes a temporary root with
 * mkdtemp, creates its prog and cwd folders, and installs the program and board library by hard
 * link or by copy. Any failure is kept in Error, which Ready and Problem report. TIniText builds
 * the text written as Config.ini and tmSDK.ini. Free helpers read the boards' counters file and
 * list or read and write files. The destructor deletes the whole root.
 */
#include "tests/e2e/TProgramFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace talvane::e2e {
namespace fs = std::filesystem;

namespace {

// A hard link is as good as a copy for the program (it finds its folder by
// the path it was started with) and costs nothing; a copy when the build
// lies on another file system.
bool Install(const std::string& from, const std::string& to, std::string& error) {
    std::error_code failed;
    // A hard link fails across file systems; only then is the file copied.
    fs::create_hard_link(from, to, failed);
    if (!failed) return true;
    fs::copy_file(from, to, failed);
    if (!failed) return true;
    // The message comes from the copy attempt, the last one made.
    error = "cannot install " + from + " into " + to + ": " + failed.message();
    return false;
}

}  // namespace

TIniText& TIniText::Set(const std::string& section, const std::string& key, const std::string& value) {
    // An existing key keeps its place and only gets the new value. A new key is appended to its
    // section, and a new section is appended at the end.
    for (auto& [name, keys] : Sections) {
        if (name != section) continue;
        for (auto& [existing, text] : keys) {
            if (existing == key) {
                text = value;
                return *this;
            }
        }
        keys.emplace_back(key, value);
        return *this;
    }
    Sections.push_back({section, {{key, value}}});
    return *this;
}

// For example, Set("board", "channels", 4) gives "[board]\nchannels=4\n".
std::string TIniText::Text() const {
    std::string text;
    for (const auto& [name, keys] : Sections) {
        text += "[" + name + "]\n";
        for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
    }
    return text;
}

TProgramFolder::TProgramFolder() {
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/talvane-e2e-XXXXXX";
    if (!::mkdtemp(pattern)) {
        Error = "cannot create a temporary folder";
        return;
    }
    RootFolder = pattern;
    fs::create_directories(ProgramDir());
    fs::create_directories(CurrentDir());
    // The library is installed only after the program succeeded. Its bool is discarded, but a
    // failure still fills Error, so Ready turns false.
    if (!Install(TALVANE_PROGRAM_PATH, Program(), Error)) return;
    (void)Install(TALVANE_SIM_LIBRARY, ProgramDir() + "/libtmSDK.so", Error);
}

TProgramFolder::~TProgramFolder() {
    // When mkdtemp failed, RootFolder is empty and nothing is removed.
    if (RootFolder.empty()) return;
    std::error_code ignored;
    fs::remove_all(RootFolder, ignored);
}

std::string TProgramFolder::Drive(char letter) const {
    // Creating the folder on every call is harmless, since create_directories accepts a folder
    // that already exists.
    const std::string folder = RootFolder + "/drives/" + std::string(1, letter);
    fs::create_directories(folder);
    return folder;
}

void TProgramFolder::WriteConfig(const TIniText& ini) const {
    WriteTextFile(ProgramDir() + "/Config.ini", ini.Text());
}

void TProgramFolder::WriteBoards(const TIniText& ini) const {
    WriteTextFile(ProgramDir() + "/tmSDK.ini", ini.Text());
}

std::string TProgramFolder::ReadConfig() const { return ReadTextFile(ProgramDir() + "/Config.ini"); }

std::map<int, TDelivered> ReadCounters(const std::string& path) {
    std::map<int, TDelivered> counters;
    std::istringstream in(ReadTextFile(path));
    std::string line;
    int channel = -1;
    while (std::getline(in, line)) {
        // "[channel " is 9 characters long, and stoi reads the number and stops at "]". Lines that
        // come before any channel section are ignored because channel is still -1.
        if (line.rfind("[channel ", 0) == 0) {
            channel = std::stoi(line.substr(9));
        } else if (channel >= 0 && line.rfind("packets=", 0) == 0) {
            counters[channel].Packets = std::stoull(line.substr(8));
        } else if (channel >= 0 && line.rfind("bytes=", 0) == 0) {
            counters[channel].Bytes = std::stoull(line.substr(6));
        } else if (channel >= 0 && line.rfind("first_frame_ms=", 0) == 0) {
            counters[channel].FirstFrameMs = std::stoll(line.substr(15));
        }
    }
    return counters;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    // trunc replaces any old content, and binary writes the text without newline translation.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, which gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> entries;
    std::error_code failed;
    // An error stops the walk and returns only the entries gathered so far.
    for (fs::recursive_directory_iterator it(folder, failed), end; !failed && it != end;
         it.increment(failed)) {
        entries.push_back(it->path().string());
    }
    return entries;
}

}  // namespace talvane::e2e
