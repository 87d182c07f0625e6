// BrennPlayer's command line:
//   BrennPlayer [--channel N] [--at "yyyy-mm-dd hh:nn:ss"]
//   BrennPlayer --export --channel N --from "yyyy-mm-dd hh:nn:ss" --to "yyyy-mm-dd hh:nn:ss" OUT.MPG
//   BrennPlayer --list --channel N --day yyyymmdd
// Our options are named so that QApplication, which reads the same command
// line for its own (-platform, -style ...), never takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvane::player {

struct TCommandLine {
    bool Help = false;
    bool Export = false;
    bool List = false;
    std::optional<int> Day;         // yyyymmdd, for --list
    std::optional<int> Channel;     // 1..16
    std::optional<int64_t> AtMs;
    std::optional<int64_t> FromMs;
    std::optional<int64_t> ToMs;
    std::string Target;
    std::string Error;  // Chinese; empty when the line was understood
};

// Reads the options we know; any other argument starting with '-' is left
// to Qt in window mode and refused in export mode.
TCommandLine ParseCommandLine(int argc, char** argv);

const char* UsageText();

}  // namespace talvane::player
