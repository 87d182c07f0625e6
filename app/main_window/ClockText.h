// The texts the main window builds from the local time: the clock line and
// the snapshot file name. Plain functions of a broken-down time, so a test
// can ask for a Sunday or for two snapshots in the same second.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace talvane {

// Where the main window reads the local time; tests put a fixed time here.
using TClock = std::function<std::tm()>;
// The local time now.
std::tm LocalTimeNow();

// "星期" + the weekday character (Sunday first: 日 一 二 三 四 五 六) + " "
// + "yyyy-mm-dd hh:nn:ss". A weekday outside 0 ... 6 gives no character.
std::string ClockText(const std::tm& when);

// "<folder with slash>CapureImage_<pane>_<yyyymmddhhnnss>.bmp" (the word is
// spelled so on purpose: existing archives and tools look for it).
std::string SnapshotFileName(const std::string& folder, int pane, const std::tm& when);

}  // namespace talvane
